/*
 * Checks how copied content is turned into a hash, a kind, a title and a preview. The hash tests
 * rebuild the expected input bytes by hand and compare digests, which pins the byte layout and the
 * sort order. The other tests run tables of inputs through one function each, mostly edge cases of
 * trimming, colour and link recognition, and length limits counted in visible characters.
 */
#include "History/ContentClassifier.h"

#include "Foundation/Crypto.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(ContentClassifierTest, HashFeedsIndexTypeAndDataInSortedOrder)
{
    const std::vector<ClipRepresentation> one = {{0, QStringLiteral("public.utf8-plain-text"), "abc"}};
    // Index 0 is fed as eight zero bytes, followed by the type identifier and the data with no
    // separator between them.
    const QByteArray fed = QByteArray(8, '\0') + QByteArray("public.utf8-plain-text") + QByteArray("abc");
    EXPECT_EQ(ContentClassifier::hash(one), Crypto::hexLower(Crypto::sha256(fed)));
    // An empty list is valid input and hashes like zero bytes of data.
    EXPECT_EQ(ContentClassifier::hash({}), Crypto::hexLower(Crypto::sha256(QByteArray())));

    const ClipRepresentation text{0, QStringLiteral("public.utf8-plain-text"), "x"};
    const ClipRepresentation html{0, QStringLiteral("public.html"), "<b>x</b>"};
    const ClipRepresentation second{1, QStringLiteral("public.file-url"), "file:///a"};
    const QString hash = ContentClassifier::hash({text, html, second});
    EXPECT_EQ(ContentClassifier::hash({second, text, html}), hash); // capture order does not matter
    EXPECT_EQ(hash.size(), 64);
    ClipRepresentation moved = html;
    moved.itemIndex = 2;
    EXPECT_NE(ContentClassifier::hash({text, moved, second}), hash); // the item index does
    // Index 256 differs from index 1 followed by a shifted byte: indexes are fixed-width.
    EXPECT_NE(ContentClassifier::hash({{256, QStringLiteral("a"), ""}}),
              ContentClassifier::hash({{1, QStringLiteral("a"), QByteArray(1, '\0')}}));

    // Identifiers sort by scalar value: U+E000 before U+1F600, although the latter's first UTF-16
    // unit (a surrogate) is the smaller one.
    const QString privateUse = QString::fromUtf8("\xEE\x80\x80");
    // In UTF-16 this character starts with the unit D83D, which is below E000, so a plain
    // comparison of code units would put it first.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Both items have index 0, so the identifiers alone decide the order: the private-use entry
    // with "p" is fed first, although it is passed second below.
    const QByteArray scalarOrder = QByteArray(8, '\0') + privateUse.toUtf8() + "p" + QByteArray(8, '\0') +
                                   emoji.toUtf8() + "e";
    EXPECT_EQ(ContentClassifier::hash({{0, emoji, "e"}, {0, privateUse, "p"}}),
              Crypto::hexLower(Crypto::sha256(scalarOrder)));
}

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(ContentClassifierTest, KindPutsColoursBeforeLinksBeforeText)
{
    struct Case
    {
        const char* text;
        bool hasRichText;
        ClipKind kind;
    };
    // The colours have 3, 4, 6 or 8 hexadecimal digits, so short words such as "fff" count as
    // colours too. Of the refused bracketed hosts, one has two "::" gaps, one a group of five
    // digits, one an incomplete IPv4 tail and one an octet above 255.
    const Case cases[] = {
        {"  #a1B2c3 \n", false, ClipKind::color},  // trimmed first
        {"#fff", false, ClipKind::color},
        {"fff", false, ClipKind::color},
        {"#ABCD", false, ClipKind::color},
        {"abcd", false, ClipKind::color},
        {"aabbccdd", true, ClipKind::color},       // a hexadecimal word is a colour even as rich text
        {"#a1b2c3g", false, ClipKind::text},       // seventh character not hexadecimal
        {"#a1b2c", false, ClipKind::text},         // five digits
        {"##fff", false, ClipKind::text},
        {"#ff f", false, ClipKind::text},
        {"#ff", false, ClipKind::text},
        {"\xEF\xBC\xA6\xEF\xBC\xA6\xEF\xBC\xA6", false, ClipKind::text}, // full-width FFF is no colour
        {"https://example.com/a?b=c", false, ClipKind::link},
        {"HTTPS://EXAMPLE.COM", true, ClipKind::link},
        {"ftp://files.example.com/x", false, ClipKind::link},
        {"mailto:alice@example.com", false, ClipKind::link},
        {"https://example.com\nsecond line", false, ClipKind::text},
        {"file:///etc/hosts", false, ClipKind::text},
        {"ssh://host", false, ClipKind::text},
        {"http://[::ffff:192.168.0.255]/", false, ClipKind::link},
        {"http://[1::2::3]/", false, ClipKind::text}, // bracketed hosts follow the IPv6 grammar
        {"http://[12345::1]/", false, ClipKind::text},
        {"http://[::1.2]/", false, ClipKind::text},
        {"http://[::ffff:192.168.0.256]/", false, ClipKind::text},
        {"https://exa mple.com", false, ClipKind::text}, // not a URL reference
        {"example.com", false, ClipKind::text},          // no scheme
        {"hello", true, ClipKind::richText},
        {"", false, ClipKind::text},
        {"", true, ClipKind::richText},
    };
    for (const Case& c : cases) {
        // The rich-text flag only decides when the text is neither colour nor link: "hello" with
        // the flag is rich text, while a link with the flag stays a link.
        EXPECT_EQ(ContentClassifier::kind(u8(c.text), c.hasRichText), c.kind) << c.text;
    }
    EXPECT_TRUE(ContentClassifier::isHexColor(u"#abc"));
    // Trimming belongs to kind, which accepts a colour with spaces around it; isHexColor takes its
    // argument as it stands.
    EXPECT_FALSE(ContentClassifier::isHexColor(u" #abc")); // untrimmed
}

TEST(ContentClassifierTest, TitleJoinsWordsAndKeepsEightyCharacters)
{
    const QString emoji = u8("\xF0\x9F\x98\x80");
    QString manyEmoji;
    for (int i = 0; i < 200; ++i) {
        manyEmoji += emoji;
    }
    // Eighty of these emoji take 160 UTF-16 units, so a limit counted in units would cut the title
    // to half this length.
    QString eighty;
    for (int i = 0; i < 80; ++i) {
        eighty += emoji;
    }
    struct Case
    {
        QString text;
        ClipKind kind;
        QString title;
    };
    // Any run of white space, including a line separator or no-break space, becomes one space, and
    // the ends are trimmed. Text with nothing left falls back to the label of its kind.
    const Case cases[] = {
        {u8("a\tb\n\n  c"), ClipKind::text, u8("a b c")},
        {u8("a\t\n\n  b c "), ClipKind::text, u8("a b c")},
        {u8("  lead\r\nand\u2028trail\u00A0end "), ClipKind::text, u8("lead and trail end")},
        {u8(" \n\t "), ClipKind::text, u8("Text")},
        {QString(), ClipKind::richText, u8("Rich Text")},
        {QString(), ClipKind::image, u8("Image")},
        {manyEmoji, ClipKind::text, eighty},
        {QString(100, u'x'), ClipKind::text, QString(80, u'x')},
        {u8("x\ne\xCC\x81"), ClipKind::text, u8("x e\xCC\x81")},
        // After the line feed becomes a space, a following combining mark joins it and the pair
        // separates like a space.
        {u8("x\n\xCC\x81y"), ClipKind::text, u8("x y")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentClassifier::title(c.text, c.kind), c.title) << c.text.toStdString();
    }
}

TEST(ContentClassifierTest, PreviewTrimsAndKeepsInnerLayout)
{
    struct Case
    {
        QString text;
        qsizetype limit;
        QString preview;
    };
    // Unlike a title, a preview keeps inner line breaks and repeated spaces. With a limit of 2,
    // "e" and its combining accent count as one character, so "a" still fits. The literal is split
    // before "abc" because those letters would otherwise be read as part of the hexadecimal
    // escape.
    const Case cases[] = {
        {u8("  a\n\n  b  \n"), 800, u8("a\n\n  b")},
        {u8(" \n "), 800, QString()},
        {u8("e\xCC\x81" "abc"), 2, u8("e\xCC\x81" "a")},
        {u8("abc"), 0, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentClassifier::preview(c.text, c.limit), c.preview) << c.text.toStdString();
    }
    // The cases above pass 800 as a plain number, so this line ties the constant itself to that
    // value.
    EXPECT_EQ(ContentClassifier::capturePreviewLimit, 800);
}
