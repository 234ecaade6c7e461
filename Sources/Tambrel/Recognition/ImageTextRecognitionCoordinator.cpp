#include "Recognition/ImageTextRecognitionCoordinator.h"

#include "Foundation/SerialQueue.h"
#include "History/ImageTextRecognitionPolicy.h"
#include "OneTimeCodes/OTPProvisioningParser.h"
#include "Store/ClipboardStore.h"

#include <QLoggingCategory>

#include <sys/resource.h>

namespace tambrel {

namespace {
Q_LOGGING_CATEGORY(lcRecognition, "com.pelgrove.Tambrel.ocr")

// Background priority for the recognition thread and the worker processes it starts (children
// inherit it), so recognition never competes with the user.
constexpr int kWorkerNiceness = 10;
} // namespace

const QStringList& ImageTextRecognitionCoordinator::imageTypes()
{
    static const QStringList types = {QStringLiteral("public.png"), QStringLiteral("public.tiff"),
                                      QStringLiteral("public.jpeg")};
    return types;
}

QString ImageTextRecognitionCoordinator::description(RecognitionError error)
{
    switch (error) {
    case RecognitionError::missingImageRepresentation:
        break;
    }
    return QStringLiteral("The image has no supported representation.");
}

ImageTextRecognitionCoordinator::ImageTextRecognitionCoordinator(
    ClipboardStore& store, ShouldAnalyzeOTP shouldAnalyzeOTP, OnOTP onOTP,
    std::shared_ptr<const ImageTextRecognizer> recognizer, QObject* parent)
    : QObject(parent), m_store(store), m_shouldAnalyzeOTP(std::move(shouldAnalyzeOTP)),
      m_onOTP(std::move(onOTP)), m_recognizer(std::move(recognizer)),
      m_workerQueue(std::make_unique<SerialQueue>(QString::fromLatin1(workerQueueLabel)))
{
    // On Linux a nice value set with who 0 applies to the calling thread only. A failure leaves
    // the normal priority, which is still correct.
    m_workerQueue->async([] { static_cast<void>(::setpriority(PRIO_PROCESS, 0, kWorkerNiceness)); });
    runBackfillPass();
}

ImageTextRecognitionCoordinator::~ImageTextRecognitionCoordinator()
{
    {
        std::lock_guard lock(m_stateLock);
        m_stopping = true;
        m_recentJobs.clear();
        m_backfillJobs.clear();
    }
    // Waits for the recognition that is running; its result, posted to this object, is dropped
    // with the object's other pending events.
    m_workerQueue.reset();
}

void ImageTextRecognitionCoordinator::runBackfillPass()
{
    // Read in place: a copy of a large history would hold up the main thread.
    std::vector<const ClipItem*> clips;
    const HistoryEngine::Items items = m_store.engine().items();
    clips.reserve(items.size());
    for (const ClipItem& item : items) {
        clips.push_back(&item);
    }
    enqueueAll(clips, true);
}

void ImageTextRecognitionCoordinator::enqueue(const ClipItem& clip, bool isBackfill)
{
    enqueueAll({&clip}, isBackfill);
}

void ImageTextRecognitionCoordinator::enqueueAll(const std::vector<const ClipItem*>& clips, bool isBackfill)
{
    {
        // One lock for the whole batch, so that the loop never starts in the middle of a pass and
        // the pass is worked through from its last clip, as documented.
        std::lock_guard lock(m_stateLock);
        if (m_stopping) {
            return;
        }
        bool added = false;
        for (const ClipItem* clip : clips) {
            if (!ImageTextRecognitionPolicy::needsRecognition(*clip) ||
                m_pendingHashes.contains(clip->contentHash)) {
                continue;
            }
            m_pendingHashes.insert(clip->contentHash);
            (isBackfill ? m_backfillJobs : m_recentJobs).push_back(Job{*clip, isBackfill});
            added = true;
        }
        if (!added || m_workerRunning) {
            return;
        }
        m_workerRunning = true;
    }
    // The destructor joins the queue before this object goes, so the loop may hold `this`.
    m_workerQueue->async([this] { drain(); });
}

size_t ImageTextRecognitionCoordinator::pendingCount() const
{
    std::lock_guard lock(m_stateLock);
    return static_cast<size_t>(m_pendingHashes.size());
}

std::optional<ImageTextRecognitionCoordinator::Job> ImageTextRecognitionCoordinator::nextJob()
{
    std::lock_guard lock(m_stateLock);
    for (std::vector<Job>* jobs : {&m_recentJobs, &m_backfillJobs}) {
        if (!jobs->empty()) {
            Job job = std::move(jobs->back());
            jobs->pop_back();
            return job;
        }
    }
    m_workerRunning = false;
    return std::nullopt;
}

void ImageTextRecognitionCoordinator::drain()
{
    while (std::optional<Job> job = nextJob()) {
        auto outcome = analyze(job->item, *m_recognizer);
        if (outcome.ok()) {
            postToReceiver(this, [this, job = std::move(*job), outcome = std::move(outcome).value()] {
                applyOutcome(job, outcome);
            });
        } else {
            // The sentence names the failure only; the clip is identified by its id.
            qCWarning(lcRecognition) << "Text recognition failed for clip"
                                     << job->item.id.toString(QUuid::WithoutBraces) << ":"
                                     << outcome.error().c_str();
            postToReceiver(this, [this, job = std::move(*job)] { applyError(job); });
        }
    }
}

Expected<ImageTextRecognitionCoordinator::Outcome, std::string>
ImageTextRecognitionCoordinator::analyze(const ClipItem& clip, const ImageTextRecognizer& recognizer)
{
    const ClipRepresentation* image = nullptr;
    for (const ClipRepresentation& representation : clip.representations) {
        if (imageTypes().contains(representation.typeIdentifier)) {
            image = &representation;
            break;
        }
    }
    if (image == nullptr) {
        return description(RecognitionError::missingImageRepresentation).toStdString();
    }
    auto result = recognizer.recognize(image->data);
    if (!result.ok()) {
        return result.error();
    }
    Outcome outcome;
    if (result->codesFailed) {
        outcome.codePayloads = clip.recognizedCodePayloads.value_or(QStringList());
    } else {
        outcome.codePayloads = QStringList(result->codePayloads.begin(), result->codePayloads.end());
    }
    outcome.text = result->textFailed ? clip.recognizedText : result->text;
    outcome.failed = result->textFailed || result->codesFailed;
    return outcome;
}

void ImageTextRecognitionCoordinator::applyOutcome(const Job& job, const Outcome& outcome)
{
    const QUuid& id = job.item.id;
    const bool applied =
        m_store.engine().applyImageRecognition(id, job.item.contentHash, outcome.text, outcome.codePayloads,
                                               ImageTextRecognitionPolicy::currentVersion, outcome.failed);
    if (applied) {
        m_store.publishAndPersist({id}, {});
        // Asked here, on the main thread, where the preference behind it lives, and at the
        // moment the result is stored.
        if (m_shouldAnalyzeOTP && m_shouldAnalyzeOTP()) {
            std::vector<OTPImportCandidate> candidates;
            for (const QString& payload : outcome.codePayloads) {
                auto parsed = OTPProvisioningParser::parse(payload);
                if (parsed.ok()) {
                    candidates.insert(candidates.end(), parsed->begin(), parsed->end());
                }
            }
            if (!candidates.empty() && m_onOTP) {
                m_onOTP(candidates, id);
            }
        }
    }
    if (outcome.failed) {
        forgetHash(job.item.contentHash);
    } else {
        complete(job, applied);
    }
}

void ImageTextRecognitionCoordinator::applyError(const Job& job)
{
    const QUuid& id = job.item.id;
    if (m_store.engine().applyImageRecognition(id, job.item.contentHash, job.item.recognizedText,
                                               job.item.recognizedCodePayloads.value_or(QStringList()),
                                               ImageTextRecognitionPolicy::currentVersion, true)) {
        m_store.publishAndPersist({id}, {});
    }
    forgetHash(job.item.contentHash);
}

void ImageTextRecognitionCoordinator::complete(const Job& job, bool applied)
{
    forgetHash(job.item.contentHash);
    if (applied) {
        return;
    }
    // The clip was replaced while it was recognized (deleted and copied again, say): the clip now
    // holding that content gets its own recognition.
    for (const ClipItem& item : m_store.items()) {
        if (item.contentHash == job.item.contentHash) {
            if (ImageTextRecognitionPolicy::needsRecognition(item)) {
                const ClipItem copy = item;
                enqueue(copy, false);
            }
            return;
        }
    }
}

void ImageTextRecognitionCoordinator::forgetHash(const QString& contentHash)
{
    std::lock_guard lock(m_stateLock);
    m_pendingHashes.remove(contentHash);
}

} // namespace tambrel
