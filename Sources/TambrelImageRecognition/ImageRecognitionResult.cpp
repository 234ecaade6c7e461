/*
 * Converts a recognition outcome to JSON and back, so toJson() and fromJson() have to agree on
 * every key. Missing text is expressed by leaving its key out. The payload array and both failure
 * flags are written every time and required on reading.
 */
#include "ImageRecognitionResult.h"

#include <string>

namespace tambrel {

// analyze() returns this for an image that is empty, too large or undecodable, before either pass
// has run.
const ImageRecognitionResult ImageRecognitionResult::failed{std::nullopt, {}, true, true};

ImageRecognitionResult::ImageRecognitionResult(std::optional<QString> text, std::vector<QString> codePayloads,
                                               bool textFailed, bool codesFailed)
    : text(std::move(text)), codePayloads(std::move(codePayloads)), textFailed(textFailed), codesFailed(codesFailed)
{
}

Json ImageRecognitionResult::toJson() const
{
    Json j = Json::object();
    // Text that is present but empty still gets its key, which keeps it distinct from no text.
    if (text) {
        j["text"] = JsonWrite::string(*text);
    }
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
        // One payload that is not a string fails the whole decode.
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
