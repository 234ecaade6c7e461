/*
 * Exercises the in-memory pasteboard through its change count, its reads and its writes. Reads
 * answer through a callback tied to a receiver object, so the tests run the Qt event loop by hand
 * to see when the answer arrives, and whether it does.
 */
#include "Clipboard/MemoryPasteboard.h"
#include "Clipboard/PasteboardTypeMap.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace tambrel;

namespace {

// QCoreApplication keeps references to these, so they must live as long as it does.
int argc = 1;
char name[] = "MemoryPasteboardTest";
char* argv[] = {name, nullptr};

// Qt allows one application object per process; the local static creates it on the first call and
// shares it afterwards.
QCoreApplication& application()
{
    static QCoreApplication app(argc, argv);
    return app;
}

const PasteboardReadRequest textRequest{{PasteboardTypes::plainText}};

} // namespace

TEST(MemoryPasteboardTest, DeliversReadsLaterAndOnlyToLiveReceivers)
{
    application();
    MemoryPasteboard pasteboard;
    pasteboard.copyFromOutside({{{{PasteboardTypes::plainText, "hello"}}}});
    EXPECT_EQ(pasteboard.changeCount(), 1);

    std::optional<PasteboardContents> received;
    QObject receiver;
    pasteboard.read(textRequest, &receiver, [&](PasteboardContents c) { received = std::move(c); });
    EXPECT_FALSE(received) << "delivered before read() returned";
    QCoreApplication::processEvents();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->changeCount, 1);
    const std::vector<ClipRepresentation> expected = {{0, PasteboardTypes::plainText, "hello"}};
    EXPECT_EQ(received->representations, expected);

    bool called = false;
    auto gone = std::make_unique<QObject>();
    pasteboard.read(textRequest, gone.get(), [&](PasteboardContents) { called = true; });
    // The receiver dies after the read was asked for but before events run, so the pending answer
    // must be dropped.
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(MemoryPasteboardTest, StalledOwnerEndsIncomplete)
{
    application();
    MemoryPasteboard pasteboard;
    pasteboard.copyFromOutside({{{{PasteboardTypes::plainText, "hello"}}}});
    pasteboard.setStalled(true);
    std::optional<PasteboardContents> received;
    QObject receiver;
    pasteboard.read(textRequest, &receiver, [&](PasteboardContents c) { received = std::move(c); });
    QCoreApplication::processEvents();
    EXPECT_FALSE(received);
    // Ending the stall delivers the waiting read at once, as no events are processed before the
    // check; it comes without data.
    pasteboard.setStalled(false);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->status, PasteboardContents::Status::incomplete);
    EXPECT_TRUE(received->representations.empty());
}

TEST(MemoryPasteboardTest, OwnWritesAndClearing)
{
    MemoryPasteboard pasteboard;
    std::vector<bool> accepted;
    const auto count = pasteboard.write({{{{PasteboardTypes::plainText, "pw"}}}}, PasteboardWriteOptions{true}, &accepted);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, pasteboard.changeCount());
    EXPECT_EQ(pasteboard.ownedPlainText(), QStringLiteral("pw"));
    EXPECT_EQ(pasteboard.formats().at("x-kde-passwordManagerHint"), "secret");

    EXPECT_FALSE(pasteboard.write({{{{QStringLiteral("com.example.unknown"), "x"}}}}, {}));
    EXPECT_EQ(pasteboard.changeCount(), *count) << "a refused write changes nothing";

    // The identical text shows that ownership follows who wrote last, not what the content is.
    pasteboard.copyFromOutside({{{{PasteboardTypes::plainText, "pw"}}}});
    EXPECT_EQ(pasteboard.ownedPlainText(), std::nullopt) << "same text, but no longer ours";
    // Two steps above the first write: one for the outside copy and one for clearing. The refused
    // write added none.
    EXPECT_EQ(pasteboard.clear(), *count + 2);
    EXPECT_TRUE(pasteboard.formats().empty());
}
