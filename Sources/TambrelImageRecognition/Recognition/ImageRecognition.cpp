#include "Recognition/ImageRecognition.h"

#include "Foundation/UnicodeText.h"
#include "History/ImageTextRecognitionPolicy.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>
#include <allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include <dlfcn.h>

#ifndef TAMBREL_TESSDATA_DIR
#error "TAMBREL_TESSDATA_DIR must name the folder that holds eng.traineddata"
#endif

namespace tambrel::ImageRecognition {
namespace {

struct PixDeleter
{
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

void ignoreLeptonicaMessage(const char*) {}

// Process-wide settings, made once before the first recognition:
// - Tesseract and Leptonica write warnings and refused inputs to standard error unless told
//   otherwise; the worker's standard error must stay empty and the application's log must not fill
//   with decoder chatter.
// - Tesseract parallelizes its recognizer with OpenMP when it was built with it. Its worker threads
//   spin while they wait, which on a busy machine makes one recognition many times slower, and a
//   background recognition should not occupy every core anyway. Allowing no active parallel level
//   runs every parallel region on the calling thread. The runtime is looked up, not linked, so a
//   Tesseract built without OpenMP needs nothing.
void configureEnginesOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setMsgSeverity(L_SEVERITY_NONE);
        leptSetStderrHandler(ignoreLeptonicaMessage);
        // Tesseract's warnings and progress lines ("Estimating resolution as …") go to this file
        // instead of standard error. The setting is process-wide, so it is made once here rather
        // than per call, where concurrent calls would write it at the same time.
        tesseract::TessBaseAPI().SetVariable("debug_file", "/dev/null");
        using SetMaxActiveLevels = void (*)(int);
        if (auto* setMaxActiveLevels =
                reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) {
            setMaxActiveLevels(0);
        }
    });
}

bool isAcceptedFormat(l_int32 format)
{
    switch (format) {
    case IFF_PNG:
    case IFF_JFIF_JPEG:
    case IFF_TIFF:
    case IFF_TIFF_PACKBITS:
    case IFF_TIFF_RLE:
    case IFF_TIFF_G3:
    case IFF_TIFF_G4:
    case IFF_TIFF_LZW:
    case IFF_TIFF_ZIP:
    case IFF_TIFF_JPEG:
        return true;
    default:
        return false;
    }
}

bool withinPixelLimit(l_int32 width, l_int32 height)
{
    return width > 0 && height > 0 && static_cast<int64_t>(width) * height <= maximumPixels;
}

// Decodes a PNG, TIFF or JPEG image whose header declares at most maximumPixels, and flattens it
// to what both engines read: no colour map, no transparency (composited over white), 1, 8 or 32
// bits per pixel. Nothing when the bytes are no such image.
PixPtr decodeImage(QByteArrayView bytes)
{
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    const auto size = static_cast<size_t>(bytes.size());
    l_int32 format = 0, width = 0, height = 0, bitsPerSample = 0, samplesPerPixel = 0, hasColormap = 0;
    // The header alone decides whether decoding may start: a small file can declare a huge image.
    if (pixReadHeaderMem(data, size, &format, &width, &height, &bitsPerSample, &samplesPerPixel, &hasColormap) != 0 ||
        !isAcceptedFormat(format) || !withinPixelLimit(width, height)) {
        return nullptr;
    }
    PixPtr pix(pixReadMem(data, size));
    if (!pix || !withinPixelLimit(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) {
        return nullptr;
    }
    if (pixGetColormap(pix.get())) {
        pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    }
    if (pix && pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    }
    if (pix && pixGetDepth(pix.get()) != 1 && pixGetDepth(pix.get()) != 8 && pixGetDepth(pix.get()) != 32) {
        pix.reset(pixConvertTo8(pix.get(), 0));
    }
    return pix;
}

// Pixel rectangle (left, top inclusive; right, bottom exclusive; origin at the upper left) to
// normalized lower-left-origin coordinates.
NormalizedRect normalized(int left, int top, int right, int bottom, int width, int height)
{
    const double w = width;
    const double h = height;
    return {left / w, (height - bottom) / h, (right - left) / w, (bottom - top) / h};
}

std::optional<QString> fromUtf8(const char* text, size_t length)
{
    return UnicodeText::decodeUtf8(QByteArrayView(text, static_cast<qsizetype>(length)));
}

// The QR pass. Returns false when the detector failed.
bool detectCodes(PIX* pix, std::vector<CodeObservation>& codes)
{
    try {
        PixPtr gray(pixConvertTo8(pix, 0));
        if (!gray) {
            return false;
        }
        const int width = pixGetWidth(gray.get());
        const int height = pixGetHeight(gray.get());
        // Leptonica packs 8-bit pixels into big-endian 32-bit words; zxing wants plain rows.
        std::vector<uint8_t> luminance(static_cast<size_t>(width) * static_cast<size_t>(height));
        const l_uint32* words = pixGetData(gray.get());
        const l_int32 wordsPerLine = pixGetWpl(gray.get());
        for (int y = 0; y < height; ++y) {
            const l_uint32* line = words + static_cast<ptrdiff_t>(y) * wordsPerLine;
            uint8_t* row = luminance.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int x = 0; x < width; ++x) {
                row[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x));
            }
        }
        gray.reset();

        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        const ZXing::Results results =
            ZXing::ReadBarcodes(ZXing::ImageView(luminance.data(), width, height, ZXing::ImageFormat::Lum), hints);
        for (const ZXing::Result& result : results) {
            if (!result.isValid() || result.format() != ZXing::BarcodeFormat::QRCode) {
                continue;
            }
            const ZXing::Position& corners = result.position();
            int left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
            for (int i = 1; i < 4; ++i) {
                left = std::min(left, corners[i].x);
                right = std::max(right, corners[i].x);
                top = std::min(top, corners[i].y);
                bottom = std::max(bottom, corners[i].y);
            }
            CodeObservation code;
            code.boundingBox = normalized(left, top, right, bottom, width, height);
            // Only content that is text has a payload string; binary (or partly binary) content
            // still hides the text printed on the code.
            switch (result.contentType()) {
            case ZXing::ContentType::Text:
            case ZXing::ContentType::GS1:
            case ZXing::ContentType::ISO15434: {
                const std::string text = result.text();
                code.payload = fromUtf8(text.data(), text.size());
                break;
            }
            default:
                break;
            }
            codes.push_back(std::move(code));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The text pass: one observation per text line, in reading order. Returns false when the engine
// could not be started or failed.
bool recognizeText(PIX* pix, std::vector<TextObservation>& lines)
{
    try {
        tesseract::TessBaseAPI api;
        if (api.Init(tessdataDirectory(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
            return false;
        }
        api.SetPageSegMode(tesseract::PSM_AUTO);
        api.SetImage(pix);
        if (api.Recognize(nullptr) != 0) {
            return false;
        }
        const int width = pixGetWidth(pix);
        const int height = pixGetHeight(pix);
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (!it) {
            return true;
        }
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE)) {
                continue;
            }
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                continue;
            }
            TextObservation line;
            line.boundingBox = normalized(left, top, right, bottom, width, height);
            const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (text) {
                line.topCandidate = fromUtf8(text.get(), std::strlen(text.get()));
            }
            lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

const char* tessdataDirectory()
{
    return TAMBREL_TESSDATA_DIR;
}

bool isMaskedByCode(double x, double y, const std::vector<NormalizedRect>& codeBoxes)
{
    return std::any_of(codeBoxes.begin(), codeBoxes.end(),
                       [&](const NormalizedRect& box) { return box.grown(codeMaskMargin).contains(x, y); });
}

ImageRecognitionResult combine(const Observations& observations)
{
    std::vector<NormalizedRect> codeBoxes;
    codeBoxes.reserve(observations.codes.size());
    for (const CodeObservation& code : observations.codes) {
        codeBoxes.push_back(code.boundingBox);
    }
    QStringList lines;
    for (const TextObservation& line : observations.textLines) {
        if (isMaskedByCode(line.boundingBox.midX(), line.boundingBox.midY(), codeBoxes) || !line.topCandidate) {
            continue;
        }
        lines.push_back(*line.topCandidate);
    }
    QStringList payloads;
    for (const CodeObservation& code : observations.codes) {
        if (code.payload) {
            payloads.push_back(*code.payload);
        }
    }
    const QStringList normalizedPayloads = ImageTextRecognitionPolicy::normalizedCodePayloads(payloads);
    return ImageRecognitionResult(ImageTextRecognitionPolicy::normalizedText(lines),
                                  std::vector<QString>(normalizedPayloads.begin(), normalizedPayloads.end()),
                                  observations.textFailed, observations.codesFailed);
}

ImageRecognitionResult analyze(QByteArrayView image, RecognitionPasses passes)
{
    if (image.isEmpty() || image.size() > maximumInputBytes) {
        return ImageRecognitionResult::failed;
    }
    configureEnginesOnce();
    Observations observations;
    {
        PixPtr pix;
        try {
            pix = decodeImage(image);
        } catch (const std::exception&) {
            pix.reset();
        }
        if (!pix) {
            return ImageRecognitionResult::failed;
        }
        // QR codes first: their boxes decide which text lines are kept.
        observations.codesFailed = !detectCodes(pix.get(), observations.codes);
        if (passes == RecognitionPasses::codesAndText) {
            observations.textFailed = !recognizeText(pix.get(), observations.textLines);
        }
    }
    return combine(observations);
}

} // namespace tambrel::ImageRecognition
