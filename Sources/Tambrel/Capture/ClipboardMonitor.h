#pragma once

#include "Capture/MainThreadScheduler.h"
#include "Clipboard/Pasteboard.h"
#include "Foundation/Clock.h"
#include "History/CapturedContentMetadata.h"
#include "History/ClipItem.h"
#include "History/ClipRepresentation.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tambrel {

class AppPreferences;
class ClipboardStore;
class SerialQueue;
class Workspace;

// The start of every clip's road. Polls the clipboard's change count four times a second, decides
// whether a change is to be captured (capture on, not our own write, no privacy marker, no
// excluded application in front), reads the supported representations within fixed size limits,
// builds the clip on the serial capture queue and hands it, back on the main thread, to the
// history store and then to the two hand-offs below.
//
// A copy skipped for its size is said once on the store's message line (tooLargeMessage()).
//
// A clipboard that reads each change as it happens (X11, Wayland) is asked to from start() on: each
// poll (and each word from the clipboard that it read something) then takes every change read since,
// in the order the copies were made, so that copies made faster than the main thread looks at
// them are still captured, each once. Our own writes are known by the contents then, not by the
// change count.
//
// Hand-offs: the password-manager controller and the text-recognition queue connect through
// setPasswordHandoff() and setRecognitionHandoff(); both receive the clip as stored (for content
// already in the history, the existing clip moved to the top), passwords first. Unset hand-offs
// are skipped.
//
// Threads: every public member is called on the main thread; the hand-offs run there too. Only
// makeItem() runs on the capture queue, on a copy of the snapshot.
// Lifetime: made by the shell at launch, after the store; the pasteboard, workspace, store,
// preferences, scheduler and clock must outlive it. The destructor runs the builds still queued
// and drops their results.
class ClipboardMonitor final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* processingQueueLabel = "com.pelgrove.Tambrel.capture";
    static constexpr double pollInterval = 0.25;                // seconds
    static constexpr int64_t perRepresentationLimit = 0x800000; // bytes; exactly this much is kept
    static constexpr int64_t totalLimit = 0x1000000;            // bytes per change; above it nothing is kept
    static constexpr int64_t thumbnailMaxWidth = 560;
    static constexpr int64_t thumbnailMaxHeight = 320;
    static constexpr int thumbnailJpegQuality = 78;

    // The privacy markers, in the order they are asked for.
    static const std::vector<QString>& skipTypes();
    static const QString& concealedType();
    // The types read from each item, in this order.
    static const std::vector<QString>& captureTypes();
    // Said once on the history's message line when a copy gives no clip because it was larger than
    // the limits (8 MiB a representation, 16 MiB in all).
    static QString tooLargeMessage();

    // What one clipboard change yields before a clip is built.
    struct Snapshot
    {
        std::vector<ClipRepresentation> representations;
        std::optional<QString> sourceName;
        std::optional<QString> sourceBundleID;
        bool wasConcealed = false;
    };

    using PasswordHandoff = std::function<void(const ClipItem& clip, bool passwordManagerEnabled)>;
    using RecognitionHandoff = std::function<void(const ClipItem& clip, bool isBackfill)>;

    // Records the clipboard's current change count, so that whatever is on the clipboard at
    // launch is never captured.
    ClipboardMonitor(Pasteboard& pasteboard, Workspace& workspace, ClipboardStore& store,
                     AppPreferences& preferences, MainThreadScheduler& scheduler,
                     const Clock& clock = SystemClock::shared(), QObject* parent = nullptr);
    ~ClipboardMonitor() override;

    void setPasswordHandoff(PasswordHandoff handoff) { m_passwordHandoff = std::move(handoff); }
    void setRecognitionHandoff(RecognitionHandoff handoff) { m_recognitionHandoff = std::move(handoff); }

    // Starts polling every 0.25 s, and has the clipboard read each change as it happens where it
    // can; nothing when already polling.
    void start();
    // Stops polling for good (termination).
    void stop();
    [[nodiscard]] bool isRunning() const { return m_timer != nullptr; }

    // The last change count looked at, and the count of the application's own last write; the
    // pasteboard writer sets both after each of its writes.
    [[nodiscard]] int64_t lastChangeCount() const { return m_lastChangeCount; }
    [[nodiscard]] int64_t ownChangeCount() const { return m_ownChangeCount; }
    void setLastChangeCount(int64_t count) { m_lastChangeCount = count; }
    void setOwnChangeCount(int64_t count) { m_ownChangeCount = count; }

    // One poll: looks at the clipboard when its change count moved. The read of the contents
    // finishes later on the main thread.
    void tick();

    // Returns once every clip build queued so far has run (its result is then waiting as a queued
    // call on the main thread). For termination and tests.
    void waitForCaptureQueue();

    // Builds the clip of a snapshot; nothing when the snapshot holds no usable text, image or
    // file reference. Pure apart from the clock, file metadata and image decoding; any thread.
    [[nodiscard]] static std::optional<ClipItem> makeItem(const Snapshot& snapshot, const Clock& clock);
    // A JPEG of the first PNG or TIFF representation, at most 560 × 320 and never enlarged.
    [[nodiscard]] static std::optional<QByteArray>
    makeThumbnail(const std::vector<ClipRepresentation>& representations);
    // The size of the first PNG or TIFF representation whose header can be read.
    [[nodiscard]] static std::optional<CapturedContentMetadata::PixelSize>
    imagePixelDimensions(const std::vector<ClipRepresentation>& representations);

private:
    [[nodiscard]] static PasteboardReadRequest readRequest();
    // Looks at the changes the clipboard read as they happened.
    void takeChangesRead();
    void finishRead(PasteboardContents contents, std::optional<QString> sourceName,
                    std::optional<QString> sourceBundleID);
    void handOff(ClipItem clip, int64_t limit);

    Pasteboard& m_pasteboard;
    Workspace& m_workspace;
    ClipboardStore& m_store;
    AppPreferences& m_preferences;
    MainThreadScheduler& m_scheduler;
    const Clock& m_clock;
    PasswordHandoff m_passwordHandoff;
    RecognitionHandoff m_recognitionHandoff;
    std::unique_ptr<RepeatingTimer> m_timer;
    int64_t m_lastChangeCount;
    int64_t m_ownChangeCount = -1;
    bool m_readsEachChange = false; // the clipboard reads each change as it happens
    // Declared last so that it is drained first: its jobs still see every member above.
    std::unique_ptr<SerialQueue> m_processingQueue;
};

} // namespace tambrel
