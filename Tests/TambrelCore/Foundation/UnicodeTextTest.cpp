/*
 * Pins how text is counted, cut, trimmed, decoded, compared, split and cleaned for display when a
 * visible character may span several code units. The tests are independent of one another and call
 * static functions with literal input and output. Many inputs sit on a boundary where working by
 * code unit, or by the wrong Unicode category, would give another answer.
 */
#include "Foundation/UnicodeText.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(UnicodeTextTest, CountsGraphemeClustersNotCodeUnits)
{
    struct Case
    {
        QString text;
        qsizetype characters;
    };
    // The last row splits as CR, CR LF, LF: a carriage return joins just the line feed directly
    // after it, which makes three clusters from four units.
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QString::fromUtf8("e\u0301"), 1},                        // e + combining acute
        {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1}, // family emoji, ZWJ sequence
        {QString::fromUtf8("\U0001F1E9\U0001F1EA"), 1},           // flag: two regional indicators
        {QStringLiteral("\r\n"), 1},                              // CR LF is one cluster
        {QString::fromUtf8("a\U0001F600b"), 3},
        {QString::fromUtf8("\r\n\u0301x"), 3},                       // a mark after a line feed stands alone
        {QString::fromUtf8("ab\u0301\u0302c"), 3},                    // marks join the letter before them
        {QString::fromUtf8("\u00A9\u200D\u00A9!"), 2},                // pictographic ZWJ sequence
        {QString::fromUtf8("\u00FF\u02FF\u0300"), 2},                 // the last unit below U+0300 takes the mark
        {QString::fromUtf8("\r\r\n\n"), 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnicodeText::characterCount(c.text), c.characters) << c.text.toStdString();
    }
}

TEST(UnicodeTextTest, PrefixAndLimitRespectClusters)
{
    // Four characters in six code units: a (1), e with its accent (2), the emoji (2) and z (1). A
    // prefix of 2 is therefore three units long, and a limit of 4 is not exceeded.
    const QString text = QString::fromUtf8("ae\u0301\U0001F600z");
    EXPECT_EQ(UnicodeText::characterPrefix(text, 2), QString::fromUtf8("ae\u0301"));
    EXPECT_EQ(UnicodeText::characterPrefix(text, 3), QString::fromUtf8("ae\u0301\U0001F600"));
    EXPECT_EQ(UnicodeText::characterPrefix(text, 10), text);
    EXPECT_EQ(UnicodeText::characterPrefix(text, 0), QString());
    EXPECT_TRUE(UnicodeText::hasMoreCharactersThan(text, 3));
    EXPECT_FALSE(UnicodeText::hasMoreCharactersThan(text, 4));
    // Five code units but four characters.
    EXPECT_FALSE(UnicodeText::hasMoreCharactersThan(QString::fromUtf8("abce\u0301"), 4));
}

TEST(UnicodeTextTest, TrimsSeparatorsControlsAndNextLineOnly)
{
    // Trimming works on the ends alone, so the space between x and y stays.
    EXPECT_EQ(UnicodeText::trimmed(QString::fromUtf8("\u00A0\u2028\t x y\r\n\u0085\u3000")), QStringLiteral("x y"));
    EXPECT_EQ(UnicodeText::trimmed(u"\u200Bx\u200B"), QString::fromUtf8("\u200Bx\u200B")); // zero-width space is Cf
    EXPECT_EQ(UnicodeText::trimmed(u"\u001Fx"), QString::fromUtf8("\u001Fx"));         // other controls stay
    EXPECT_EQ(UnicodeText::trimmed(u" \n "), QString());
}

TEST(UnicodeTextTest, DecodesOnlyWellFormedUtf8)
{
    EXPECT_EQ(UnicodeText::decodeUtf8("gr\xC3\xBC\xC3\x9F"), QString::fromUtf8("grüß"));
    // Empty input must decode to an empty text, not fail: an optional without a value would not
    // equal QString().
    EXPECT_EQ(UnicodeText::decodeUtf8(""), QString());
    // In order: a sequence cut short, an overlong form, an encoded surrogate, a code point above
    // U+10FFFF, and an invalid byte after good text, which must not yield the good part.
    const char* bad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abc\xFF"};
    for (const char* bytes : bad) {
        EXPECT_FALSE(UnicodeText::decodeUtf8(bytes).has_value()) << bytes;
    }
}

TEST(UnicodeTextTest, EqualityIsCanonicalEquivalence)
{
    EXPECT_TRUE(UnicodeText::canonicallyEqual(QString::fromUtf8("caf\u00E9"), QString::fromUtf8("cafe\u0301")));
    EXPECT_FALSE(UnicodeText::canonicallyEqual(QStringLiteral("cafe"), QString::fromUtf8("caf\u00E9")));
    // Compatibility forms are not canonically equivalent.
    EXPECT_FALSE(UnicodeText::canonicallyEqual(QString::fromUtf8("\uFF21"), QStringLiteral("A")));
}

TEST(UnicodeTextTest, LeadingScalarsLowercaseAndLines)
{
    // Each cluster gives its first code point, so the accent after e is dropped.
    EXPECT_EQ(UnicodeText::leadingScalars(QString::fromUtf8("e\u0301\U0001F600x")),
              (std::vector<char32_t>{U'e', U'\U0001F600', U'x'}));
    EXPECT_EQ(UnicodeText::lowercased(u"\u0130STANBUL \u03A3"), QString::fromUtf8("i\u0307stanbul \u03C3"));
    // CR and LF each end a line here, hence the empty entry, although characterCount takes the
    // pair as one cluster.
    EXPECT_EQ(UnicodeText::lines(u"a\r\nb\u2028c"), (QStringList{"a", "", "b", "c"}));
    EXPECT_EQ(UnicodeText::lines(u""), QStringList{QString()});
}

namespace {

// The whole literal, NUL characters in it included.
template <size_t N> QString whole(const char16_t (&text)[N])
{
    // N includes the closing zero. Passing the length keeps fromUtf16 from stopping at an inner
    // NUL: for Evil\0Bank N is 10 and nine units are copied.
    return QString::fromUtf16(text, N - 1);
}

} // namespace

TEST(UnicodeTextTest, ShownTextLeavesControlCharactersOut)
{
    const struct
    {
        const char* name;
        QString text;
        // When false, a run of breaks and tabs becomes one space; when true, CR LF, CR and LF each
        // become one line feed and a tab still becomes a space. Other controls vanish without a
        // space, so of an escape sequence the printable [31m remains.
        bool keepLineBreaks;
        QString shown;
    } cases[] = {
        {"NUL inside a name", whole(u"Evil\0Bank"), false, QStringLiteral("EvilBank")},
        {"a line feed", QStringLiteral("j\nk"), false, QStringLiteral("j k")},
        {"CR LF and a tab make one space", QStringLiteral("a\r\n\tb"), false, QStringLiteral("a b")},
        {"escape, bell and DEL", QStringLiteral("x\x1b[31m\ay\x7f"), false, QStringLiteral("x[31my")},
        {"C1 controls and the line separator", whole(u"p\u0085q\u009br\u2028s"), false,
         QStringLiteral("p qr s")},
        {"other text untouched", whole(u"Stra\u00dfe \U0001F511 \u00e9"), false,
         whole(u"Stra\u00dfe \U0001F511 \u00e9")},
        {"several lines keep their breaks", whole(u"one\r\ntwo\0\nthree\rfour"), true,
         QStringLiteral("one\ntwo\nthree\nfour")},
        {"a tab on a kept line", QStringLiteral("a\tb\n"), true, QStringLiteral("a b\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnicodeText::withoutControlCharacters(c.text, c.keepLineBreaks), c.shown);
    }
}
