#pragma once

#include <QIcon>

namespace tambrel::AppIcon {

// The application's symbol, drawn at the usual sizes: stacked clips with a lock; `paused` crosses
// it out for the tray while capture is paused. Needs a QGuiApplication.
[[nodiscard]] QIcon make(bool paused = false);

} // namespace tambrel::AppIcon
