#include "Clipboard/X11Pasteboard.h"

#include "Clipboard/PasteboardTypeMap.h"
#include "TestSupport/PlatformTestPrinters.h"
#include "TestSupport/ScriptedClipboardOwner.h"
#include "TestSupport/XTestEnvironment.h"
#include "X11/XcbConnection.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <thread>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

const std::vector<QString> captureTypes = {PasteboardTypes::plainText, PasteboardTypes::url,  PasteboardTypes::rtf,
                                           PasteboardTypes::html,      PasteboardTypes::png,  PasteboardTypes::tiff,
                                           PasteboardTypes::fileUrl};

struct X11PasteboardTest : ::testing::Test
{
    void SetUp() override
    {
        pasteboard = X11Pasteboard::create(X11SelectionReader::Timeouts{std::chrono::milliseconds(1500),
                                                                        std::chrono::milliseconds(8000)});
        ASSERT_TRUE(pasteboard);
    }

    // Reads the clipboard and waits for the answer.
    PasteboardContents readNow(PasteboardReadRequest request = {captureTypes})
    {
        std::optional<PasteboardContents> result;
        pasteboard->read(request, &receiver, [&](PasteboardContents contents) { result = std::move(contents); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
        return result.value_or(PasteboardContents{});
    }

    // Starts a read; `result` gets its answer.
    void startRead(std::optional<PasteboardContents>& result)
    {
        pasteboard->read({captureTypes}, &receiver,
                         [&result](PasteboardContents contents) { result = std::move(contents); });
    }

    // Reads while `owner` answers whatever it is asked with `text`; `errors` gets the X errors its
    // answers met.
    PasteboardContents readServedBy(ScriptedClipboardOwner& owner, const QByteArray& text, std::string& errors)
    {
        std::optional<PasteboardContents> result;
        startRead(result);
        EXPECT_TRUE(waitUntil(
            [&] {
                if (const auto request = owner.pollRequest())
                    errors += owner.answer(*request, text);
                return result.has_value();
            },
            std::chrono::seconds(20)));
        return result.value_or(PasteboardContents{});
    }

    // Makes `owner` the clipboard's owner and waits until the pasteboard heard of it.
    void takeWith(ScriptedClipboardOwner& owner)
    {
        const int64_t before = pasteboard->changeCount();
        ASSERT_TRUE(owner.take());
        ASSERT_TRUE(waitUntil([&] { return pasteboard->changeCount() != before; }));
        settle();
    }

    // Makes `owner` the clipboard's owner and starts a read (`result` gets its answer); the owner
    // answers the request for its formats and returns the request for its text, unanswered.
    std::optional<ScriptedClipboardOwner::Request> readUpToText(ScriptedClipboardOwner& owner,
                                                                std::optional<PasteboardContents>& result)
    {
        takeWith(owner);
        startRead(result);
        const auto formats = owner.nextRequest();
        if (!formats)
            return std::nullopt;
        EXPECT_EQ(owner.answer(*formats, {}), "");
        return owner.nextRequest();
    }

    // Whether `window` exists, asked over a connection of the test's own.
    bool windowExists(xcb_window_t window)
    {
        xcb_connection_t* c = probe->get();
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        free(reply);
        return reply != nullptr;
    }

    // How many windows stand on the root window (the reader's requestor windows among them).
    int topLevelWindows()
    {
        xcb_connection_t* c = probe->get();
        xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, probe->root()), nullptr);
        const int count = reply ? xcb_query_tree_children_length(reply) : -1;
        free(reply);
        return count;
    }

    bool hasOwner()
    {
        xcb_connection_t* c = probe->get();
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, probe->atom("CLIPBOARD")), nullptr);
        const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
        free(reply);
        return owned;
    }

    // Waits until the pasteboard has heard of every change so far: a read abandons itself when the
    // clipboard changes under it, and the news of the new owner may still be on its way when the
    // probe already sees that owner.
    void settle()
    {
        for (int64_t seen = pasteboard->changeCount();; seen = pasteboard->changeCount()) {
            if (!waitUntil([&] { return pasteboard->changeCount() != seen; }, std::chrono::milliseconds(300)))
                return;
        }
    }

    // Another application copies `data` as `target` and keeps serving it until stopped.
    std::unique_ptr<BackgroundProgram> copyElsewhere(const QByteArray& data, const QString& target)
    {
        const int64_t before = pasteboard->changeCount();
        auto owner = std::make_unique<BackgroundProgram>(
            QStringLiteral("xclip"),
            QStringList{QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                        QStringLiteral("-t"), target, QStringLiteral("-i")},
            data);
        // The count may also move because an earlier owner went away; only an owner that holds
        // the clipboard after a change is the new one.
        EXPECT_TRUE(waitUntil([&] { return pasteboard->changeCount() != before && hasOwner(); }))
            << "the copy never reached the clipboard";
        settle();
        return owner;
    }

    QByteArray pasteElsewhere(const QString& target)
    {
        bool ok = false;
        const QByteArray output = runProgram(
            QStringLiteral("xclip"),
            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), target},
            &ok);
        EXPECT_TRUE(ok) << "xclip could not read " << target.toStdString();
        return output;
    }

    QObject receiver;
    std::unique_ptr<X11Pasteboard> pasteboard;
    std::unique_ptr<XcbConnection> probe = XcbConnection::open();
};

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(12345);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    data.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    return data;
}

} // namespace

TEST_F(X11PasteboardTest, ReadsCopiesOfOtherApplications)
{
    struct Case
    {
        const char* name;
        QByteArray data;
        QString target;
        std::vector<ClipRepresentation> expected;
    };
    const std::vector<Case> cases = {
        {"text", "Grüße, world", QStringLiteral("UTF8_STRING"),
         {{0, PasteboardTypes::plainText, "Grüße, world"}}},
        {"two files", "file:///tmp/report.pdf\r\nfile:///tmp/photo%201.jpg\r\n", QStringLiteral("text/uri-list"),
         {{0, PasteboardTypes::fileUrl, "file:///tmp/report.pdf"}, {1, PasteboardTypes::fileUrl, "file:///tmp/photo%201.jpg"}}},
        {"HTML", "<p>hi</p>", QStringLiteral("text/html"), {{0, PasteboardTypes::html, "<p>hi</p>"}}},
    };
    for (const Case& c : cases) {
        auto owner = copyElsewhere(c.data, c.target);
        const PasteboardContents contents = readNow();
        EXPECT_EQ(contents.status, PasteboardContents::Status::complete) << c.name;
        EXPECT_EQ(contents.representations, c.expected) << c.name;
        EXPECT_TRUE(contents.markerTypes.empty()) << c.name;
    }
}

TEST_F(X11PasteboardTest, EachChangeIsReadAsItHappensEvenWhenTheNextCopyFollowsMidRead)
{
    std::vector<PasteboardContents> read;
    ASSERT_TRUE(pasteboard->readEachChange({captureTypes}, [&] {
        for (PasteboardContents& contents : pasteboard->takeChangesRead())
            read.push_back(std::move(contents));
    }));
    // The first copy is replaced by a second one while its text is asked for: what it answers
    // was asked of it while it held the clipboard, so it counts. The second is read in its turn.
    ScriptedClipboardOwner first;
    ScriptedClipboardOwner second;
    ASSERT_TRUE(first.take());
    const auto firstFormats = first.nextRequest();
    ASSERT_TRUE(firstFormats);
    EXPECT_EQ(first.answer(*firstFormats, {}), "");
    const auto firstText = first.nextRequest();
    ASSERT_TRUE(firstText);
    ASSERT_TRUE(second.take());
    EXPECT_EQ(first.answer(*firstText, "first copy"), "");
    // What was read is handed over at once, while the second is still asked.
    EXPECT_TRUE(waitUntil([&] { return read.size() == 1; }));
    for (int asked = 0; asked < 2; ++asked) { // its formats, then its text
        const auto request = second.nextRequest();
        ASSERT_TRUE(request) << asked;
        EXPECT_EQ(second.answer(*request, "second copy"), "");
    }
    // Our own write is reported as ours, not read.
    ASSERT_TRUE(pasteboard->write({PasteboardItem{{{PasteboardTypes::plainText, "ours"}}}}, {}));
    ASSERT_TRUE(waitUntil([&] { return read.size() >= 3; }));
    ASSERT_EQ(read.size(), 3u);
    const QByteArray texts[] = {"first copy", "second copy"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(read[i].status, PasteboardContents::Status::complete) << i;
        EXPECT_EQ(read[i].representations,
                  (std::vector<ClipRepresentation>{{0, PasteboardTypes::plainText, texts[i]}}));
        EXPECT_FALSE(read[i].ownContents) << i;
    }
    EXPECT_TRUE(read[2].ownContents);
    EXPECT_TRUE(read[2].representations.empty());
    // Each knows when its owner took the clipboard, in the order the copies were made.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(read[i].ownerSince) << i;
    EXPECT_LE(*read[0].ownerSince, *read[1].ownerSince);
    EXPECT_LE(*read[1].ownerSince, *read[2].ownerSince);
}

TEST_F(X11PasteboardTest, AnOwnerThatQuitsWithoutAnsweringIsNotWaitedForNorHeldAgainstTheNext)
{
    std::vector<PasteboardContents> read;
    ASSERT_TRUE(pasteboard->readEachChange({captureTypes}, [&] {
        for (PasteboardContents& contents : pasteboard->takeChangesRead())
            read.push_back(std::move(contents));
    }));
    // Three programs in turn take the clipboard and quit while they are asked for their formats.
    // The server hands the window ids of a program that quit to the next one, so the three and
    // the fourth below share one.
    for (int quitter = 0; quitter < 3; ++quitter) {
        ScriptedClipboardOwner owner;
        ASSERT_TRUE(owner.take());
        ASSERT_TRUE(owner.nextRequest()) << quitter;
    }
    ScriptedClipboardOwner last;
    ASSERT_TRUE(last.take());
    for (int asked = 0; asked < 2; ++asked) { // its formats, then its text
        const auto request = last.nextRequest();
        ASSERT_TRUE(request) << asked;
        EXPECT_EQ(last.answer(*request, "last copy"), "");
    }
    ASSERT_TRUE(waitUntil([&] { return !read.empty(); }));
    (void)waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // Nothing of the three, and the fourth whole.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].status, PasteboardContents::Status::complete);
    EXPECT_EQ(read[0].representations,
              (std::vector<ClipRepresentation>{{0, PasteboardTypes::plainText, "last copy"}}));
}

TEST_F(X11PasteboardTest, ACopyWhoseProgramQuitsBetweenTwoAnswersIsNotMixedWithTheNextGivenItsWindowId)
{
    std::vector<PasteboardContents> read;
    ASSERT_TRUE(pasteboard->readEachChange({captureTypes}, [&] {
        for (PasteboardContents& contents : pasteboard->takeChangesRead())
            read.push_back(std::move(contents));
    }));
    // The first copy also offers thousands of formats nobody knows, whose names the reader looks
    // up one by one before it asks for the text: time enough for its program to quit and for the
    // next to take the clipboard from a window with the same id (the server hands the ids of a
    // program that quit to the next one).
    std::vector<xcb_atom_t> unknown;
    for (int i = 0; i < 3000; ++i)
        unknown.push_back(probe->atom(QByteArray("TAMBREL_TEST_UNKNOWN_FORMAT_") + QByteArray::number(i)));
    xcb_window_t firstWindow = XCB_WINDOW_NONE;
    {
        ScriptedClipboardOwner first;
        first.offerAlso(unknown);
        ASSERT_TRUE(first.take());
        firstWindow = first.window();
        const auto formats = first.nextRequest();
        ASSERT_TRUE(formats);
        EXPECT_EQ(first.answer(*formats, {}), "");
    }
    ASSERT_TRUE(waitUntil([&] { return !windowExists(firstWindow); }));
    ScriptedClipboardOwner second;
    ASSERT_EQ(second.window(), firstWindow);
    ASSERT_TRUE(second.take());
    for (int asked = 0; asked < 3; ++asked) { // the first's text, perhaps; then its formats and text
        const auto request = second.nextRequest(asked < 2 ? std::chrono::seconds(10) : std::chrono::seconds(1));
        if (!request)
            break;
        EXPECT_EQ(second.answer(*request, "second copy"), "");
    }
    ASSERT_TRUE(waitUntil([&] { return !read.empty(); }));
    (void)waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // The text the second program gave is its copy alone, once.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].status, PasteboardContents::Status::complete);
    EXPECT_EQ(read[0].representations,
              (std::vector<ClipRepresentation>{{0, PasteboardTypes::plainText, "second copy"}}));
}

TEST_F(X11PasteboardTest, WaitingForTheNextCopyTakesNoProcessorTime)
{
    ASSERT_TRUE(pasteboard->readEachChange({captureTypes}, [] {}));
    // Nothing changes while this thread sleeps: the processor time the process takes meanwhile is
    // the reader's, which has nothing to do but wait for the server's word.
    const auto processorTime = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    const auto before = processorTime();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(processorTime() - before, std::chrono::milliseconds(250));
}

TEST_F(X11PasteboardTest, LargeImagesArriveIncrementallyWithinTheLimits)
{
    const QByteArray image = randomBytes(9 * 1024 * 1024);
    auto owner = copyElsewhere(image, QStringLiteral("image/png"));

    // Over the 8 MiB per representation: left out, without reading it all.
    PasteboardContents contents = readNow();
    EXPECT_EQ(contents.status, PasteboardContents::Status::empty);
    EXPECT_TRUE(contents.representations.empty());

    // With room for it, the incremental transfer delivers it whole.
    contents = readNow(PasteboardReadRequest{captureTypes, 10 * 1024 * 1024, 16 * 1024 * 1024});
    ASSERT_EQ(contents.representations.size(), 1u);
    EXPECT_EQ(contents.representations[0].typeIdentifier, PasteboardTypes::png);
    EXPECT_TRUE(contents.representations[0].data == image) << "the image arrived damaged";

    // Over the total for the change: nothing at all.
    contents = readNow(PasteboardReadRequest{captureTypes, 10 * 1024 * 1024, 9 * 1024 * 1024 - 1});
    EXPECT_EQ(contents.status, PasteboardContents::Status::overTotalLimit);

    // And the other way: our own large write reaches another application intact.
    owner->stop();
    ASSERT_TRUE(pasteboard->write({{{{PasteboardTypes::png, image}}}}, {}));
    EXPECT_TRUE(pasteElsewhere(QStringLiteral("image/png")) == image);
}

TEST_F(X11PasteboardTest, UrlsOfferedInSeveralFormatsCountOnceTowardTheTotalLimit)
{
    // One long file URL, offered (by our own write) both as a URI list and as the file manager's
    // list: the same URL data fetched twice counts once toward the limit of the change.
    const QByteArray url = "file:///tmp/" + QByteArray(256 * 1024, 'a');
    ASSERT_TRUE(pasteboard->write({{{{PasteboardTypes::fileUrl, url}}}}, {}));
    const std::vector<QString> urlTypes = {PasteboardTypes::url, PasteboardTypes::fileUrl};
    const int64_t limit = url.size() + url.size() / 2;
    const PasteboardContents contents = readNow(PasteboardReadRequest{urlTypes, limit, limit});
    EXPECT_EQ(contents.status, PasteboardContents::Status::complete);
    const std::vector<ClipRepresentation> expected = {{0, PasteboardTypes::fileUrl, url}};
    EXPECT_EQ(contents.representations, expected);
}

TEST_F(X11PasteboardTest, OwnWritesAreCountedOnceAndServedToOthers)
{
    auto owner = copyElsewhere("before", QStringLiteral("UTF8_STRING"));
    const std::vector<PasteboardItem> files = {{{{PasteboardTypes::fileUrl, "file:///tmp/a.txt"}}},
                                               {{{PasteboardTypes::fileUrl, "file:///tmp/b.txt"}}}};
    const std::optional<int64_t> written = pasteboard->write(files, {});
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, pasteboard->changeCount());
    // Another application reading our contents means the server's notice of our own ownership has
    // been handled too; it must not count as a further change.
    EXPECT_EQ(pasteElsewhere(QStringLiteral("text/uri-list")), "file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n");
    EXPECT_EQ(pasteElsewhere(QStringLiteral("x-special/gnome-copied-files")), "copy\nfile:///tmp/a.txt\nfile:///tmp/b.txt");
    EXPECT_EQ(pasteboard->changeCount(), *written);
    EXPECT_FALSE(owner->running()) << "the previous owner keeps running after losing the clipboard";

    // Reading our own contents goes through the server like any other read. (Qt offers a URI
    // list as text as well.)
    const std::vector<ClipRepresentation> expected = {{0, PasteboardTypes::fileUrl, "file:///tmp/a.txt"},
                                                      {1, PasteboardTypes::fileUrl, "file:///tmp/b.txt"}};
    std::vector<ClipRepresentation> fileReps;
    for (const ClipRepresentation& r : readNow().representations) {
        if (r.typeIdentifier == PasteboardTypes::fileUrl)
            fileReps.push_back(r);
    }
    EXPECT_EQ(fileReps, expected);

    // A copy elsewhere moves the count again.
    auto next = copyElsewhere("after", QStringLiteral("UTF8_STRING"));
    EXPECT_GT(pasteboard->changeCount(), *written);
    EXPECT_EQ(pasteboard->ownedPlainText(), std::nullopt);
}

TEST_F(X11PasteboardTest, SecretsCarryThePasswordManagerHint)
{
    ASSERT_TRUE(pasteboard->write({{{{PasteboardTypes::plainText, "correct horse"}}}}, PasteboardWriteOptions{true}));
    EXPECT_EQ(pasteElsewhere(QStringLiteral("x-kde-passwordManagerHint")), "secret");
    EXPECT_TRUE(pasteElsewhere(QStringLiteral("TARGETS")).contains("x-kde-passwordManagerHint"));
    EXPECT_EQ(pasteElsewhere(QStringLiteral("UTF8_STRING")), "correct horse");
    EXPECT_EQ(pasteboard->ownedPlainText(), QStringLiteral("correct horse"));
    const PasteboardContents contents = readNow();
    EXPECT_EQ(contents.markerTypes, std::vector<QString>{PasteboardTypes::concealedMarker});

    // An ordinary write carries no hint.
    ASSERT_TRUE(pasteboard->write({{{{PasteboardTypes::plainText, "plain"}}}}, {}));
    EXPECT_FALSE(pasteElsewhere(QStringLiteral("TARGETS")).contains("x-kde-passwordManagerHint"));

    // Clearing gives the clipboard up.
    const int64_t before = pasteboard->changeCount();
    EXPECT_GT(pasteboard->clear().value_or(before), before);
    EXPECT_EQ(pasteboard->ownedPlainText(), std::nullopt);
    settle();
    EXPECT_EQ(readNow().status, PasteboardContents::Status::empty);
}

TEST_F(X11PasteboardTest, ClearingEmptiesAClipboardThatAnotherApplicationOwns)
{
    auto owner = copyElsewhere("someone else's", QStringLiteral("UTF8_STRING"));
    const int64_t before = pasteboard->changeCount();
    const std::optional<int64_t> cleared = pasteboard->clear();
    ASSERT_TRUE(cleared) << "the clipboard could not be taken";
    EXPECT_GT(*cleared, before);
    EXPECT_EQ(*cleared, pasteboard->changeCount());

    // Nothing is offered to us or to anyone else, and the other application has let go.
    const PasteboardContents contents = readNow();
    EXPECT_EQ(contents.status, PasteboardContents::Status::empty);
    EXPECT_TRUE(contents.representations.empty());
    bool pasted = false;
    const QByteArray text = runProgram(QStringLiteral("xclip"),
                                       {QStringLiteral("-o"), QStringLiteral("-selection"),
                                        QStringLiteral("clipboard"), QStringLiteral("-t"), QStringLiteral("UTF8_STRING")},
                                       &pasted);
    EXPECT_FALSE(pasted && !text.isEmpty()) << "another application still pastes " << text.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !owner->running(); })) << "the other application still owns it";
    EXPECT_EQ(pasteboard->ownedPlainText(), std::nullopt);
    EXPECT_EQ(pasteboard->changeCount(), *cleared) << "taking the clipboard counts as one change";
}

TEST_F(X11PasteboardTest, OwnerExitingLeavesAnEmptyClipboard)
{
    auto owner = copyElsewhere("short-lived", QStringLiteral("UTF8_STRING"));
    EXPECT_EQ(readNow().representations.size(), 1u);
    const int64_t before = pasteboard->changeCount();
    owner->stop();
    EXPECT_TRUE(waitUntil([&] { return pasteboard->changeCount() != before; }));
    const PasteboardContents contents = readNow();
    EXPECT_EQ(contents.status, PasteboardContents::Status::empty);
    EXPECT_TRUE(contents.representations.empty());
}

TEST_F(X11PasteboardTest, StalledOwnerDoesNotHoldUpTheApplication)
{
    // An owner that takes the clipboard and never answers.
    auto stalled = XcbConnection::open();
    ASSERT_TRUE(stalled);
    const xcb_window_t window = xcb_generate_id(stalled->get());
    xcb_create_window(stalled->get(), XCB_COPY_FROM_PARENT, window, stalled->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const int64_t before = pasteboard->changeCount();
    xcb_set_selection_owner(stalled->get(), window, stalled->atom("CLIPBOARD"), XCB_CURRENT_TIME);
    xcb_flush(stalled->get());
    ASSERT_TRUE(waitUntil([&] { return pasteboard->changeCount() != before; }));

    std::optional<PasteboardContents> result;
    int turns = 0;
    pasteboard->read({captureTypes}, &receiver, [&](PasteboardContents contents) { result = std::move(contents); });
    // The event loop keeps turning while the read waits for the owner.
    ASSERT_TRUE(waitUntil([&] {
        ++turns;
        return result.has_value();
    }));
    EXPECT_GT(turns, 20);
    EXPECT_EQ(result->status, PasteboardContents::Status::incomplete);
    EXPECT_TRUE(result->representations.empty());

    // Once the stalled owner is gone, reads work again.
    stalled.reset();
    auto owner = copyElsewhere("fine", QStringLiteral("UTF8_STRING"));
    const std::vector<ClipRepresentation> expected = {{0, PasteboardTypes::plainText, "fine"}};
    EXPECT_EQ(readNow().representations, expected);
}

TEST_F(X11PasteboardTest, AnswersToAReadGivenUpOnLandHarmlesslyAndTheNextReadIsWhole)
{
    // The owner answers the request for its text only after the read gave up on it. Its answer
    // must still reach a window: an owner whose write fails gets an X error, which some (xclip)
    // die of, and the copy with them.
    struct Case
    {
        const char* name;
        // Makes the read give up while the owner holds the request; what it returns lives until
        // the case ends.
        std::function<std::unique_ptr<BackgroundProgram>()> giveUp;
        QByteArray nextContents;
    };
    const std::vector<Case> cases = {
        {"the owner took longer than the reader waits", [] { return nullptr; }, "current"},
        {"another application copied meanwhile",
         [this] { return copyElsewhere("copied meanwhile", QStringLiteral("UTF8_STRING")); }, "copied meanwhile"},
    };
    for (const Case& c : cases) {
        ScriptedClipboardOwner owner;
        std::optional<PasteboardContents> givenUp;
        const auto text = readUpToText(owner, givenUp);
        ASSERT_TRUE(text) << c.name;
        const std::unique_ptr<BackgroundProgram> other = c.giveUp();
        ASSERT_TRUE(waitUntil([&] { return givenUp.has_value(); }, std::chrono::seconds(20))) << c.name;
        EXPECT_EQ(givenUp->status, PasteboardContents::Status::incomplete) << c.name;

        EXPECT_EQ(owner.answer(*text, "too late"), "") << c.name << ": the late answer failed";

        // Nothing of the late answer mixes into the next reads, and its window does not stay.
        const std::vector<ClipRepresentation> expected = {{0, PasteboardTypes::plainText, c.nextContents}};
        for (int read = 0; read < 2; ++read) {
            std::string errors;
            EXPECT_EQ(readServedBy(owner, "current", errors).representations, expected) << c.name;
            EXPECT_EQ(errors, "") << c.name;
        }
        EXPECT_FALSE(owner.windowExists(text->requestor)) << c.name << ": the answered window is kept";
    }
}

TEST_F(X11PasteboardTest, AnIncrementalTransferGivenUpOnIsTakenToItsEndBeforeItsOwnerIsAskedAgain)
{
    // Owners such as xclip serve one requestor at a time: while an incremental transfer of theirs
    // runs they drop every other request, and one left hanging would leave every later read of
    // theirs unanswered.
    const QByteArray chunk(4096, 'a');
    struct Case
    {
        const char* name;
        bool stallsMidway; // else the owner copies anew (keeping its window) before it answers
    };
    for (const Case c : {Case{"the owner stalls midway, then goes on", true},
                         Case{"the owner copies anew before it answers", false}}) {
        ScriptedClipboardOwner owner;
        std::optional<PasteboardContents> givenUp;
        const auto text = readUpToText(owner, givenUp);
        ASSERT_TRUE(text) << c.name;
        std::vector<QByteArray> chunksLeft;
        if (c.stallsMidway) {
            EXPECT_EQ(owner.announceIncremental(*text, 3 * chunk.size()), "") << c.name;
            ASSERT_TRUE(owner.waitUntilTaken(*text)) << c.name;
            EXPECT_EQ(owner.sendChunk(*text, chunk), "") << c.name;
            ASSERT_TRUE(owner.waitUntilTaken(*text)) << c.name;
            ASSERT_TRUE(waitUntil([&] { return givenUp.has_value(); }, std::chrono::seconds(20))) << c.name;
            EXPECT_EQ(owner.sendChunk(*text, chunk), "") << c.name << ": a chunk after the read gave up failed";
            chunksLeft = {chunk, {}};
        } else {
            // The read hears of the change and gives up; the owner answers the old request.
            ASSERT_TRUE(owner.take()) << c.name;
            ASSERT_TRUE(waitUntil([&] { return givenUp.has_value(); }, std::chrono::seconds(20))) << c.name;
            EXPECT_EQ(owner.announceIncremental(*text, 3 * chunk.size()), "") << c.name;
            chunksLeft = {chunk, chunk, chunk, {}};
        }
        EXPECT_EQ(givenUp->status, PasteboardContents::Status::incomplete) << c.name;

        // The next read: the old transfer ends first, then the owner answers.
        std::optional<PasteboardContents> next;
        startRead(next);
        for (const QByteArray& left : chunksLeft) {
            ASSERT_TRUE(owner.waitUntilTaken(*text)) << c.name << ": the rest of the old transfer is never taken";
            EXPECT_EQ(owner.sendChunk(*text, left), "") << c.name;
        }
        std::string errors;
        ASSERT_TRUE(waitUntil(
            [&] {
                if (const auto request = owner.pollRequest())
                    errors += owner.answer(*request, "current");
                return next.has_value();
            },
            std::chrono::seconds(20)))
            << c.name;
        const std::vector<ClipRepresentation> expected = {{0, PasteboardTypes::plainText, "current"}};
        EXPECT_EQ(owner.droppedRequests(), 0) << c.name << ": asked while the owner was still busy";
        EXPECT_EQ(next->representations, expected) << c.name;
        EXPECT_EQ(readServedBy(owner, "current", errors).representations, expected) << c.name;
        EXPECT_EQ(errors, "") << c.name;
        EXPECT_FALSE(owner.windowExists(text->requestor)) << c.name << ": the window of the ended transfer is kept";
    }
}

TEST_F(X11PasteboardTest, OwnersAnsweringLongAfterTheReadsGaveUpAreNeverHit)
{
    // Twelve programs copy one after another, 0.3 s apart, and each answers the read of its copy
    // only after the next one has taken the clipboard (it is stopped until then, as a busy program
    // would be). Every late answer must still find its window: xclip dies of the X error that a
    // window destroyed under it gives, and so would its copy.
    constexpr size_t kOwners = 12;
    const int windowsBefore = topLevelWindows();
    std::vector<std::unique_ptr<BackgroundProgram>> owners;
    // Lets every owner go on whatever happens, so that each can end.
    struct Resume
    {
        std::vector<std::unique_ptr<BackgroundProgram>>& owners;
        ~Resume()
        {
            for (const auto& owner : owners)
                ::kill(static_cast<pid_t>(owner->pid()), SIGCONT);
        }
    } resume{owners};
    std::array<std::optional<PasteboardContents>, kOwners> givenUp;
    for (size_t i = 0; i < kOwners; ++i) {
        owners.push_back(
            copyElsewhere("copy " + QByteArray::number(qulonglong(i)), QStringLiteral("UTF8_STRING")));
        ASSERT_TRUE(owners.back()->running()) << i;
        ASSERT_EQ(::kill(static_cast<pid_t>(owners.back()->pid()), SIGSTOP), 0) << i;
        startRead(givenUp[i]);
        // The read asks the owner and waits; the next copy makes it give up.
        (void)waitUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(waitUntil([&] { return givenUp.back().has_value(); }, std::chrono::seconds(20)));
    for (size_t i = 0; i < kOwners; ++i)
        EXPECT_EQ(givenUp[i].value_or(PasteboardContents{}).status, PasteboardContents::Status::incomplete)
            << i;

    // Each answers now, then hears that it lost the clipboard (the last one once the next copy is
    // made) and ends.
    for (const auto& owner : owners)
        ASSERT_EQ(::kill(static_cast<pid_t>(owner->pid()), SIGCONT), 0);
    (void)waitUntil([] { return false; }, std::chrono::milliseconds(300));
    auto current = copyElsewhere("current", QStringLiteral("UTF8_STRING"));
    for (size_t i = 0; i < kOwners; ++i) {
        ASSERT_TRUE(waitUntil([&] { return !owners[i]->running(); })) << i;
        EXPECT_EQ(owners[i]->exitStatus(), 0) << "owner " << i << " died of its late answer";
    }

    // The next reads are whole, and nothing is kept for owners that are done.
    const std::vector<ClipRepresentation> expected = {{0, PasteboardTypes::plainText, "current"}};
    EXPECT_EQ(readNow().representations, expected);
    current->stop();
    settle();
    EXPECT_EQ(readNow().status, PasteboardContents::Status::empty);
    EXPECT_EQ(topLevelWindows(), windowsBefore) << "windows are kept for owners that are gone";
}

TEST_F(X11PasteboardTest, AnOwnerThatLeavesRequestsUnansweredIsNotAskedAgainUntilItAnswersOrGoes)
{
    // Every request given up on keeps a window for its owner, which may still answer: an owner
    // that never answers is asked no more once it left three unanswered, so that it cannot make
    // the reader keep windows without end.
    auto owner = std::make_unique<ScriptedClipboardOwner>();
    takeWith(*owner);
    std::vector<ScriptedClipboardOwner::Request> unanswered;
    for (int read = 0; read < 6; ++read) {
        std::optional<PasteboardContents> result;
        startRead(result);
        ASSERT_TRUE(waitUntil(
            [&] {
                if (const auto request = owner->pollRequest())
                    unanswered.push_back(*request);
                return result.has_value();
            },
            std::chrono::seconds(20)))
            << read;
        EXPECT_EQ(result->status, PasteboardContents::Status::incomplete) << read;
    }
    ASSERT_EQ(unanswered.size(), 3u) << "an owner that left requests unanswered was asked again";
    for (const auto& request : unanswered)
        EXPECT_TRUE(windowExists(request.requestor)) << "a window was destroyed while its owner may answer";

    // One late answer lands, and the owner is asked again: the reads are whole.
    EXPECT_EQ(owner->answer(unanswered.front(), {}), "") << "the late answer failed";
    std::string errors;
    const std::vector<ClipRepresentation> expected = {{0, PasteboardTypes::plainText, "current"}};
    EXPECT_EQ(readServedBy(*owner, "current", errors).representations, expected);
    EXPECT_EQ(errors, "");
    EXPECT_FALSE(windowExists(unanswered.front().requestor)) << "the answered window is kept";

    // Once the owner is gone, nothing can answer the others: their windows go.
    owner.reset();
    settle();
    EXPECT_EQ(readNow().status, PasteboardContents::Status::empty);
    for (size_t i = 1; i < unanswered.size(); ++i)
        EXPECT_FALSE(windowExists(unanswered[i].requestor)) << "a window is kept for an owner that is gone";
}
