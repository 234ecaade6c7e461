#pragma once

#include "Recognition/ImageRecognitionResult.h"
#include "Recognition/RecognitionPasses.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tambrel {

// Text and QR-code recognition in one image, in the calling process.
//
// analyze() is synchronous and stateless: every call decodes the image (Leptonica: PNG, TIFF,
// JPEG), reads QR codes (zxing-cpp, QR only) and recognizes text lines (Tesseract, LSTM, automatic
// page layout, English), and releases everything before it returns. Calls may run concurrently on
// different threads; each blocks its caller for the whole recognition, so callers keep it off the
// GUI thread. Nothing is thrown or logged; problems show only in the result's flags.
//
// Process-wide effects of the first call: Tesseract's and Leptonica's messages are turned off, and
// OpenMP parallel regions run on the calling thread (Tesseract's spinning worker threads make a
// recognition many times slower on a busy machine). The codec libraries below Leptonica (libpng,
// libjpeg) may still print a line on standard error for a broken file; the worker program sends its
// standard error to the null device.
namespace ImageRecognition {

// The largest input accepted, in bytes (exactly this many are accepted).
inline constexpr int64_t maximumInputBytes = 67'108'864;
// Images whose header declares more pixels than this are not decoded; they get the failed result.
inline constexpr int64_t maximumPixels = 50'000'000;
// How far a QR code's box is grown on every side before text midpoints are tested against it.
inline constexpr double codeMaskMargin = 0.015;

// A rectangle in normalized image coordinates: 0 to 1 on both axes, origin at the lower left.
struct NormalizedRect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    // The same rectangle with `margin` added on every side.
    NormalizedRect grown(double margin) const { return {x - margin, y - margin, width + 2 * margin, height + 2 * margin}; }
    // Lower and left edges belong to the rectangle, upper and right edges do not.
    bool contains(double px, double py) const { return minX() <= px && px < maxX() && minY() <= py && py < maxY(); }

    bool operator==(const NormalizedRect&) const = default;
};

// One recognized text line: its box and its best string (absent when the engine gave none).
struct TextObservation
{
    NormalizedRect boundingBox;
    std::optional<QString> topCandidate;
};

// One QR code: its box and its payload when the code's content is text (binary content has none).
struct CodeObservation
{
    NormalizedRect boundingBox;
    std::optional<QString> payload;
};

// The raw output of the two passes, in the engines' result order.
struct Observations
{
    std::vector<TextObservation> textLines;
    std::vector<CodeObservation> codes;
    bool textFailed = false;
    bool codesFailed = false;
};

// Recognizes text and QR codes in the bytes of one image file (with RecognitionPasses::codesOnly,
// QR codes alone: the text engine is not started). Empty input, input over maximumInputBytes,
// bytes that are not a PNG, TIFF or JPEG image, and images over maximumPixels give
// ImageRecognitionResult::failed.
ImageRecognitionResult analyze(QByteArrayView image, RecognitionPasses passes = RecognitionPasses::codesAndText);

// Turns the raw observations into the result: text lines whose box midpoint lies inside a QR box
// grown by codeMaskMargin are dropped, the remaining lines and the text payloads are normalized.
ImageRecognitionResult combine(const Observations& observations);

// Whether a point lies inside any of the QR boxes once grown by codeMaskMargin.
bool isMaskedByCode(double x, double y, const std::vector<NormalizedRect>& codeBoxes);

// Where the Tesseract language data is read from (fixed at build time; no environment is read).
const char* tessdataDirectory();

} // namespace ImageRecognition
} // namespace tambrel
