/*
 * Recognizes one image per call by handing its bytes to NativeOCRWorker; both public calls share
 * run() and differ only in the passes they ask for.
 */
#include "Recognition/ImageTextRecognizer.h"

#include "Worker/NativeOCRWorker.h"

namespace tambrel {

OCRWorkerRecognizer::OCRWorkerRecognizer(QString executable, double timeoutSeconds)
    : m_executable(std::move(executable)), m_timeoutSeconds(timeoutSeconds)
{
}

OCRWorkerRecognizer OCRWorkerRecognizer::besideApplication()
{
    return OCRWorkerRecognizer(NativeOCRWorker::executableBesideApplication());
}

Expected<ImageRecognitionResult, std::string> OCRWorkerRecognizer::recognize(QByteArrayView image) const
{
    return run(image, RecognitionPasses::codesAndText);
}

Expected<ImageRecognitionResult, std::string> OCRWorkerRecognizer::recognizeCodes(QByteArrayView image) const
{
    return run(image, RecognitionPasses::codesOnly);
}

Expected<ImageRecognitionResult, std::string> OCRWorkerRecognizer::run(QByteArrayView image,
                                                                       RecognitionPasses passes) const
{
    auto result = NativeOCRWorker::analyze(image, m_executable, m_timeoutSeconds, {}, passes);
    if (!result.ok()) {
        // The worker's error becomes text here, which the coordinator's analyze() passes on
        // unchanged for drain() to log.
        return NativeOCRWorker::describe(result.error());
    }
    // A value can still carry textFailed or codesFailed, so callers must check both flags even
    // when ok() is true.
    return std::move(result).value();
}

} // namespace tambrel
