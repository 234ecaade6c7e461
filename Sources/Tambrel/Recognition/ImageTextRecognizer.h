#pragma once

#include "Foundation/Expected.h"
#include "Recognition/ImageRecognitionResult.h"
#include "Recognition/RecognitionPasses.h"

#include <QByteArrayView>
#include <QString>

#include <string>

namespace tambrel {

// Recognizes text and QR codes in the bytes of one image for the background recognition queue
// (and QR codes alone for the one-time-code import).
// The application uses OCRWorkerRecognizer, so that a fault in an image decoder costs one clip
// and never the application; tests use a scripted recognizer.
//
// Threads: recognize() is called on the recognition queue, one call at a time, and may block for
// the whole recognition. Implementations keep no state between calls that the caller could see.
class ImageTextRecognizer
{
public:
    virtual ~ImageTextRecognizer() = default;

    // The result, or a sentence for the log saying why there is none. The sentence never holds
    // recognized content (it may be a password).
    [[nodiscard]] virtual Expected<ImageRecognitionResult, std::string>
    recognize(QByteArrayView image) const = 0;
    // The QR pass alone: a result without text, whose text pass never ran.
    [[nodiscard]] virtual Expected<ImageRecognitionResult, std::string>
    recognizeCodes(QByteArrayView image) const = 0;
};

// Runs the TambrelOCRWorker program at an absolute path for every image, with a time limit.
class OCRWorkerRecognizer final : public ImageTextRecognizer
{
public:
    static constexpr double defaultTimeoutSeconds = 90;

    // An empty or relative path makes every recognition fail (the worker is never searched for).
    explicit OCRWorkerRecognizer(QString executable, double timeoutSeconds = defaultTimeoutSeconds);
    // The worker beside the running program, 90 seconds.
    static OCRWorkerRecognizer besideApplication();

    [[nodiscard]] Expected<ImageRecognitionResult, std::string>
    recognize(QByteArrayView image) const override;
    [[nodiscard]] Expected<ImageRecognitionResult, std::string>
    recognizeCodes(QByteArrayView image) const override;

    const QString& executable() const { return m_executable; }

private:
    [[nodiscard]] Expected<ImageRecognitionResult, std::string> run(QByteArrayView image,
                                                                    RecognitionPasses passes) const;

    QString m_executable;
    double m_timeoutSeconds;
};

} // namespace tambrel
