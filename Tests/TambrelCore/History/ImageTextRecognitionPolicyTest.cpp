/*
 * Checks how text and code payloads recognised in images are selected, cleaned, cut to size and
 * joined for search and display. Each test feeds a table or a few literals to the static functions
 * of the policy and compares whole results, so order, trimming and the choice between an empty
 * string and no value all count. The fixture pins the folding locale, because the removal of
 * repeats and the matching of excerpts work on folded text.
 */
#include "History/ImageTextRecognitionPolicy.h"

#include "History/SearchFolding.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// Takes the bytes as UTF-8, so an escape pair such as C3 A1 in a literal becomes the single
// character á.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

class ImageTextRecognitionPolicyTest : public ::testing::Test
{
protected:
    // GoogleTest makes a new fixture object for each test, so the locale is set before the body
    // runs and restored when the object goes.
    SearchFolding::ScopedLocale m_locale{icu::Locale("en", "US")};
};

ClipItem clipOf(ClipKind kind, std::optional<int64_t> version, std::optional<bool> failed)
{
    // Kind, version and failure flag are what the cases vary; the other arguments are the same for
    // each item, apart from the fresh UUID.
    ClipItem item(QUuid::createUuid(), 0, std::nullopt, kind, false, u8("t"), u8("p"), std::nullopt, std::nullopt,
                  QString(64, u'0'), 0, {});
    item.textRecognitionVersion = version;
    item.textRecognitionFailed = failed;
    return item;
}

} // namespace

TEST_F(ImageTextRecognitionPolicyTest, NeedsRecognition)
{
    struct Case
    {
        ClipKind kind;
        std::optional<int64_t> version;
        std::optional<bool> failed;
        bool needed;
    };
    // The rows fit one rule: an image needs recognition unless its version is 2 and its failure
    // flag is not true. Version 3 needs it as well, so the version is tested for equality, not for
    // being at least 2. A file marked as failed still needs nothing, because the kind decides
    // first.
    const Case cases[] = {
        {ClipKind::text, std::nullopt, std::nullopt, false},
        {ClipKind::file, 1, true, false},
        {ClipKind::image, std::nullopt, std::nullopt, true},
        {ClipKind::image, 1, std::nullopt, true},
        {ClipKind::image, 3, false, true},
        {ClipKind::image, 2, std::nullopt, false},
        {ClipKind::image, 2, false, false},
        {ClipKind::image, 2, true, true},
    };
    for (const Case& c : cases) {
        // A missing version shows as -1 in the failure message.
        EXPECT_EQ(ImageTextRecognitionPolicy::needsRecognition(clipOf(c.kind, c.version, c.failed)), c.needed)
            << ClipKinds::rawValue(c.kind).toStdString() << " " << c.version.value_or(-1);
    }
}

TEST_F(ImageTextRecognitionPolicyTest, NormalizedTextDropsBlankAndFoldedRepeats)
{
    struct Case
    {
        QStringList lines;
        std::optional<QString> text;
    };
    // Repeats are found on folded text, but the first spelling is the one kept: "Total", "TOTAL"
    // and "Totál" leave "Total". The second row puts a different line break between the letters
    // each time, and blank pieces vanish. Its literal is split after \x0B and \x0C because a hex
    // escape would otherwise swallow the following d or e.
    const Case cases[] = {
        {{u8("Total"), u8("TOTAL"), u8("Tot\xC3\xA1l")}, u8("Total")},
        {{u8("  a \r\n\n b\u2028c\x0B" "d\x0C" "e\u0085f\u2029g")}, u8("a\nb\nc\nd\ne\nf\ng")},
        {{u8("one\ntwo"), u8("TWO\nthree")}, u8("one\ntwo\nthree")}, // repeats across inputs
        {{u8("   "), u8("\t\n")}, std::nullopt},
        {{}, std::nullopt},
        {{u8("\xEF\xBD\x81\xEF\xBD\x82"), u8("AB")}, u8("\xEF\xBD\x81\xEF\xBD\x82")}, // width folded
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageTextRecognitionPolicy::normalizedText(c.lines), c.text) << c.lines.join(u'|').toStdString();
    }
}

TEST_F(ImageTextRecognitionPolicyTest, NormalizedTextIsCutAndTrimmedAtTheLimit)
{
    // 32767 letters, then a space at the cut, then more.
    const QString text = QString(32767, u'a') + u8(" ") + QString(7232, u'b');
    // The first 32768 characters are 32767 letters and the space, so the result must be trimmed
    // again after the cut; trimming just the input would leave the space at the end.
    const std::optional<QString> normalized = ImageTextRecognitionPolicy::normalizedText({text});
    ASSERT_TRUE(normalized);
    EXPECT_EQ(*normalized, QString(32767, u'a'));
    // Without white space at the cut nothing is trimmed, and 40000 letters come out at exactly the
    // limit of 32768.
    const std::optional<QString> exact = ImageTextRecognitionPolicy::normalizedText({QString(40000, u'c')});
    EXPECT_EQ(exact->size(), 32768);
}

TEST_F(ImageTextRecognitionPolicyTest, NormalizedCodePayloadsAreBounded)
{
    // Seventy different payloads, so the count limit alone decides: 0 to 63 stay in their order
    // and the last six go.
    QStringList seventy;
    for (int i = 0; i < 70; ++i) {
        seventy.push_back(QString::number(i));
    }
    const QStringList first64 = ImageTextRecognitionPolicy::normalizedCodePayloads(seventy);
    EXPECT_EQ(first64, seventy.mid(0, 64));

    const QString big = QString(30000, u'x');
    const QString medium = QString(3000, u'y');
    // The list ends before medium and does not resume with short, although short would add just 5
    // characters.
    EXPECT_EQ(ImageTextRecognitionPolicy::normalizedCodePayloads({big, medium, u8("short")}), QStringList{big});
    EXPECT_EQ(ImageTextRecognitionPolicy::normalizedCodePayloads({u8(" a "), u8("a"), u8(""), u8("A"), u8(" \n")}),
              (QStringList{u8("a"), u8("A")})); // exact comparison, no folding
    // Repeats do not count towards the 64.
    QStringList repeated(100, u8("same"));
    // This is entry 101 of the input but only the second distinct payload, so repeats must be
    // removed before the limit of 64 is applied.
    repeated.push_back(u8("other"));
    EXPECT_EQ(ImageTextRecognitionPolicy::normalizedCodePayloads(repeated), (QStringList{u8("same"), u8("other")}));
}

TEST_F(ImageTextRecognitionPolicyTest, SearchableCodeTextHidesOneTimeCodeSecrets)
{
    const QString secret = u8("JBFHX9CSUMMI2IFV");
    struct Case
    {
        QString payload;
        QString rendered;
    };
    // A valid otpauth link is rendered as scheme, host, decoded path and the remaining query names
    // and values, joined by spaces. The secret or data item is left out whatever its case, and
    // "flag" without a value gives its name alone. The migration link has an empty path, hence the
    // space at the end. The raw space in "Bad Label" makes the link unparsable, so everything from
    // the question mark on is cut instead. Other links stay whole, even with a secret item.
    const Case cases[] = {
        {u8("otpauth://totp/Example:alice%40example.com?secret=") + secret + u8("&issuer=Example&algorithm=SHA1"),
         u8("otpauth totp /Example:alice@example.com issuer Example algorithm SHA1")},
        {u8("OTPAUTH://totp/Acme?SECRET=") + secret + u8("&digits=6&flag"),
         u8("OTPAUTH totp /Acme digits 6 flag")},
        {u8("otpauth-migration://offline?data=") + secret, u8("otpauth-migration offline ")},
        {u8("otpauth://totp/Bad Label?secret=") + secret, u8("otpauth://totp/Bad Label")}, // not a valid reference
        {u8("https://example.com/path?secret=visible"), u8("https://example.com/path?secret=visible")},
        {u8("plain text"), u8("plain text")},
    };
    for (const Case& c : cases) {
        const QString rendered = ImageTextRecognitionPolicy::searchableCodeText({c.payload});
        EXPECT_EQ(rendered, c.rendered);
        if (c.payload.startsWith(u"otp", Qt::CaseInsensitive)) {
            EXPECT_FALSE(rendered.contains(secret));
        }
    }
    EXPECT_EQ(ImageTextRecognitionPolicy::searchableCodeText({}), QString());
    // The payloads are normalised first: " a " is trimmed to "a" and then dropped as a repeat.
    EXPECT_EQ(ImageTextRecognitionPolicy::searchableCodeText({u8("a"), u8(" a "), u8("b")}), u8("a\nb"));
}

TEST_F(ImageTextRecognitionPolicyTest, DisplayTextJoinsTextAndPayloadsOnce)
{
    // The link is already a line of the recognised text, so only QR2 is appended.
    EXPECT_EQ(ImageTextRecognitionPolicy::displayText(u8("Hello\nhttps://x.io"), {u8("https://x.io"), u8("QR2")}),
              u8("Hello\nhttps://x.io\nQR2"));
    EXPECT_EQ(ImageTextRecognitionPolicy::displayText(std::nullopt, {u8("code")}), u8("code"));
    EXPECT_EQ(ImageTextRecognitionPolicy::displayText(std::nullopt, {}), std::nullopt);
    // Blank input on both sides gives no value, not an empty string.
    EXPECT_EQ(ImageTextRecognitionPolicy::displayText(u8("  "), {u8(" ")}), std::nullopt);
}

TEST_F(ImageTextRecognitionPolicyTest, MatchingExcerpt)
{
    const QString text = u8("Invoice 42\n  Total: 12,50 \xE2\x82\xAC  \nStra\xC3\x9F" "e 5");
    struct Case
    {
        std::optional<QString> text;
        const char* query;
        qsizetype maximum;
        std::optional<QString> excerpt;
    };
    // The excerpt is the trimmed line that holds a required term, in its original spelling
    // although the match is made on folded text. With a maximum of 7 the cut gives "Total: ",
    // trimming removes the space and the ellipsis follows. A maximum of 6 gives the same 7
    // characters, so the ellipsis is not counted in the maximum.
    const Case cases[] = {
        {text, "total", 100, u8("Total: 12,50 \xE2\x82\xAC")},
        {text, "zzz strasse", 100, u8("Stra\xC3\x9F" "e 5")}, // any one required term
        {text, "-invoice", 100, std::nullopt},                // exclusions only
        {text, "", 100, std::nullopt},
        {text, "missing", 100, std::nullopt},
        {text, "total", 0, std::nullopt},
        {std::nullopt, "total", 10, std::nullopt},
        {QString(), "total", 10, std::nullopt},
        {text, "total", 7, u8("Total:\xE2\x80\xA6")},          // cut, trimmed, ellipsis
        {text, "total", 6, u8("Total:\xE2\x80\xA6")},
        {text, "invoice", 10, u8("Invoice 42")},              // exactly the maximum: no ellipsis
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageTextRecognitionPolicy::matchingExcerpt(c.text, QString::fromUtf8(c.query), c.maximum), c.excerpt)
            << c.query << " " << c.maximum;
    }
}
