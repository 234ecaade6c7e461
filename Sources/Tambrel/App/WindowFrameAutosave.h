#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace tambrel {

class SettingsDomain;

// Keeps a window's size and place between runs under an autosave name, in the settings (key
// "NSWindow Frame <name>", value "x y width height" of the window's client area in screen
// pixels), and brings a remembered frame back only where the screens of this run can show it.
// Main thread.
namespace WindowFrameAutosave {

[[nodiscard]] QString key(const QString& autosaveName);
[[nodiscard]] QString format(const QRect& frame);
// The frame of a stored value; none for anything but four integers with a positive size.
[[nodiscard]] std::optional<QRect> parse(const QString& stored);

// `frame` fitted to `screens` (their available areas): no larger than the screen it overlaps
// most, nor smaller than `minimum`, and moved so it lies wholly on that screen. None when it
// overlaps no screen (a screen that is gone), so the window is placed afresh.
[[nodiscard]] std::optional<QRect> clamped(const QRect& frame, const QList<QRect>& screens, const QSize& minimum);

// The stored frame of `autosaveName`, fitted to the current screens; none when there is none or
// it fits none.
[[nodiscard]] std::optional<QRect> restore(const SettingsDomain& settings, const QString& autosaveName,
                                           const QSize& minimum);
void save(SettingsDomain& settings, const QString& autosaveName, const QRect& frame);

} // namespace WindowFrameAutosave
} // namespace tambrel
