/*
 * Turns loosely typed JSON settings into the C++ types callers ask for. The typed getters all
 * fetch through value(), which asks the subclass's storedValue() first and the in-memory defaults
 * second, then branch on the JSON type they got. A missing key or an unusable type ends in a
 * neutral result, so a caller cannot tell a stored 0 from no value without calling value() itself.
 */
#include "Shell/SettingsDomain.h"

#include "Foundation/UnicodeText.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tambrel {
namespace {

// The leading decimal integer of a text, as a user-defaults store reads a string as a number:
// optional white space and sign, then digits; 0 when there are none. Saturates on overflow.
int64_t leadingInteger(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
        // read so far, a next digit 7 still fits, while 8 saturates; for a negative text that
        // gives the minimum, which is exactly right for -9223372036854775808.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

int64_t integerFromDouble(double d)
{
    // Casting a double outside the int64_t range is undefined. The upper bound is 2^63 itself,
    // since the largest int64_t has no exact double, hence >= above but < below. In-range values
    // lose their fraction: -2.7 gives -2.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
        return 0;
    }
    return static_cast<int64_t>(d);
}

} // namespace

void SettingsDomain::keepCopyAside(const QString&) {}

std::optional<QString> SettingsDomain::problem() const
{
    return std::nullopt;
}

void SettingsDomain::registerDefault(const QString& key, const Json& value)
{
    m_registered[key] = value;
}

std::optional<Json> SettingsDomain::value(const QString& key) const
{
    // Any stored value wins, even one of a type the getter cannot use: the default is not tried
    // again after a failed conversion.
    if (std::optional<Json> stored = storedValue(key)) {
        return stored;
    }
    const auto it = m_registered.find(key);
    if (it == m_registered.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool SettingsDomain::boolValue(const QString& key) const
{
    const std::optional<Json> v = value(key);
    if (!v) {
        return false;
    }
    if (v->is_boolean()) {
        return v->get<bool>();
    }
    if (v->is_number_integer()) {
        return v->is_number_unsigned() ? v->get<uint64_t>() != 0 : v->get<int64_t>() != 0;
    }
    if (v->is_number_float()) {
        return v->get<double>() != 0.0;
    }
    if (v->is_string()) {
        const QString text = UnicodeText::fromUtf8(v->get_ref<const std::string&>()).trimmed().toLower();
        // Digits count up to the first other character: "12abc" is true, "0.5" is false because
        // reading stops at the point.
        return text == u"true" || text == u"yes" || leadingInteger(v->get<std::string>()) != 0;
    }
    return false;
}

int64_t SettingsDomain::integerValue(const QString& key) const
{
    const std::optional<Json> v = value(key);
    if (!v) {
        return 0;
    }
    if (v->is_boolean()) {
        return v->get<bool>() ? 1 : 0;
    }
    // Must come before the is_number_integer() test, which also holds for unsigned numbers; values
    // above the int64_t maximum are capped here instead of wrapping negative.
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) {
        return v->get<int64_t>();
    }
    if (v->is_number_float()) {
        return integerFromDouble(v->get<double>());
    }
    if (v->is_string()) {
        return leadingInteger(v->get<std::string>());
    }
    return 0;
}

double SettingsDomain::doubleValue(const QString& key) const
{
    const std::optional<Json> v = value(key);
    if (!v) {
        return 0.0;
    }
    if (v->is_boolean()) {
        return v->get<bool>() ? 1.0 : 0.0;
    }
    if (v->is_number()) {
        return v->get<double>();
    }
    if (v->is_string()) {
        bool ok = false;
        const double d = UnicodeText::fromUtf8(v->get_ref<const std::string&>()).trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? d : 0.0;
    }
    return 0.0;
}

std::optional<QString> SettingsDomain::stringValue(const QString& key) const
{
    const std::optional<Json> v = value(key);
    if (!v) {
        return std::nullopt;
    }
    if (v->is_string()) {
        return UnicodeText::fromUtf8(v->get_ref<const std::string&>());
    }
    if (v->is_number()) {
        return UnicodeText::fromUtf8(v->dump());
    }
    return std::nullopt;
}

} // namespace tambrel
