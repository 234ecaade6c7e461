/*
 * Checks how images from the clipboard history are queued for recognition, and how results return
 * to the store. The scripted recognizer can be held inside a call, which freezes the queue while a
 * test adds, deletes or repeats clips; releasing it and running the main thread's events until
 * nothing is pending then gives a fixed order to compare. Store, recognizer and password-manager
 * switch belong to the fixture and are shared with the coordinator a test creates. Creating a
 * coordinator starts work on stored images, so a test that wants to catch the first job has to
 * call hold() beforehand.
 */
#include "Recognition/ImageTextRecognitionCoordinator.h"

#include "History/ImageTextRecognitionPolicy.h"
#include "Store/ClipboardStore.h"
#include "TestSupport/HistoryStoreTesting.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

using Answer = Expected<ImageRecognitionResult, std::string>;

// Answers from a script keyed by image bytes and records the images it was asked about. While
// held, a call waits inside recognize() until release(), so a test can queue work behind it.
class ScriptedRecognizer final : public ImageTextRecognizer
{
public:
    Answer recognize(QByteArrayView image) const override
    {
        std::unique_lock lock(m_mutex);
        const QByteArray bytes = image.toByteArray();
        // Recorded before the wait, so waitForCalls() can see a call that is still held. The bytes
        // are copied because the view need not outlive the call.
        m_seen.push_back(bytes);
        m_changed.notify_all();
        // Waiting gives up the mutex, which is what lets the test thread call seen(), script() or
        // release() meanwhile.
        m_changed.wait(lock, [&] { return !m_held; });
        // Looked up after the wait, so an answer scripted during a hold still counts. Images
        // without a script succeed with an empty result.
        const auto found = m_script.find(bytes);
        return found != m_script.end() ? found->second : Answer(ImageRecognitionResult());
    }
    // Captured images always get both passes.
    Answer recognizeCodes(QByteArrayView) const override
    {
        // ADD_FAILURE() marks the test as failed but lets it go on; gtest's fatal checks cannot be
        // used in a function that returns a value.
        ADD_FAILURE() << "the background queue asked for the QR pass alone";
        return std::string("not for captured images");
    }

    void script(const QByteArray& image, Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_script.insert_or_assign(image, std::move(answer));
    }
    // Affects calls that have yet to reach the wait. It stays in force until release(), so one
    // hold can stop several calls in turn.
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        // One condition variable serves both held calls and waitForCalls(), which wait for
        // different things, so all waiters have to be woken.
        m_changed.notify_all();
    }
    // Waits until `count` images have been asked about (a held call counts once it has started).
    bool waitForCalls(size_t count) const
    {
        std::unique_lock lock(m_mutex);
        // The count runs from the recognizer's construction, not from the last call, so loops add
        // to an earlier seen().size(). False means ten seconds passed without reaching it.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_seen.size() >= count; });
    }
    std::vector<QByteArray> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable std::vector<QByteArray> m_seen;
    std::map<QByteArray, Answer> m_script;
    bool m_held = false;
};

ImageRecognitionResult result(std::optional<QString> text, std::vector<QString> payloads,
                              bool textFailed = false, bool codesFailed = false)
{
    return ImageRecognitionResult(std::move(text), std::move(payloads), textFailed, codesFailed);
}

// An image clip whose bytes are only a marker: the scripted recognizer never decodes them.
ClipItem imageNamed(const char* name, Date at)
{
    // Different names give different bytes. The name therefore identifies the content in the
    // script and in seen().
    return imageClip(QByteArray("image ") + name, at);
}

// Needs at least one representation and takes the first, which holds the marker bytes in clips
// from imageNamed().
QByteArray bytesOf(const ClipItem& clip)
{
    return clip.representations.front().data;
}

const QString kTotpLink =
    QStringLiteral("otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example");

// ArchiveFixture is a base class, so whatever it holds exists before the store is constructed and
// outlives it. Coordinators are local to the test bodies and go before the fixture, which keeps
// the captured this and the store reference valid.
class ImageTextRecognitionCoordinatorTest : public ::testing::Test, public ArchiveFixture
{
protected:
    ImageTextRecognitionCoordinatorTest()
        : store(ArchiveProtectionMode::localFile, true, archive, clock, sleeper)
    {
    }

    std::unique_ptr<ImageTextRecognitionCoordinator> makeCoordinator()
    {
        // The switch is passed as a callback rather than a value, so a test can flip
        // passwordManagerEnabled after the coordinator exists.
        return std::make_unique<ImageTextRecognitionCoordinator>(
            store, [this] { return passwordManagerEnabled; },
            [this](const std::vector<OTPImportCandidate>& candidates, const QUuid& clipID) {
                offers.emplace_back(candidates, clipID);
            },
            recognizer);
    }

    // Runs the main thread's events until nothing is pending any more.
    static bool settle(const ImageTextRecognitionCoordinator& coordinator)
    {
        QElapsedTimer timer;
        timer.start();
        // Results are taken over on this thread, so sleeping here would never bring the count
        // down; events have to run. The limit of ten seconds turns a stuck queue into a failed
        // assertion instead of a hang.
        while (coordinator.pendingCount() > 0) {
            if (timer.elapsed() > 10000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Delivers what the last job may have posted while the count was reaching zero.
        QCoreApplication::sendPostedEvents();
        return true;
    }

    // A missing clip becomes an empty ClipItem, so reading its fields gives failed expectations
    // rather than access to an empty optional. Tests that care about existence ask store.item()
    // directly.
    ClipItem stored(const QUuid& id) { return store.item(id).value_or(ClipItem()); }

    QUuid add(const ClipItem& clip) { return store.ingest(clip, 0); }

    // Has to stay above store: members are initialized in the order of declaration, and the
    // store's constructor receives the sleeper.
    ScriptedSleeper sleeper;
    ClipboardStore store;
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    bool passwordManagerEnabled = true;
    std::vector<std::pair<std::vector<OTPImportCandidate>, QUuid>> offers;
};

} // namespace

// Version 2 counts as up to date here. A clip is due when it has no version, an older one, or a
// failure mark even at version 2. Clips without an image are never due.
TEST_F(ImageTextRecognitionCoordinatorTest, QueuesOnlyImagesThatNeedRecognitionAndEachContentOnce)
{
    ClipItem recognized = imageNamed("recognized", 1000);
    recognized.textRecognitionVersion = 2;
    ClipItem olderRules = imageNamed("older rules", 1001);
    olderRules.textRecognitionVersion = 1;
    ClipItem failed = imageNamed("failed", 1002);
    failed.textRecognitionVersion = 2;
    failed.textRecognitionFailed = true;
    const ClipItem fresh = imageNamed("fresh", 1003);
    const ClipItem text = settledClip(QStringLiteral("just text"), 1004);

    auto coordinator = makeCoordinator(); // empty store: nothing to backfill
    // The blocker occupies the recognizer while the cases are queued. Without it a job could
    // finish between two calls, and the repeat would no longer meet pending content.
    recognizer->hold();
    const ClipItem blocker = imageNamed("blocker", 999);
    coordinator->enqueue(blocker, false);
    ASSERT_TRUE(recognizer->waitForCalls(1));

    struct Case
    {
        const ClipItem* clip;
        bool queued;
    };
    const std::vector<Case> cases = {
        {&text, false}, {&recognized, false}, {&olderRules, true}, {&failed, true}, {&fresh, true},
    };
    for (const Case& c : cases) {
        coordinator->enqueue(*c.clip, false);
        // The same content again, as the same clip and as a new clip of that content.
        coordinator->enqueue(*c.clip, true);
        ClipItem again = *c.clip;
        // A new id with unchanged content shows that duplicates are found by content, not by clip.
        again.id = QUuid::createUuid();
        coordinator->enqueue(again, false);
    }
    // Fifteen calls leave four entries: the running blocker, older rules, failed and fresh. The
    // running job counts as pending until its result is in.
    EXPECT_EQ(coordinator->pendingCount(), 4u);
    recognizer->release();
    ASSERT_TRUE(settle(*coordinator));

    // Fresh captures, newest first; each content once.
    EXPECT_EQ(recognizer->seen(), (std::vector<QByteArray>{bytesOf(blocker), bytesOf(fresh), bytesOf(failed),
                                                           bytesOf(olderRules)}));
}

// Two orders meet in one queue: the backfill goes from the oldest clip to the newest, while fresh
// captures go in front of it with the latest first.
TEST_F(ImageTextRecognitionCoordinatorTest, StartUpBackfillRunsLeastRecentFirstAndFreshCapturesJumpAhead)
{
    // History order: newest first.
    ClipItem failedEarlier = imageNamed("failed earlier", 1000);
    failedEarlier.textRecognitionVersion = 2;
    failedEarlier.textRecognitionFailed = true;
    ClipItem done = imageNamed("done", 1500);
    done.textRecognitionVersion = 2;
    const ClipItem middle = imageNamed("middle", 2000);
    const ClipItem newest = imageNamed("newest", 3000);
    for (const ClipItem& clip : {failedEarlier, done, middle, newest}) {
        add(clip);
    }
    add(settledClip(QStringLiteral("text between"), 2500));

    // Held before the coordinator exists, since the backfill starts with it. The wait below runs
    // no events, so the first job has to start without help from the event loop.
    recognizer->hold();
    auto coordinator = makeCoordinator();
    ASSERT_TRUE(recognizer->waitForCalls(1));
    // Failed earlier, middle and newest; the finished image and the text clip are left out.
    EXPECT_EQ(coordinator->pendingCount(), 3u);

    const ClipItem capturedFirst = imageNamed("captured first", 4000);
    const ClipItem capturedSecond = imageNamed("captured second", 4001);
    coordinator->enqueue(capturedFirst, false);
    coordinator->enqueue(capturedSecond, false);
    recognizer->release();
    ASSERT_TRUE(settle(*coordinator));

    // The job already running is not interrupted. After it come the captures of 4001 and 4000,
    // then the rest of the backfill at 2000 and 3000.
    EXPECT_EQ(recognizer->seen(),
              (std::vector<QByteArray>{bytesOf(failedEarlier), bytesOf(capturedSecond),
                                       bytesOf(capturedFirst), bytesOf(middle), bytesOf(newest)}));
    // The failed clip got its new attempt and is no longer marked.
    EXPECT_EQ(stored(failedEarlier.id).textRecognitionFailed, std::nullopt);
    EXPECT_EQ(stored(failedEarlier.id).textRecognitionVersion, 2);

    // A pass after an import queues only what still needs recognition: nothing here.
    coordinator->runBackfillPass();
    // The two captures were enqueued without being added to the store, so a pass over the history
    // cannot find them.
    EXPECT_EQ(coordinator->pendingCount(), 0u);
}

// Text and codes are written back separately. A pass that worked replaces its old value, even with
// nothing, while a pass that failed leaves the old value alone and marks the clip. In each case
// the version becomes 2, so the failure mark alone makes the clip due again.
TEST_F(ImageTextRecognitionCoordinatorTest, WritesResultsBackKeepingWhatAFailedPassHad)
{
    struct Case
    {
        const char* name;
        std::vector<ClipRepresentation> representations; // empty: the sample's PNG
        Answer answer;
        std::optional<QString> expectedText;
        // Finding no codes is stored as nullopt, not as an empty list. Payloads are trimmed first,
        // as the first case shows with its surrounding spaces.
        std::optional<QStringList> expectedPayloads;
        bool expectedFailed;
    };
    const QString oldText = QStringLiteral("old text");
    const QStringList oldPayloads = {QStringLiteral("https://old.example")};
    const std::vector<Case> cases = {
        {"both passes work",
         {},
         result(QStringLiteral("Invoice 42"), {QStringLiteral(" https://new.example ")}),
         QStringLiteral("Invoice 42"),
         QStringList{QStringLiteral("https://new.example")},
         false},
        {"nothing found", {}, result(std::nullopt, {}), std::nullopt, std::nullopt, false},
        {"QR pass fails",
         {},
         result(QStringLiteral("new text"), {}, false, true),
         QStringLiteral("new text"),
         oldPayloads,
         true},
        {"text pass fails",
         {},
         result(std::nullopt, {QStringLiteral("https://new.example")}, true, false),
         oldText,
         QStringList{QStringLiteral("https://new.example")},
         true},
        {"worker fails",
         {},
         Answer(std::string("the worker ran into its time limit")),
         oldText,
         oldPayloads,
         true},
        {"only a JPEG",
         {{0, QStringLiteral("public.utf8-plain-text"), QByteArray("caption")},
          {0, QStringLiteral("public.jpeg"), QByteArray("jpeg bytes")}},
         result(QStringLiteral("from the jpeg"), {}),
         QStringLiteral("from the jpeg"),
         std::nullopt,
         false},
        {"no supported image",
         {{0, QStringLiteral("public.heic"), QByteArray("heic bytes")}},
         result(QStringLiteral("never asked"), {}),
         oldText,
         oldPayloads,
         true},
    };
    auto coordinator = makeCoordinator();
    std::vector<QUuid> ids;
    Date at = 1000;
    for (const Case& c : cases) {
        ClipItem clip = imageNamed(c.name, at++);
        if (!c.representations.empty()) {
            clip.representations = c.representations;
            // The hash from imageNamed() belongs to the bytes just replaced. Hashing the case name
            // gives each of these clips a content identity of its own.
            clip.contentHash = Crypto::hexLower(Crypto::sha256(QByteArray(c.name)));
        }
        clip.recognizedText = oldText;
        clip.recognizedCodePayloads = oldPayloads;
        // An older version makes the clip due although it already has text and payloads, which is
        // how there can be old values to keep.
        clip.textRecognitionVersion = 1;
        for (const ClipRepresentation& representation : clip.representations) {
            // The caption and the HEIC bytes are scripted too. If one of them were sent to the
            // recognizer, its answer would show up and seen() would contain it.
            recognizer->script(representation.data, c.answer);
        }
        ids.push_back(add(clip));
        coordinator->enqueue(stored(ids.back()), false);
    }
    ASSERT_TRUE(settle(*coordinator));
    // Writes out pending changes before a second store opens the same archive; otherwise it could
    // load the clips as they were before recognition.
    store.flushPersistence();
    ClipboardStore restarted(ArchiveProtectionMode::localFile, true, archive, clock, sleeper);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Each expectation is checked on the clip in memory and on the one read back from the
        // archive, so a field that is not saved fails as well.
        for (const ClipItem& clip : {stored(ids[i]), restarted.item(ids[i]).value_or(ClipItem())}) {
            EXPECT_EQ(clip.recognizedText, c.expectedText) << c.name;
            EXPECT_EQ(clip.recognizedCodePayloads, c.expectedPayloads) << c.name;
            EXPECT_EQ(clip.textRecognitionVersion, 2) << c.name;
            EXPECT_EQ(clip.textRecognitionFailed.value_or(false), c.expectedFailed) << c.name;
            EXPECT_EQ(ImageTextRecognitionPolicy::needsRecognition(clip), c.expectedFailed) << c.name;
        }
    }
    for (const QByteArray& seen : recognizer->seen()) {
        EXPECT_NE(seen, QByteArray("heic bytes"));
        EXPECT_NE(seen, QByteArray("caption"));
    }
}

// An offer needs the switch on and at least one payload that parses as a setup; the otpauth scheme
// alone is not enough. A failed text pass does not hold the offer back, because the codes come
// from the other pass.
TEST_F(ImageTextRecognitionCoordinatorTest, OneTimeCodeSetupsAreOfferedOnlyWithThePasswordManagerOn)
{
    struct Case
    {
        const char* name;
        bool passwordManager;
        std::vector<QString> payloads;
        bool textFailed;
        size_t expectedCandidates; // 0: no offer
    };
    const std::vector<Case> cases = {
        {"setup link", true, {QStringLiteral("https://example.com"), kTotpLink}, false, 1},
        {"password manager off", false, {kTotpLink}, false, 0},
        {"no setup among the payloads",
         true,
         {QStringLiteral("https://example.com"), QStringLiteral("otpauth://bad")},
         false,
         0},
        {"setup link, text failed", true, {kTotpLink}, true, 1},
    };
    auto coordinator = makeCoordinator();
    Date at = 1000;
    for (const Case& c : cases) {
        offers.clear();
        passwordManagerEnabled = c.passwordManager;
        const ClipItem clip = imageNamed(c.name, at++);
        recognizer->script(bytesOf(clip), result(std::nullopt, c.payloads, c.textFailed));
        const QUuid id = add(clip);
        coordinator->enqueue(stored(id), false);
        // Settled within the loop because the switch and offers are shared between cases; a late
        // result would otherwise be judged by the next case's setting.
        ASSERT_TRUE(settle(*coordinator)) << c.name;

        // The payloads are stored either way.
        EXPECT_EQ(stored(id).recognizedCodePayloads.value_or(QStringList()).size(), c.payloads.size())
            << c.name;
        if (c.expectedCandidates == 0) {
            EXPECT_TRUE(offers.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(offers.size(), 1u) << c.name;
        EXPECT_EQ(offers.front().second, id) << c.name;
        // Checked with ASSERT because front() on an empty list is undefined.
        ASSERT_EQ(offers.front().first.size(), c.expectedCandidates) << c.name;
        EXPECT_EQ(offers.front().first.front().configuration.issuer, QStringLiteral("Example")) << c.name;
    }
}

// The second clip arrives while its content is still pending, so it cannot be queued then. When
// the result finds the first clip gone, a full success leads to another run for the replacement,
// while any failed pass does not, which keeps a failing image from being tried over and over.
TEST_F(ImageTextRecognitionCoordinatorTest, AClipReplacedDuringRecognitionIsRecognizedAgainOnlyAfterSuccess)
{
    struct Case
    {
        const char* name;
        Answer answer;
        bool replacementRecognized;
    };
    const std::vector<Case> cases = {
        {"recognition works", result(QStringLiteral("words"), {}), true},
        {"recognition fails", Answer(std::string("the worker exited with an error")), false},
        {"the text pass fails", result(std::nullopt, {QStringLiteral("https://example.com")}, true, false),
         false},
    };
    Date at = 1000;
    auto coordinator = makeCoordinator();
    for (const Case& c : cases) {
        const ClipItem original = imageNamed(c.name, at++);
        recognizer->script(bytesOf(original), c.answer);
        // One recognizer serves all cases and its record keeps growing, so the counts below are
        // relative to this.
        const size_t callsBefore = recognizer->seen().size();
        const QUuid firstID = add(original);
        recognizer->hold();
        coordinator->enqueue(stored(firstID), false);
        ASSERT_TRUE(recognizer->waitForCalls(callsBefore + 1)) << c.name;

        // Deleted and copied again while the image is being recognized: the monitor hands the new
        // clip over, but its content is still pending.
        store.deleteItem(firstID);
        ClipItem again = original;
        again.id = QUuid::createUuid();
        const QUuid secondID = add(again);
        // Proves the store made a new clip instead of reviving the deleted one, without which the
        // case would test nothing.
        ASSERT_NE(secondID, firstID);
        coordinator->enqueue(stored(secondID), false);
        recognizer->release();
        ASSERT_TRUE(settle(*coordinator)) << c.name;

        EXPECT_FALSE(store.item(firstID).has_value()) << c.name;
        // Success gives two calls, the held one and one for the replacement; failure gives just
        // the held one.
        EXPECT_EQ(recognizer->seen().size(), callsBefore + (c.replacementRecognized ? 2 : 1)) << c.name;
        // After a failure the replacement carries no version, like a fresh capture: the failure of
        // the first clip is not written to it.
        EXPECT_EQ(stored(secondID).textRecognitionVersion.has_value(), c.replacementRecognized) << c.name;
        if (c.replacementRecognized) {
            EXPECT_EQ(stored(secondID).recognizedText, QStringLiteral("words"));
        }
    }
}

TEST_F(ImageTextRecognitionCoordinatorTest, DestructionWhileRecognizingDropsTheResultAndTheQueuedJobs)
{
    const ClipItem running = imageNamed("running", 1000);
    const ClipItem waiting = imageNamed("waiting", 1001);
    recognizer->script(bytesOf(running), result(QStringLiteral("late"), {}));
    const QUuid runningID = add(running);
    const QUuid waitingID = add(waiting);
    recognizer->hold();
    auto coordinator = makeCoordinator();
    ASSERT_TRUE(recognizer->waitForCalls(1));

    // The recognition ends while the destructor waits for it.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        recognizer->release();
    });
    // The destructor waits for the running call, and that call waits for release(), so the release
    // has to come from another thread or this line would never return.
    coordinator.reset();
    releaser.join();
    // Runs whatever was posted before or during the destruction, so that a late result would have
    // its chance to reach the store before the checks.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();

    // The older clip was running; the waiting one was never handed to the recognizer.
    EXPECT_EQ(recognizer->seen(), std::vector<QByteArray>{bytesOf(running)});
    EXPECT_EQ(stored(runningID).textRecognitionVersion, std::nullopt);
    EXPECT_EQ(stored(runningID).recognizedText, std::nullopt);
    EXPECT_TRUE(ImageTextRecognitionPolicy::needsRecognition(stored(waitingID)));

    // The next start picks both up again.
    auto next = makeCoordinator();
    // The script still holds "late" for the first clip; the second has none and succeeds with an
    // empty result, which is enough to settle it.
    ASSERT_TRUE(settle(*next));
    EXPECT_EQ(stored(runningID).recognizedText, QStringLiteral("late"));
    EXPECT_FALSE(ImageTextRecognitionPolicy::needsRecognition(stored(waitingID)));
}

// Failing to start comes back as an error value with a message, the same way as a failed
// recognition, so callers need just one path for both.
TEST(OCRWorkerRecognizerTest, AWorkerThatCannotStartIsAFailureWithoutContent)
{
    const OCRWorkerRecognizer relative(QStringLiteral("TambrelOCRWorker"));
    const auto answer = relative.recognize(QByteArray("not read"));
    ASSERT_FALSE(answer.ok());
    EXPECT_FALSE(answer.error().empty());
    EXPECT_TRUE(
        OCRWorkerRecognizer::besideApplication().executable().endsWith(QStringLiteral("/TambrelOCRWorker")));
}

int main(int argc, char** argv)
{
    // Created before the tests run and kept until they end, since settle() needs it to process
    // events. It refers to argc and argv, which therefore have to live as long.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
