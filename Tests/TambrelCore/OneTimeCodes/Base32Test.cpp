/*
 * Checks Base32 in both directions. The encoder writes upper-case text without padding; the
 * decoder ignores case, separators and padding, and returns no value for text it refuses. Its
 * length limit counts only the characters that carry data.
 */
#include "OneTimeCodes/Base32.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// UTF-16 literals let the cases hold characters outside ASCII; the text is read up to its
// terminating zero.
std::optional<QByteArray> decode(const char16_t* text)
{
    return Base32::decode(QString::fromUtf16(text));
}

} // namespace

TEST(Base32Test, EncodesAndDecodesTheStandardVectors)
{
    // RFC 4648 section 10; the encoder writes no padding and the decoder ignores it.
    const std::vector<std::pair<QByteArray, QString>> vectors = {
        {"f", "MY======"},       {"fo", "MZXQ===="},       {"foo", "MZXW6==="},
        {"foob", "MZXW6YQ="},    {"fooba", "MZXW6YTB"},    {"foobar", "MZXW6YTBOI======"},
    };
    for (const auto& [bytes, padded] : vectors) {
        SCOPED_TRACE(bytes.toStdString());
        QString unpadded = padded;
        unpadded.remove(u'=');
        EXPECT_EQ(Base32::encode(bytes), unpadded);
        EXPECT_EQ(Base32::decode(padded), bytes);
        EXPECT_EQ(Base32::decode(unpadded), bytes);
    }
    EXPECT_EQ(Base32::encode(QByteArray()), QString());
}

TEST(Base32Test, IgnoresCaseSeparatorsAndPadding)
{
    const QByteArray expected = *decode(u"JBSWY3DPEHPK3PXP");
    // Grouping by spaces, line breaks, hyphens, a no-break space or a line separator must all give
    // the same ten bytes, as 16 characters carry 80 bits.
    for (const char16_t* text : {u"jbswy3dpehpk3pxp", u"jbsw y3dp\nehpk-3pxp==", u"\tJBSW\u00A0Y3DP\u2028EHPK 3PXP ",
                                 u"J-B-S-W-Y-3-D-P-E-H-P-K-3-P-X-P"}) {
        EXPECT_EQ(decode(text), expected);
    }
}

TEST(Base32Test, RefusesUnacceptableText)
{
    // A single A carries 5 bits, too few for a byte, and the third text has nothing left once
    // separators and padding are ignored. The digits 0, 1, 8 and 9 are not in the alphabet and are
    // not read as similar letters.
    const std::vector<const char16_t*> refused = {
        u"",           u"A",          u"= = \n",     u"MZXW0YTB",    u"MZXW1YTB", u"MZXW8YTB",
        u"MZXW9YTB",   u"MZXW6YT!",   u"MZXW6YTÄ",   u"MZXW6YT\U0001D400",
    };
    for (const char16_t* text : refused) {
        EXPECT_FALSE(decode(text).has_value()) << QString::fromUtf16(text).toStdString();
    }
}

TEST(Base32Test, AcceptsAtMost1024Characters)
{
    // 640 bytes are 5120 bits, which fill exactly 1024 characters of 5 bits.
    const QByteArray max(640, '\xA5');
    const QString encoded = Base32::encode(max);
    ASSERT_EQ(encoded.size(), 1024);
    EXPECT_EQ(Base32::decode(encoded), max);
    // Separators do not count towards the limit.
    EXPECT_EQ(Base32::decode(encoded + QStringLiteral(" ==== \n")), max);
    EXPECT_FALSE(Base32::decode(encoded + u'A').has_value());

    // 641 bytes are 5128 bits, which need 1025.6 characters, rounded up to 1026.
    const QString over = Base32::encode(QByteArray(641, '\x5A'));
    EXPECT_EQ(over.size(), 1026);
    EXPECT_FALSE(Base32::decode(over).has_value());
}

TEST(Base32Test, OneByteEncodesToTwoCharactersWithZeroFill)
{
    // 0xFF = 11111 111: the second group carries the last three bits and two zero bits.
    EXPECT_EQ(Base32::encode(QByteArray("\xFF", 1)), QStringLiteral("74"));
    // 0x07 splits into 00000 and 111, filled up to 11100, so the leading zero bits appear as an A.
    EXPECT_EQ(Base32::encode(QByteArray("\x07", 1)), QStringLiteral("A4"));
    // Left-over bits are dropped whatever their value.
    EXPECT_EQ(decode(u"77"), QByteArray("\xFF", 1));
}

TEST(Base32Test, RoundTripsEveryLength)
{
    QByteArray bytes;
    for (int n = 1; n <= 64; ++n) {
        // The cast keeps the low 8 bits, so values above 255 wrap and the bytes vary. The lengths
        // 1 to 64 cover each possible remainder of the 5-byte groups.
        bytes.append(static_cast<char>(n * 37));
        EXPECT_EQ(Base32::decode(Base32::encode(bytes)), bytes) << n;
    }
}
