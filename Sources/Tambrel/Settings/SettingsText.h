#pragma once

#include <QString>

#include <cstdint>

namespace tambrel::SettingsText {

// A user-visible text of the settings window, looked up in the application's translations with
// the English text as key and fallback.
[[nodiscard]] QString localized(const char* english);

// A whole number written for the current locale.
[[nodiscard]] QString number(int64_t value);

// A byte count in decimal units for the current locale ("1.5 MB"), as file sizes are shown.
[[nodiscard]] QString byteCount(int64_t bytes);

} // namespace tambrel::SettingsText
