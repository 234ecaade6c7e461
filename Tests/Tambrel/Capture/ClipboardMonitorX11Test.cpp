#include "Capture/ClipboardMonitor.h"
#include "Clipboard/X11Pasteboard.h"
#include "TestSupport/CaptureTesting.h"
#include "TestSupport/DesktopTestMain.h"
#include "TestSupport/XTestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>

#include <gtest/gtest.h>

#include <thread>

// The capture path on a real X server, with real copies made by xclip: copies made while the main
// thread takes no event are all captured, in the order they were made.
using namespace tambrel;
using namespace tambrel::testing;
using namespace std::chrono_literals;

namespace {

struct ClipboardMonitorX11Test : ::testing::Test, ArchiveFixture
{
    ClipboardMonitorX11Test()
        : store(ArchiveProtectionMode::localFile, false, archive, steppingClock, sleeper),
          preferences(std::make_unique<InMemorySettingsDomain>())
    {
    }

    void SetUp() override
    {
        pasteboard = X11Pasteboard::create();
        ASSERT_TRUE(pasteboard);
        monitor = std::make_unique<ClipboardMonitor>(*pasteboard, workspace, store, preferences, scheduler,
                                                     steppingClock);
        // As the program does: every change the application hears of is looked at at once.
        QObject::connect(
            QGuiApplication::clipboard(), &QClipboard::changed, &receiver,
            [this](QClipboard::Mode mode) {
                if (mode == QClipboard::Clipboard)
                    monitor->tick();
            },
            Qt::QueuedConnection);
        monitor->start();
    }

    void TearDown() override
    {
        for (const std::unique_ptr<QProcess>& owner : owners) {
            owner->kill();
            owner->waitForFinished(2000);
        }
    }

    // Another program copies `text`: xclip, kept in the foreground, saying on standard error
    // which request it waits for.
    QProcess& copyWithXclip(const QByteArray& text)
    {
        auto xclip = std::make_unique<QProcess>();
        xclip->setReadChannel(QProcess::StandardError);
        xclip->start(QStringLiteral("xclip"), {QStringLiteral("-verbose"), QStringLiteral("-selection"),
                                               QStringLiteral("clipboard"), QStringLiteral("-i")});
        EXPECT_TRUE(xclip->waitForStarted());
        xclip->write(text);
        xclip->closeWriteChannel();
        owners.push_back(std::move(xclip));
        return *owners.back();
    }

    // Waits until `xclip` has handed its text over (it counts the requests for its contents, not
    // those for its formats), without letting the application take any event; false when that
    // does not happen in time.
    static bool textRead(QProcess& xclip)
    {
        const QByteArray waiting = "Waiting for selection request number 2";
        QByteArray said;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            xclip.waitForReadyRead(50);
            said += xclip.readAllStandardError();
            if (said.contains(waiting))
                return true;
        }
        return false;
    }

    // The stored clips' titles, newest first.
    std::string storedTitles() const
    {
        QStringList titles;
        for (const ClipItem& clip : store.items())
            titles.push_back(clip.title);
        return titles.join(QStringLiteral(" | ")).toStdString();
    }

    // Runs the event loop, with polls, until `count` clips are stored.
    bool waitForClips(size_t count)
    {
        return waitUntil([&] {
            scheduler.advance(ClipboardMonitor::pollInterval);
            monitor->waitForCaptureQueue();
            return store.items().size() >= count;
        });
    }

    SteppingClock steppingClock;
    ScriptedSleeper sleeper;
    ClipboardStore store;
    AppPreferences preferences;
    MemoryWorkspace workspace;
    ManualMainThreadScheduler scheduler;
    std::unique_ptr<X11Pasteboard> pasteboard;
    std::unique_ptr<ClipboardMonitor> monitor;
    QObject receiver;
    std::vector<std::unique_ptr<QProcess>> owners;
};

TEST_F(ClipboardMonitorX11Test, CopiesMadeWhileTheMainThreadIsBusyAreAllCapturedInTheOrderMade)
{
    // The main thread is held up (here: the test takes no event) while five copies are made, each
    // 20 ms after the one before was read. Each copy is replaced by the next one soon after, as
    // in a loop of xclip copies, so it has to be read while its owner still holds the clipboard.
    const QStringList made = {QStringLiteral("copy 1"), QStringLiteral("copy 2"), QStringLiteral("copy 3"),
                              QStringLiteral("copy 4"), QStringLiteral("copy 5")};
    for (const QString& text : made) {
        QProcess& xclip = copyWithXclip(text.toUtf8());
        EXPECT_TRUE(textRead(xclip)) << text.toStdString() << " was never read";
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(waitForClips(made.size()));
    (void)waitUntil([] { return false; }, 300ms); // nothing more arrives: each copy once
    EXPECT_EQ(storedTitles(), "copy 5 | copy 4 | copy 3 | copy 2 | copy 1");
}

TEST_F(ClipboardMonitorX11Test, OurOwnWritesAreNotCapturedOtherProgramsCopiesAre)
{
    ASSERT_TRUE(pasteboard->write({PasteboardItem{{{PasteboardTypes::plainText, "written by us"}}}}, {}));
    QProcess& xclip = copyWithXclip("copied elsewhere");
    ASSERT_TRUE(textRead(xclip));
    EXPECT_TRUE(waitForClips(1));
    ASSERT_TRUE(pasteboard->write({PasteboardItem{{{PasteboardTypes::plainText, "written again"}}}}, {}));
    (void)waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(storedTitles(), "copied elsewhere");
}

} // namespace

int main(int argc, char** argv)
{
    return runTestsOnOwnDisplay<QApplication>(argc, argv, false);
}
