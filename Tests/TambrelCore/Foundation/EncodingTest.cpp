/*
 * Checks the conversions between values and text: Base64 against fixed strings, its own round trip
 * and Qt's decoder, UUIDs in one fixed spelling, dates as seconds counted from 2001, and JSON from
 * parsing through typed reads to the error text. Refusals matter as much as results: bad input
 * must give an empty optional, or an exception from JsonObjectReader that decodeJsonDocument turns
 * into an error result. The tests share no state and need no order.
 */
#include "Foundation/Base64.h"
#include "Foundation/Date.h"
#include "Foundation/JsonCoding.h"
#include "Foundation/UuidText.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(Base64Test, RoundTripsAndRefusesNonStrictText)
{
    // Lengths 0 to 6 pass through each remainder of a division by 3 and so each padding: "f" gets
    // two '=', "fo" one, "foo" none.
    for (const char* raw : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        const std::string encoded = Base64::encode(QByteArray(raw));
        EXPECT_EQ(Base64::decode(encoded), QByteArray(raw)) << encoded;
    }
    EXPECT_EQ(Base64::encode(QByteArray("foobar")), "Zm9vYmFy");
    // Missing padding, white space, text after padding, the URL alphabet's '-' and '_', and
    // padding where a digit belongs.
    const char* refused[] = {"Zg", "Zg=", "Zm9v\nYmFy", "Zm9v YmFy", "Zg==Zg==", "Z===", "Zm9-", "Zm9_", "====", "Zm=v"};
    for (const char* text : refused) {
        EXPECT_FALSE(Base64::decode(text).has_value()) << text;
    }
}

TEST(Base64Test, ChecksEveryCharacterOfLongTexts)
{
    QByteArray bytes(3000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The multiples of 7 run through all 256 byte values before they repeat, and i / 256
        // shifts each new run by one: byte 0 is 0, byte 256 is 1793, stored as 1.
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    }
    const std::string encoded = Base64::encode(bytes);
    EXPECT_EQ(Base64::decode(encoded), bytes);
    for (const size_t at : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(2001), encoded.size() - 5,
                            encoded.size() - 4, encoded.size() - 1}) {
        for (const char bad : {'=', '-', '\n', '\0', '\x80', '\xFF'}) {
            // 3000 bytes fill 1000 quads exactly, so the text has no padding of its own, and a '='
            // put last still leaves a valid quad of two bytes.
            if (bad == '=' && at == encoded.size() - 1) {
                continue; // padding, which is allowed there
            }
            std::string broken = encoded;
            broken[at] = bad;
            EXPECT_FALSE(Base64::decode(broken).has_value()) << "at " << at << " byte " << int(bad);
        }
    }
    // Padded last quads: one or two bytes; bits beyond them are dropped, as before.
    EXPECT_EQ(Base64::decode("QUI="), QByteArray("AB"));
    // 'Q' and 'R' stand for 16 and 17, bits 010000 010001: the first eight make 0x41, 'A', and the
    // left-over 0001 is ignored.
    EXPECT_EQ(Base64::decode("QR=="), QByteArray("A"));
    EXPECT_EQ(Base64::decode("QUJ="), QByteArray("AB"));
    EXPECT_EQ(Base64::decode(""), QByteArray());
}

TEST(Base64Test, EveryLengthDecodesAsQtDoesAndEveryBadCharacterAnywhereIsRefused)
{
    // Lengths around the block sizes of the vector path and its tail, with every padding.
    for (qsizetype length = 0; length <= 200; ++length) {
        QByteArray bytes(length, Qt::Uninitialized);
        for (qsizetype i = 0; i < length; ++i) {
            bytes[i] = static_cast<char>((i * 37 + length * 11) ^ (i >> 3));
        }
        const std::string encoded = Base64::encode(bytes);
        // Qt reads the text first, so that a mistake shared by encode and decode cannot cancel
        // itself out.
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(encoded)), bytes);
        EXPECT_EQ(Base64::decode(encoded), bytes) << length;
    }
    // 150 bytes give 200 characters without padding, so a '=' is legal at the last place only.
    const std::string encoded = Base64::encode(QByteArray(150, '\x5a'));
    for (size_t at = 0; at < encoded.size(); ++at) {
        for (const char bad : {'=', '-', '_', '.', ' ', '\0', '\x7f', '\x80', '\xC3', '\xFF'}) {
            if (bad == '=' && at + 1 == encoded.size()) {
                continue; // padding, which is allowed there
            }
            std::string broken = encoded;
            broken[at] = bad;
            ASSERT_FALSE(Base64::decode(broken).has_value()) << "at " << at << " byte " << int(bad);
        }
    }
}

TEST(UuidTextTest, WritesUpperCaseAndReadsExactly36Characters)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
    EXPECT_EQ(UuidText::format(id), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    EXPECT_EQ(UuidText::parse(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8"), id);
    // The all-zero UUID is a valid text: parse gives a null QUuid inside the optional, not an
    // empty optional.
    EXPECT_EQ(UuidText::parse(u"00000000-0000-0000-0000-000000000000"), QUuid());
    for (const char16_t* text : {u"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", u"6ba7b8109dad11d180b400c04fd430c8",
                                 u"6ba7b810-9dad-11d1-80b4-00c04fd430c", u"6ba7b810-9dad-11d1-80b4-00c04fd430cg",
                                 u"6ba7b810_9dad-11d1-80b4-00c04fd430c8"}) {
        EXPECT_FALSE(UuidText::parse(text).has_value());
    }
}

TEST(DateTest, KeepsSubMillisecondFractions)
{
    EXPECT_DOUBLE_EQ(dateFromUnixSeconds(978307200.0), 0.0);
    // Doubles of this size lie about 15 nanoseconds apart, so the JSON text must carry enough
    // digits to give back the very same one.
    const Date d = 123456789.123456789;
    const Json j = d;
    const auto parsed = parseJson(serializeJson(j));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->get<double>(), d); // exact
    EXPECT_EQ(toQDateTime(0).toString(Qt::ISODate), QStringLiteral("2001-01-01T00:00:00Z"));
}

TEST(JsonCodingTest, ReaderFollowsTheRecordRules)
{
    // i is 2^64 - 1 and n is -2^63, the far ends of the unsigned and signed ranges.
    const auto doc = parseJson(R"({"i":18446744073709551615,"n":-9223372036854775808,"f":2.0,"h":2.5,
        "s":"x","z":null,"b":true,"o":{},"a":[1]})");
    ASSERT_TRUE(doc);
    JsonObjectReader r(*doc, "Test");
    EXPECT_EQ(r.requiredUInt64("i"), 18446744073709551615ull);
    EXPECT_EQ(r.requiredInt64("n"), INT64_MIN);
    EXPECT_EQ(r.requiredInt64("f"), 2);
    EXPECT_FALSE(r.has("z"));
    EXPECT_EQ(r.optionalString("z"), std::nullopt);
    EXPECT_EQ(r.optionalString("missing"), std::nullopt);
    EXPECT_THROW(r.requiredInt64("i"), JsonDecodeFailure); // does not fit
    EXPECT_THROW(r.requiredInt64("h"), JsonDecodeFailure); // has a fraction
    EXPECT_THROW(r.requiredString("b"), JsonDecodeFailure);
    EXPECT_THROW(r.requiredBool("s"), JsonDecodeFailure);
    EXPECT_THROW(r.requiredString("z"), JsonDecodeFailure); // null is absent
    EXPECT_THROW(r.requiredArray("o"), JsonDecodeFailure);
    EXPECT_THROW(r.requiredUInt64("n"), JsonDecodeFailure);
}

TEST(JsonCodingTest, ParsesOnlyValidDocumentsOfBoundedDepth)
{
    EXPECT_FALSE(parseJson("{").has_value());
    EXPECT_FALSE(parseJson("{\"a\":\"\xFF\"}").has_value()); // invalid UTF-8 inside a string
    EXPECT_FALSE(parseJson("{} {}").has_value());
    EXPECT_TRUE(parseJson("\"[[[[\"").has_value()); // brackets inside strings do not count
    // The brackets balance, so depth alone can be the reason to refuse; the text after it shows
    // that the limit itself is still allowed.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_FALSE(parseJson(deep).has_value());
    const QByteArray fine = QByteArray(kMaxJsonNesting, '[') + QByteArray(kMaxJsonNesting, ']');
    EXPECT_TRUE(parseJson(fine).has_value());
}

TEST(JsonCodingTest, DecodeErrorsNameTheKeyButNoValue)
{
    // The reader throws inside the callback, and the failure must come back as a result whose path
    // joins the reader's name and the key.
    auto result = decodeJsonDocument<int>(QByteArrayView(R"({"secret":"hunter2"})"), [](const Json& j) {
        JsonObjectReader r(j, "Record");
        return static_cast<int>(r.requiredInt64("secret"));
    });
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("Record.secret"), std::string::npos);
    EXPECT_EQ(result.error().message.find("hunter2"), std::string::npos);
}
