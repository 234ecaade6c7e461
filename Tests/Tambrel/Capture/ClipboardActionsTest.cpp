/*
 * Drives ClipboardActions over a clipboard, an accessibility trust and a scheduler that all live
 * in the test, so delays of up to 600 seconds pass by calling scheduler.advance(). A test writes
 * through `actions`, then looks at what it left behind: the formats on the clipboard, the change
 * counts held by the monitor, the stored clips or the jobs still waiting. The fixture connects
 * `actions` to the monitor, because a write of ours must be recorded there before the next poll,
 * or it would be stored as a new clip. copyText() plays the part of another program, whose copies
 * are captured.
 */
#include "Capture/ClipboardActions.h"

#include "Keyboard/KeySynthesizer.h"
#include "TestSupport/CaptureTesting.h"

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// A clipboard that refuses every write, as an X11 clipboard does when it cannot take ownership.
class RefusingPasteboard final : public Pasteboard
{
public:
    int64_t changeCount() const override { return m_inner.changeCount(); }
    void read(const PasteboardReadRequest& request, QObject* context,
              std::function<void(PasteboardContents)> done) override
    {
        m_inner.read(request, context, std::move(done));
    }
    // An empty optional in place of a change count is how a write reports refusal. The inner
    // clipboard is not touched by it, so changeCount() stays where it was.
    std::optional<int64_t> write(const std::vector<PasteboardItem>&, const PasteboardWriteOptions&,
                                 std::vector<bool>*) override
    {
        return std::nullopt;
    }
    std::optional<int64_t> clear() override { return m_inner.clear(); }
    bool holdsOwnContents() const override { return m_inner.holdsOwnContents(); }
    std::optional<QString> ownedPlainText() const override { return std::nullopt; }

private:
    // Answers what the class does not decide itself, so counts, reads and clearing behave as on an
    // ordinary in-memory clipboard.
    MemoryPasteboard m_inner;
};

class ClipboardActionsTest : public ::testing::Test, public CaptureFixture
{
protected:
    ClipboardActionsTest() : actions(pasteboard, trust, scheduler) { actions.setMonitor(monitor.get()); }

    // Everything the clipboard offers now, as the monitor would read it.
    std::vector<ClipRepresentation> readBack()
    {
        std::vector<ClipRepresentation> result;
        PasteboardReadRequest request;
        // The request is limited to the types the monitor captures; the secret mark is therefore
        // checked separately, by marksSecret().
        request.types = ClipboardMonitor::captureTypes();
        QObject context;
        bool arrived = false;
        pasteboard.read(request, &context, [&](PasteboardContents contents) {
            result = std::move(contents.representations);
            arrived = true;
        });
        // The contents come through a callback that may be waiting in the event loop, so pending
        // events run once before the result is used. `arrived` tells an empty clipboard from a
        // read that never answered.
        QCoreApplication::processEvents();
        EXPECT_TRUE(arrived);
        return result;
    }

    // A hint with any other value counts as unmarked, just like no hint at all.
    bool marksSecret() const
    {
        const auto found = pasteboard.formats().find(PasteboardTypes::passwordManagerHint);
        return found != pasteboard.formats().end() &&
               found->second == PasteboardTypes::passwordManagerHintSecret;
    }

    // The result of makeItem is dereferenced unchecked, so `representations` must be something it
    // makes an item from. Tests that need an unusable clip build a good one and replace its
    // representations afterwards.
    ClipItem capturedClip(std::vector<ClipRepresentation> representations)
    {
        return *ClipboardMonitor::makeItem(ClipboardMonitor::Snapshot{std::move(representations),
                                                                      QStringLiteral("App"), std::nullopt,
                                                                      false},
                                           clock);
    }

    // Declared before `actions`, which is given it on construction: members are built in this
    // order and destroyed in reverse.
    MemoryAccessibilityTrust trust{true};
    ClipboardActions actions;
};

TEST_F(ClipboardActionsTest, RestoringAClipRecreatesItsItemsTypesAndData)
{
    // The leading number tells which clipboard item a representation belongs to. The first clip is
    // three items of one type each, the second a single item in three types, the third a single
    // item with text and an image.
    const std::vector<std::vector<ClipRepresentation>> clips = {
        {{0, PasteboardTypes::fileUrl, "file:///home/u/one.txt"},
         {1, PasteboardTypes::fileUrl, "file:///home/u/two.txt"},
         {2, PasteboardTypes::fileUrl, "file:///home/u/three%20.txt"}},
        {{0, PasteboardTypes::plainText, "styled"},
         {0, PasteboardTypes::rtf, "{\\rtf1 styled}"},
         {0, PasteboardTypes::html, "<b>styled</b>"}},
        {{0, PasteboardTypes::plainText, "shot"}, {0, PasteboardTypes::png, encodedImage(3, 2, "png")}},
    };
    for (const auto& representations : clips) {
        SCOPED_TRACE(representations.front().typeIdentifier.toStdString());
        // Stops at a failed restore, since the comparison below would otherwise look at what the
        // previous round left on the clipboard.
        ASSERT_TRUE(actions.restore(capturedClip(representations), false));
        // Comparing vectors also checks the order of the representations, not just their presence.
        EXPECT_EQ(readBack(), representations);
        EXPECT_FALSE(marksSecret());
    }
}

TEST_F(ClipboardActionsTest, CredentialClipsAndSensitiveValuesAreMarkedSecret)
{
    ClipItem secret = capturedClip({{0, PasteboardTypes::plainText, "hunter2-value"}});
    // Set by hand, so the test does not depend on how the text itself would be classified.
    secret.credentialClassification = CredentialClassification{1, true};
    ASSERT_TRUE(actions.restore(secret, false));
    EXPECT_TRUE(marksSecret());
    // Reducing the clip to plain text must not lose the mark.
    ASSERT_TRUE(actions.restore(secret, true));
    EXPECT_TRUE(marksSecret());
    ASSERT_TRUE(actions.copySensitiveText(QStringLiteral("493201"), 0));
    EXPECT_TRUE(marksSecret());
    // An ordinary write comes last to show that the mark goes away with the contents it belonged
    // to.
    ASSERT_TRUE(actions.copyEditedText(QStringLiteral("plain")));
    EXPECT_FALSE(marksSecret());
}

TEST_F(ClipboardActionsTest, PlainTextRestoreWritesOnlyTheFirstTextAndFailsWithoutOne)
{
    ASSERT_TRUE(actions.restore(capturedClip({{0, PasteboardTypes::plainText, "caption"},
                                              {0, PasteboardTypes::html, "<p>caption</p>"}}),
                                true));
    EXPECT_EQ(readBack(), (std::vector<ClipRepresentation>{{0, PasteboardTypes::plainText, "caption"}}));

    struct Case
    {
        const char* name;
        std::vector<ClipRepresentation> representations;
    };
    // Three ways to have no usable text. In the second, the byte C3 opens a two-byte UTF-8
    // sequence, but 28 is no continuation byte (those run from 80 to BF), so decoding fails.
    const Case failing[] = {
        {"imageWithoutText", {{0, PasteboardTypes::png, encodedImage(2, 2, "png")}}},
        {"undecodableText", {{0, PasteboardTypes::plainText, "\xc3\x28"}}},
        {"noRepresentations", {}},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.name);
        // Something is put on the clipboard first, so that finding it empty below proves that the
        // failed restore emptied it.
        copyText("previous");
        const int64_t lastSeen = monitor->lastChangeCount();
        // The case's representations go in after the item is made, because capturedClip() needs an
        // item to come out of makeItem and one case has no representations at all.
        ClipItem clip = capturedClip({{0, PasteboardTypes::plainText, "x"}});
        clip.representations = c.representations;
        EXPECT_FALSE(actions.restore(clip, true));
        EXPECT_TRUE(pasteboard.formats().empty());
        EXPECT_EQ(monitor->lastChangeCount(), lastSeen); // nothing recorded
    }
}

TEST_F(ClipboardActionsTest, NoSuccessfulWriteOfOursIsCaptured)
{
    const ClipItem clip = capturedClip({{0, PasteboardTypes::plainText, "restored"}});
    // Empty edited text is among the writes that succeed, whereas empty recognized or sensitive
    // text is refused, as the next test shows.
    const std::vector<std::pair<const char*, std::function<bool()>>> writes = {
        {"restore", [&] { return actions.restore(clip, false); }},
        {"restorePlain", [&] { return actions.restore(clip, true); }},
        {"recognized", [&] { return actions.copyRecognizedText(QStringLiteral("recognized")); }},
        {"edited", [&] { return actions.copyEditedText(QStringLiteral("edited")); }},
        {"editedEmpty", [&] { return actions.copyEditedText(QString()); }},
        {"sensitive", [&] { return actions.copySensitiveText(QStringLiteral("s3cret!"), 0); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write());
        // Both counts have to match the clipboard's before the poll: that is what makes the poll
        // take the contents for ours and already seen.
        EXPECT_EQ(monitor->ownChangeCount(), pasteboard.changeCount());
        EXPECT_EQ(monitor->lastChangeCount(), pasteboard.changeCount());
        poll();
        EXPECT_TRUE(store.items().empty());
    }
    // The counter-check: a copy that is not ours is stored by the same poll, so the empty store
    // above was not due to a monitor that captures nothing.
    copyText("from elsewhere");
    poll();
    EXPECT_EQ(store.items().size(), 1u);
}

TEST_F(ClipboardActionsTest, EmptyRecognizedTextLeavesTheClipboardAlone)
{
    copyText("kept");
    const auto before = pasteboard.formats();
    // The count is compared as well as the formats, since rewriting the same contents would leave
    // the formats equal but raise the count.
    const int64_t count = pasteboard.changeCount();
    EXPECT_FALSE(actions.copyRecognizedText(QString()));
    EXPECT_FALSE(actions.copySensitiveText(QString(), 30));
    EXPECT_EQ(pasteboard.formats(), before);
    EXPECT_EQ(pasteboard.changeCount(), count);
}

TEST_F(ClipboardActionsTest, RefusedWritesReportFailureAndRecordNothing)
{
    RefusingPasteboard refusing;
    // Shares the fixture's monitor and scheduler, so anything a refused write recorded or
    // scheduled would show in the checks at the end.
    ClipboardActions refused(refusing, trust, scheduler);
    refused.setMonitor(monitor.get());
    const int64_t own = monitor->ownChangeCount();
    const ClipItem clip = capturedClip({{0, PasteboardTypes::plainText, "text"}});
    EXPECT_FALSE(refused.restore(clip, true));
    EXPECT_FALSE(refused.restore(clip, false));
    EXPECT_FALSE(refused.copyRecognizedText(QStringLiteral("text")));
    EXPECT_FALSE(refused.copyEditedText(QStringLiteral("text")));
    // Asks for a clearing after 30 seconds, yet no job may be waiting afterwards: there is no
    // value on the clipboard to clear.
    EXPECT_FALSE(refused.copySensitiveText(QStringLiteral("text"), 30));
    EXPECT_EQ(monitor->ownChangeCount(), own);
    EXPECT_EQ(scheduler.pendingOnceCount(), 0u);
}

// One delay given to copySensitiveText and the moments at which its effect is looked at.
struct ClearCase
{
    const char* name;
    // In seconds. The cases pin down that 1 and 3 are raised to 5, and that zero or a negative
    // delay means no clearing.
    int64_t clearAfter;
    double stillThereAt; // seconds after the copy; negative: not checked
    double clearedAt;    // seconds after the copy; negative: never cleared (checked at 700 s)
};

class SensitiveClearTest : public ClipboardActionsTest, public ::testing::WithParamInterface<ClearCase>
{
};

TEST_P(SensitiveClearTest, ClearsAfterTheDelayWhileTheClipboardStillHoldsTheValue)
{
    const ClearCase& c = GetParam();
    ASSERT_TRUE(actions.copySensitiveText(QStringLiteral("pa55word"), c.clearAfter));
    if (c.stillThereAt >= 0) {
        scheduler.advance(c.stillThereAt);
        EXPECT_EQ(pasteboard.ownedPlainText(), "pa55word");
    }
    if (c.clearedAt < 0) {
        // Goes past 600, the longest delay among the cases, before concluding that no clearing
        // comes.
        scheduler.advance(700);
        EXPECT_EQ(pasteboard.ownedPlainText(), "pa55word");
        return;
    }
    // advance() takes a step, not a point in time, so what has already passed is subtracted: for
    // "thirty" 29.9 seconds are gone and 0.1 remain. The max() turns the negative "not checked"
    // mark into no time passed.
    scheduler.advance(c.clearedAt - std::max(0.0, c.stillThereAt));
    EXPECT_TRUE(pasteboard.formats().empty());
    // Clearing changes the clipboard too, so it has to be recorded as our own change like a write.
    EXPECT_EQ(monitor->ownChangeCount(), pasteboard.changeCount());
    EXPECT_EQ(monitor->lastChangeCount(), pasteboard.changeCount());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SensitiveClearTest,
    ::testing::Values(ClearCase{"threeBecomesFive", 3, 4.9, 5}, ClearCase{"oneBecomesFive", 1, 4.9, 5},
                      ClearCase{"thirty", 30, 29.9, 30}, ClearCase{"sixHundred", 600, 599.5, 600},
                      ClearCase{"zeroNever", 0, -1, -1}, ClearCase{"negativeNever", -4, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipboardActionsTest, ALaterCopyKeepsTheDelayedClearingAway)
{
    // The user copies the same text elsewhere: another change, so it stays.
    ASSERT_TRUE(actions.copySensitiveText(QStringLiteral("pa55word"), 5));
    copyText("pa55word");
    scheduler.advance(6);
    EXPECT_FALSE(pasteboard.formats().empty());

    // A second value of ours: the first job finds another count, the second clears its own value.
    ASSERT_TRUE(actions.copySensitiveText(QStringLiteral("first"), 10));
    scheduler.advance(5);
    ASSERT_TRUE(actions.copySensitiveText(QStringLiteral("second"), 10));
    // Counted from the first copy, this is 10.5 seconds: past the first value's end at 10, before
    // the second's at 15. The next step reaches 15.5.
    scheduler.advance(5.5);
    EXPECT_EQ(pasteboard.ownedPlainText(), "second");
    scheduler.advance(5);
    EXPECT_TRUE(pasteboard.formats().empty());
}

TEST_F(ClipboardActionsTest, ACopiedSecretIsKeptOnlyUntilItsClearingRunsOrIsMadeMoot)
{
    struct Case
    {
        const char* name;
        // Returns void because ASSERT_TRUE needs that. A failure in it leaves only the lambda, and
        // the checks after the call still run.
        std::function<void()> then;
    };
    // A copy made elsewhere does not end the wait by itself, so that case also advances to the
    // clearing, while our own writes drop the job at once.
    const std::vector<Case> cases = {
        {"the clearing ran", [&] { scheduler.advance(600); }},
        {"copied over elsewhere, found at the clearing", [&] {
             copyText("other");
             scheduler.advance(600);
         }},
        {"our next write", [&] { ASSERT_TRUE(actions.copyEditedText(QStringLiteral("edited"))); }},
        {"our next secret, kept without clearing", [&] { ASSERT_TRUE(actions.copySensitiveText(QStringLiteral("next"), 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(actions.copySensitiveText(QString::fromUtf8("pa55word"), 600));
        EXPECT_TRUE(actions.hasPendingClear());
        // Exactly one, also in later rounds, which shows that the earlier cases left no job
        // behind.
        EXPECT_EQ(scheduler.pendingOnceCount(), 1u);
        c.then();
        // Nothing holds the password any more: not this object, not a job waiting up to 600 s.
        EXPECT_FALSE(actions.hasPendingClear());
        EXPECT_EQ(scheduler.pendingOnceCount(), 0u);
    }
}

TEST_F(ClipboardActionsTest, DelayedClearingAfterTheMonitorIsGoneStillClears)
{
    ASSERT_TRUE(actions.copySensitiveText(QStringLiteral("pa55word"), 5));
    // `actions` was given a plain pointer to the monitor, so it has to notice the destruction; the
    // clearing that is still due must then do without a monitor.
    monitor.reset();
    EXPECT_EQ(actions.monitor(), nullptr);
    scheduler.advance(5);
    EXPECT_TRUE(pasteboard.formats().empty());
}

TEST_F(ClipboardActionsTest, AccessibilityIsPublishedOnlyWhenItChanges)
{
    std::vector<bool> changes;
    // A lambda connected without a context object runs inside the emit, so `changes` is up to date
    // as soon as refreshAccessibility() returns.
    QObject::connect(&actions, &ClipboardActions::accessibilityGrantedChanged,
                     [&](bool granted) { changes.push_back(granted); });
    EXPECT_TRUE(actions.accessibilityGranted());
    EXPECT_TRUE(actions.refreshAccessibility());
    EXPECT_TRUE(changes.empty());
    trust.setTrusted(false);
    EXPECT_FALSE(actions.refreshAccessibility());
    // The second refresh finds the same answer and must stay silent, which is why `changes` holds
    // a single entry below.
    EXPECT_FALSE(actions.refreshAccessibility());
    EXPECT_EQ(changes, std::vector<bool>{false});
    EXPECT_FALSE(actions.accessibilityGranted());
}

} // namespace
