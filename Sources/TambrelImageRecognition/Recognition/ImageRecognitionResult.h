#pragma once

#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace tambrel {

// What recognizing one image produced: the recognized text, the QR payloads in detection order,
// and one failure flag per recognition pass. A plain value; safe to hand between threads.
//
// JSON form (the OCR worker's reply): {"text":…,"codePayloads":[…],"textFailed":…,"codesFailed":…}
// written compactly in that key order; "text" is left out when absent and never written as null.
struct ImageRecognitionResult
{
    std::optional<QString> text; // normalized lines joined by line feeds; absent when nothing usable
    std::vector<QString> codePayloads;
    bool textFailed = false;  // the text pass reported an error
    bool codesFailed = false; // the QR pass reported an error

    ImageRecognitionResult() = default;
    ImageRecognitionResult(std::optional<QString> text, std::vector<QString> codePayloads, bool textFailed,
                           bool codesFailed);

    // The answer for input that cannot be analysed at all (empty, too large, not an image):
    // no text, no payloads, both flags set.
    static const ImageRecognitionResult failed;

    // Field by field; payload order matters. Texts compare by canonical equivalence (a
    // precomposed and a decomposed accent are equal).
    bool operator==(const ImageRecognitionResult& other) const;

    Json toJson() const;
    // "text" may be missing or null; the other three keys are required with their types; unknown
    // keys are ignored. Throws JsonDecodeFailure (see JsonCoding.h).
    static ImageRecognitionResult fromJson(const Json& value);
    // Error messages name keys and rules only, never a value of the document.
    static Expected<ImageRecognitionResult, JsonError> decode(QByteArrayView bytes);
    QByteArray encode() const { return serializeJson(toJson()); }
};

} // namespace tambrel
