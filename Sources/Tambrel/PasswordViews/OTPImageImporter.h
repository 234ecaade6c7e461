#pragma once

#include "PasswordViews/OTPImport.h"
#include "Recognition/ImageRecognitionResult.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tambrel {

class ImageTextRecognizer;
class Pasteboard;
class SerialQueue;

// Finds one-time-code setups on the user's request: in the current clipboard (an otpauth link or
// setup text, else a PNG or TIFF image) and in an image file the user chose. Images go through the
// same recognizer as captured images (in the application that is the OCR worker program, so a
// fault in an image decoder never reaches the application): a QR pass first, and only when no QR
// code holds a setup, the text pass for a setup key in the recognized text.
//
// Images are checked before anything decodes them: at most ImageRecognition::maximumInputBytes
// (64 MiB) are read, the pixel size is read from the header alone, and images of more than
// ImageRecognition::maximumPixels are refused.
//
// Threads: every public member is called on the main thread, and every completion is called on
// the main thread, later (never inside the call). Files are read and images recognized on the
// serial queue "com.pelgrove.Tambrel.otp-import"; one image at a time.
// Lifetime: the pasteboard must outlive the importer; the recognizer is shared with the queue. The
// destructor waits for the recognition that is running; completions not yet delivered are dropped.
class OTPImageImporter final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* queueLabel = "com.pelgrove.Tambrel.otp-import";

    OTPImageImporter(Pasteboard& pasteboard, std::shared_ptr<const ImageTextRecognizer> recognizer,
                     QObject* parent = nullptr);
    ~OTPImageImporter() override;

    // The setups in the bytes of one image.
    void analyze(QByteArray image, OTPImportCompletion completion);
    // The setups on the clipboard: its text first (an otpauth text is read as a link and its error
    // reported even when an image is there too), else its PNG, else its TIFF image.
    void currentClipboard(OTPImportCompletion completion);
    // The setups in the image file at `path`.
    void importFile(const QString& path, OTPImportCompletion completion);
    // The operations above, bound to this importer, for the views' models.
    OTPImportOperation clipboardOperation();
    OTPImportOperation fileOperation(const QString& path);

    // The rules, without the clipboard, files or queue, for tests.
    //
    // What a clipboard text gives: the candidates, the parser's refusal of an otpauth text, or
    // nothing when the text holds no setup (the caller then looks at the image).
    [[nodiscard]] static std::optional<OTPImportResult> candidatesFromText(const QString& text);
    // QR payloads first; only when none is a setup, the recognized text read as image text.
    [[nodiscard]] static OTPImportResult candidatesFromRecognition(const ImageRecognitionResult& recognition);
    // Size, format and pixel count of image bytes, from the header only: nothing when acceptable.
    [[nodiscard]] static std::optional<OTPImportError> checkImage(const QByteArray& image);
    // At most ImageRecognition::maximumInputBytes of a regular file; larger files are refused
    // without reading them whole.
    [[nodiscard]] static Expected<QByteArray, OTPImportError> readImageFile(const QString& path);

private:
    // Runs on the queue: checks and recognizes, then posts the result to the main thread.
    OTPImportResult recognize(const QByteArray& image) const;
    void deliver(OTPImportCompletion completion, OTPImportResult result);

    Pasteboard& m_pasteboard;
    std::shared_ptr<const ImageTextRecognizer> m_recognizer;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace tambrel
