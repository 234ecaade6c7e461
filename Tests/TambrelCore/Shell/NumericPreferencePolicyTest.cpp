/*
 * Checks how typed or stored preference text becomes a usable value. Positive integers and font
 * sizes are parsed under different rules, and unusable text gives no value, not a clamped one. The
 * appearance preference works differently: its stored form falls back to the system setting, while
 * its raw form reports unknown text.
 */
#include "Shell/AppearancePreference.h"
#include "Shell/NumericPreferencePolicy.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace tambrel;

TEST(NumericPreferencePolicyTest, PositiveInteger)
{
    struct Case
    {
        QString text;
        std::optional<int64_t> value;
    };
    // Surrounding whitespace is trimmed, including Unicode spaces and line separators, and then
    // only the ASCII digits 0 to 9 may remain. Leading zeros are harmless, so 007 is 7, but signs
    // are refused even when the value would be positive. The largest 64-bit value passes and the
    // next one gives nothing, so an overflow must not wrap.
    const Case cases[] = {
        {"  42\n", 42},
        {"007", 7},
        {"1", 1},
        {"\u00A0500\u2028", 500},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt}, // above the 64-bit range
        {"99999999999999999999", std::nullopt},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"4.0", std::nullopt},
        {"4,0", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"4 2", std::nullopt},
        {"\u0664\u0662", std::nullopt}, // Arabic-Indic digits
        {"\uFF14\uFF12", std::nullopt}, // full-width digits
        {"\u00BD", std::nullopt},       // a numeric character that is no digit
        {"4\u0301", std::nullopt},      // digit with a combining mark
        {"12a", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumericPreferencePolicy::positiveInteger(c.text), c.value) << c.text.toStdString();
    }
}

TEST(NumericPreferencePolicyTest, FontPoints)
{
    struct Case
    {
        QString text;
        std::optional<double> value;
    };
    // A comma is accepted as the decimal separator, so 12,5 reads as 12.5, and the result must lie
    // between 6 and 72 inclusive. Unlike the integer parser, this one takes a plus sign, exponents
    // and hexadecimal floats: 0x1.8p3 is 1.5 times 8, which is 12. The whole text must be
    // consumed, so a unit, a second separator or an embedded NUL makes it fail. Infinities, NaN
    // and overflowing exponents fail too.
    const Case cases[] = {
        {"12,5", 12.5},
        {"12.5", 12.5},
        {"6", 6.0},
        {"72", 72.0},
        {" 14\n", 14.0},
        {"1.2e1", 12.0},
        {"0x1.8p3", 12.0},
        {"+20", 20.0},
        {"072", 72.0},
        {"5.99", std::nullopt},
        {"72.01", std::nullopt},
        {"-12", std::nullopt},
        {"inf", std::nullopt},
        {"infinity", std::nullopt},
        {"nan", std::nullopt},
        {"abc", std::nullopt},
        {"12pt", std::nullopt},
        {"12.5.1", std::nullopt},
        {"1,2,5", std::nullopt},
        {"1 2", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {QString::fromLatin1("12\0", 3), std::nullopt}, // a NUL inside the text
        {"\u0661\u0662", std::nullopt},
        {"1e400", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumericPreferencePolicy::fontPoints(c.text), c.value) << c.text.toStdString();
    }
}

TEST(AppearancePreferenceTest, RawAndStoredValues)
{
    struct Case
    {
        std::optional<QString> stored;
        AppearancePreference appearance;
        bool isRawValue;
    };
    // The match is case-sensitive, so Dark is not a raw value and its stored form reads as system.
    // An absent value and an empty one end in the same fallback.
    const Case cases[] = {
        {QStringLiteral("system"), AppearancePreference::system, true},
        {QStringLiteral("light"), AppearancePreference::light, true},
        {QStringLiteral("dark"), AppearancePreference::dark, true},
        {QStringLiteral("Dark"), AppearancePreference::system, false},
        {QStringLiteral(""), AppearancePreference::system, false},
        {std::nullopt, AppearancePreference::system, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppearancePreferences::fromStoredValue(c.stored), c.appearance);
        // The raw lookup takes text and not an optional, so the row without a stored value has to
        // skip it.
        if (c.stored) {
            EXPECT_EQ(AppearancePreferences::fromRawValue(*c.stored).has_value(), c.isRawValue);
        }
    }
    QStringList names;
    for (AppearancePreference a : AppearancePreferences::allCases) {
        names << AppearancePreferences::displayName(a);
        EXPECT_EQ(AppearancePreferences::fromRawValue(AppearancePreferences::rawValue(a)), a);
    }
    // The list is compared in order, so this also fixes the sequence of allCases.
    EXPECT_EQ(names, (QStringList{"System", "Light", "Dark"}));
}
