#pragma once

#include <QStringView>

#include <cstdint>
#include <optional>

namespace tambrel::NumericPreferencePolicy {

// Bounds of a preview font size in points, inclusive.
inline constexpr double minimumFontPoints = 6.0;
inline constexpr double maximumFontPoints = 72.0;

// A whole number of at least 1 typed into a settings field: white space and line breaks around it
// are ignored; only ASCII digits are accepted (no sign, no decimal point, no other scripts);
// leading zeros are fine; a value that does not fit in 64 bits is refused. Pure; any thread.
[[nodiscard]] std::optional<int64_t> positiveInteger(QStringView text);

// A font size typed into a settings field: white space and line breaks around it are ignored, a
// comma serves as the decimal point, and the whole text must read as one floating-point literal in
// the C locale (decimal or hexadecimal, optional exponent), finite and within 6...72. Pure; any
// thread.
[[nodiscard]] std::optional<double> fontPoints(QStringView text);

} // namespace tambrel::NumericPreferencePolicy
