/*
 * Turns text typed into a settings field into a number, or into nothing when any part of it does
 * not fit. Both parsers trim first and then judge the text as a whole. One builds its value digit
 * by digit with an overflow check, the other lets strtod_l read UTF-8 bytes in a shared C locale
 * and then applies the bounds.
 */
#include "Shell/NumericPreferencePolicy.h"

#include "Foundation/UnicodeText.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace tambrel::NumericPreferencePolicy {
namespace {

// The C locale, created once: parsing never depends on the user's locale.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

} // namespace

std::optional<int64_t> positiveInteger(QStringView text)
{
    const QString trimmed = UnicodeText::trimmed(text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (QChar c : trimmed) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c.unicode() - u'0';
        // Checked before multiplying, because signed overflow is undefined. With a value of
        // 922337203685477580 a next digit 7 still fits, while 8 lowers the limit to
        // 922337203685477579 and is refused.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (value < 1) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> fontPoints(QStringView text)
{
    QString trimmed = UnicodeText::trimmed(text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // "12,5" reads as 12.5, but "1,234.5" becomes "1.234.5" and fails the whole-text check below.
    trimmed.replace(u',', u'.');
    const QByteArray bytes = trimmed.toUtf8();
    const locale_t locale = cLocale();
    if (locale == locale_t(0)) {
        return std::nullopt;
    }
    const char* begin = bytes.constData();
    char* end = nullptr;
    const double value = strtod_l(begin, &end, locale);
    // The whole text must be consumed; a NUL inside the text stops strtod early and is refused.
    if (end != begin + bytes.size()) {
        return std::nullopt;
    }
    // strtod also reads "nan" and "inf". NaN compares false with both bounds, so the range tests
    // alone would let it through.
    if (!std::isfinite(value) || value < minimumFontPoints || value > maximumFontPoints) {
        return std::nullopt;
    }
    return value;
}

} // namespace tambrel::NumericPreferencePolicy
