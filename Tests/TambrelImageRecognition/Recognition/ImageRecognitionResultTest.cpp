/*
 * Pins down the JSON form of an image recognition result and its equality. Encoding is compared
 * byte for byte and then decoded again, while hand-written documents show which departures the
 * decoder accepts and which it refuses. Equality is tested on its own as well, because the round
 * trip and decoding tests rely on it to notice a wrong field.
 */
#include "Recognition/ImageRecognitionResult.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tambrel {
namespace {

// The length is taken up to the first zero byte, so this suits text literals only; an empty
// literal gives an empty array.
QByteArray bytes(const char* text)
{
    return QByteArray(text);
}

TEST(ImageRecognitionResultTest, EncodesInKeyOrderCompactlyAndLeavesAbsentTextOut)
{
    struct Case
    {
        ImageRecognitionResult result;
        const char* expected;
    };
    // An absent text drops its key altogether, while a text that is present but empty is still
    // written. The second case is an ordinary literal because it needs hex escapes: the euro sign
    // must come out as the raw bytes E2 82 AC, the line break as a backslash and an n, and the
    // slashes unescaped.
    const Case cases[] = {
        {ImageRecognitionResult::failed, R"({"codePayloads":[],"textFailed":true,"codesFailed":true})"},
        {ImageRecognitionResult(QStringLiteral("Total 12 €\nSecond line"), {QStringLiteral("https://example.org/ä")},
                                false, true),
         "{\"text\":\"Total 12 \xE2\x82\xAC\\nSecond line\",\"codePayloads\":[\"https://example.org/\xC3\xA4\"],"
         "\"textFailed\":false,\"codesFailed\":true}"},
        {ImageRecognitionResult(QString(), {}, false, false),
         R"({"text":"","codePayloads":[],"textFailed":false,"codesFailed":false})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result.encode(), bytes(c.expected));
        // Decoding the encoder's own output must give the same result back, absent text included.
        const auto decoded = ImageRecognitionResult::decode(c.result.encode());
        ASSERT_TRUE(decoded.ok()) << c.expected;
        EXPECT_EQ(*decoded, c.result) << c.expected;
    }
}

TEST(ImageRecognitionResultTest, ReadsDocumentsStrictlyButToleratesOrderNullTextAndUnknownKeys)
{
    struct Case
    {
        const char* json;
        std::optional<ImageRecognitionResult> expected; // nothing: must fail to decode
    };
    const ImageRecognitionResult textOnly(QStringLiteral("a"), {QStringLiteral("p"), QStringLiteral("q")}, false,
                                          false);
    // Shared by two cases: a null text and a missing text key both read as no text.
    const ImageRecognitionResult noText(std::nullopt, {}, true, false);
    // Only text may be null or missing. The payload list and both flags are required, and nothing
    // is converted: 0 and the string "false" are no booleans, and one number or null among the
    // payloads fails the whole document. An object wrapped in an array, characters after the
    // closing brace and empty input fail as well.
    const Case cases[] = {
        {R"({"codesFailed":false,"textFailed":false,"codePayloads":["p","q"],"text":"a"})", textOnly},
        {R"({"text":"a","codePayloads":["p","q"],"textFailed":false,"codesFailed":false,"extra":{"x":[1]}})", textOnly},
        {R"({"text":null,"codePayloads":[],"textFailed":true,"codesFailed":false})", noText},
        {R"({"codePayloads":[],"textFailed":true,"codesFailed":false})", noText},
        {R"({"text":"a","textFailed":false,"codesFailed":false})", std::nullopt},
        {R"({"text":"a","codePayloads":null,"textFailed":false,"codesFailed":false})", std::nullopt},
        {R"({"text":"a","codePayloads":[],"codesFailed":false})", std::nullopt},
        {R"({"text":"a","codePayloads":[],"textFailed":false})", std::nullopt},
        {R"({"text":"a","codePayloads":[],"textFailed":0,"codesFailed":false})", std::nullopt},
        {R"({"text":"a","codePayloads":[],"textFailed":false,"codesFailed":"false"})", std::nullopt},
        {R"({"text":1,"codePayloads":[],"textFailed":false,"codesFailed":false})", std::nullopt},
        {R"({"text":"a","codePayloads":"p","textFailed":false,"codesFailed":false})", std::nullopt},
        {R"({"text":"a","codePayloads":["p",2],"textFailed":false,"codesFailed":false})", std::nullopt},
        {R"({"text":"a","codePayloads":["p",null],"textFailed":false,"codesFailed":false})", std::nullopt},
        {R"([{"codePayloads":[],"textFailed":true,"codesFailed":true}])", std::nullopt},
        {R"({"codePayloads":[],"textFailed":true,"codesFailed":true} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto decoded = ImageRecognitionResult::decode(bytes(c.json));
        // Fatal on purpose: if decoding failed where a result was expected, the dereference below
        // would have no value to read.
        ASSERT_EQ(decoded.ok(), c.expected.has_value()) << c.json;
        if (c.expected) {
            EXPECT_EQ(*decoded, *c.expected) << c.json;
        }
    }
}

TEST(ImageRecognitionResultTest, DecodingErrorsNameTheKeyButNeverTheValue)
{
    // The marker word stands both in the valid text and in the flag of the wrong type, so the
    // message is checked against quoting either the offending value or its neighbour.
    const auto decoded = ImageRecognitionResult::decode(
        bytes(R"({"text":"hunter2-secret","codePayloads":[],"textFailed":"hunter2-flag","codesFailed":false})"));
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().message.find("textFailed"), std::string::npos);
    EXPECT_EQ(decoded.error().message.find("hunter2"), std::string::npos);
}

TEST(ImageRecognitionResultTest, EqualityComparesEveryFieldAndPayloadOrder)
{
    const ImageRecognitionResult base(QStringLiteral("t"), {QStringLiteral("a"), QStringLiteral("b")}, false, false);
    EXPECT_EQ(base, ImageRecognitionResult(QStringLiteral("t"), {QStringLiteral("a"), QStringLiteral("b")}, false, false));
    // Texts are equal by canonical equivalence: a precomposed and a decomposed accent match.
    EXPECT_EQ(ImageRecognitionResult(QStringLiteral("caf\u00E9"), {QStringLiteral("\u00C5")}, false, false),
              ImageRecognitionResult(QStringLiteral("cafe\u0301"), {QStringLiteral("A\u030A")}, false, false));
    // Each entry departs from base in one respect: payload order, absent text, empty text, one
    // flag, the other flag, a payload missing, or the letter case of a payload. An equality that
    // skipped one of these would let its entry through.
    const ImageRecognitionResult different[] = {
        ImageRecognitionResult(QStringLiteral("t"), {QStringLiteral("b"), QStringLiteral("a")}, false, false),
        ImageRecognitionResult(std::nullopt, {QStringLiteral("a"), QStringLiteral("b")}, false, false),
        ImageRecognitionResult(QString(), {QStringLiteral("a"), QStringLiteral("b")}, false, false),
        ImageRecognitionResult(QStringLiteral("t"), {QStringLiteral("a"), QStringLiteral("b")}, true, false),
        ImageRecognitionResult(QStringLiteral("t"), {QStringLiteral("a"), QStringLiteral("b")}, false, true),
        ImageRecognitionResult(QStringLiteral("t"), {QStringLiteral("a")}, false, false),
        ImageRecognitionResult(QStringLiteral("t"), {QStringLiteral("a"), QStringLiteral("B")}, false, false),
    };
    for (const ImageRecognitionResult& other : different) {
        // The encoded form in the message shows which entry wrongly compared equal.
        EXPECT_NE(base, other) << other.encode().toStdString();
    }
}

} // namespace
} // namespace tambrel
