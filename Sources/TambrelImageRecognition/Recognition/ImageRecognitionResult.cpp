/*
 * Compares recognition results and converts them to and from the JSON that passes between the OCR
 * worker and the application. The worker's reply enters through decode, which hands fromJson to
 * decodeJsonDocument and returns an Expected. toJson and fromJson share their key names, so a key
 * renamed in one must be renamed in the other.
 */
#include "Recognition/ImageRecognitionResult.h"

#include "Foundation/UnicodeText.h"

#include <string>

namespace tambrel {

// Initialized at program start, so static initializers in other source files must not read it.
const ImageRecognitionResult ImageRecognitionResult::failed{std::nullopt, {}, true, true};

ImageRecognitionResult::ImageRecognitionResult(std::optional<QString> text, std::vector<QString> codePayloads,
                                               bool textFailed, bool codesFailed)
    : text(std::move(text)), codePayloads(std::move(codePayloads)), textFailed(textFailed), codesFailed(codesFailed)
{
}

bool ImageRecognitionResult::operator==(const ImageRecognitionResult& other) const
{
    // Presence is compared first, so both texts exist when they are dereferenced; an absent text
    // differs from an empty one.
    if (text.has_value() != other.text.has_value() || (text && !UnicodeText::canonicallyEqual(*text, *other.text)) ||
        codePayloads.size() != other.codePayloads.size() || textFailed != other.textFailed ||
        codesFailed != other.codesFailed) {
        return false;
    }
    // The sizes are equal here, so one index fits both lists; {a, b} against {b, a} already fails
    // at index 0.
    for (size_t i = 0; i < codePayloads.size(); ++i) {
        if (!UnicodeText::canonicallyEqual(codePayloads[i], other.codePayloads[i])) {
            return false;
        }
    }
    return true;
}

Json ImageRecognitionResult::toJson() const
{
    Json j = Json::object();
    if (text) {
        j["text"] = JsonWrite::string(*text);
    }
    // Written even when empty, because fromJson requires the key.
    Json payloads = Json::array();
    for (const QString& payload : codePayloads) {
        payloads.push_back(JsonWrite::string(payload));
    }
    j["codePayloads"] = std::move(payloads);
    j["textFailed"] = textFailed;
    j["codesFailed"] = codesFailed;
    return j;
}

ImageRecognitionResult ImageRecognitionResult::fromJson(const Json& value)
{
    JsonObjectReader r(value, "ImageRecognitionResult");
    ImageRecognitionResult result;
    result.text = r.optionalString("text");
    const Json& payloads = r.requiredArray("codePayloads");
    result.codePayloads.reserve(payloads.size());
    for (const Json& payload : payloads) {
        result.codePayloads.push_back(JsonValue::string(payload, "ImageRecognitionResult.codePayloads[]"));
    }
    result.textFailed = r.requiredBool("textFailed");
    result.codesFailed = r.requiredBool("codesFailed");
    return result;
}

Expected<ImageRecognitionResult, JsonError> ImageRecognitionResult::decode(QByteArrayView bytes)
{
    return decodeJsonDocument<ImageRecognitionResult>(bytes, [](const Json& j) { return fromJson(j); });
}

} // namespace tambrel
