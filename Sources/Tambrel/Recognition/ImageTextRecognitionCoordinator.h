#pragma once

#include "Foundation/Expected.h"
#include "History/ClipItem.h"
#include "OneTimeCodes/OTPImportCandidate.h"
#include "Recognition/ImageTextRecognizer.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tambrel {

class ClipboardStore;
class SerialQueue;

// Recognizes text and QR codes in image clips in the background, one image at a time, and writes
// the results into the clips through the history store, so that text in images can be searched
// and copied. QR payloads that are one-time-code setups are handed on through `onOTP`.
//
// Where clips come from: one backfill pass over the store's clips when the coordinator is made
// (clips whose recognition failed or never finished get a new attempt at every start), another
// after each history import (runBackfillPass()), and every captured clip from the clipboard
// monitor: connect it with
//     monitor.setRecognitionHandoff([&coordinator](const ClipItem& clip, bool isBackfill) {
//         coordinator.enqueue(clip, isBackfill);
//     });
// Fresh captures go before backfill jobs; within each list the clip queued last goes first. One
// job per content hash is queued or running at a time.
//
// One-time codes: when `shouldAnalyzeOTP` answers true at the moment a result is written, every
// QR payload is read as a one-time-code setup, and the setups found go to `onOTP` with the clip's
// id. The shell's `shouldAnalyzeOTP` answers whether the password manager is on; its `onOTP`
// offers the setups to the password-manager controller. Both are called on the main thread only.
//
// Threads: every public member is called on the main thread. Recognition runs on the serial queue
// "com.pelgrove.Tambrel.ocr", at background priority (nice 10, inherited by the worker processes
// it starts), which works on copies of the clips and never reads the store; every
// result comes back to the main thread as a queued call to this object. The job lists and the set
// of pending content hashes are guarded by one lock.
// Lifetime: made by the shell after the history store has loaded; the store must outlive it. The
// destructor drops the jobs still queued, waits for the recognition that is running (the worker's
// time limit bounds the wait) and drops the results not yet written; the next start's backfill
// pass brings those clips back.
class ImageTextRecognitionCoordinator final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* workerQueueLabel = "com.pelgrove.Tambrel.ocr";
    // The image representations recognized, first match in the clip's stored order.
    static const QStringList& imageTypes();

    using ShouldAnalyzeOTP = std::function<bool()>;
    using OnOTP = std::function<void(const std::vector<OTPImportCandidate>& candidates, const QUuid& clipID)>;

    struct Job
    {
        ClipItem item; // the clip as it was when queued
        bool isBackfill = false;
    };

    enum class RecognitionError
    {
        missingImageRepresentation,
    };
    static QString description(RecognitionError error);

    // What recognizing one clip gave, with the previous values kept for a pass that failed.
    struct Outcome
    {
        std::optional<QString> text;
        QStringList codePayloads;
        bool failed = false;
    };

    // Runs the start-up backfill pass over the store's clips.
    ImageTextRecognitionCoordinator(ClipboardStore& store, ShouldAnalyzeOTP shouldAnalyzeOTP, OnOTP onOTP,
                                    std::shared_ptr<const ImageTextRecognizer> recognizer,
                                    QObject* parent = nullptr);
    ~ImageTextRecognitionCoordinator() override;
    ImageTextRecognitionCoordinator(const ImageTextRecognitionCoordinator&) = delete;
    ImageTextRecognitionCoordinator& operator=(const ImageTextRecognitionCoordinator&) = delete;

    // Queues the clip when it needs recognition and its content is not already queued or running.
    void enqueue(const ClipItem& clip, bool isBackfill);
    // Queues, as backfill, every clip of the store that needs recognition, in history order.
    void runBackfillPass();

    // Content hashes queued or being recognized, whose results have not been written yet.
    [[nodiscard]] size_t pendingCount() const;

    // Recognizes one clip with the recognizer: its first image representation, results of a failed
    // pass replaced by the clip's previous ones. Pure apart from the recognizer; any thread.
    [[nodiscard]] static Expected<Outcome, std::string> analyze(const ClipItem& clip,
                                                                const ImageTextRecognizer& recognizer);

private:
    // Queues those clips that need recognition and whose content is not pending, under one lock.
    void enqueueAll(const std::vector<const ClipItem*>& clips, bool isBackfill);
    // On the worker queue: recognizes jobs until both lists are empty.
    void drain();
    // Under the lock: the next job, fresh captures first, newest first; none ends the loop.
    std::optional<Job> nextJob();
    // On the main thread.
    void applyOutcome(const Job& job, const Outcome& outcome);
    void applyError(const Job& job);
    void complete(const Job& job, bool applied);
    void forgetHash(const QString& contentHash);

    ClipboardStore& m_store;
    ShouldAnalyzeOTP m_shouldAnalyzeOTP;
    OnOTP m_onOTP;
    std::shared_ptr<const ImageTextRecognizer> m_recognizer;

    mutable std::mutex m_stateLock;
    std::vector<Job> m_recentJobs;
    std::vector<Job> m_backfillJobs;
    QSet<QString> m_pendingHashes;
    bool m_workerRunning = false;
    bool m_stopping = false; // set by the destructor: no job is taken any more

    // Declared last so that it is destroyed first, while every member above still exists.
    std::unique_ptr<SerialQueue> m_workerQueue;
};

} // namespace tambrel
