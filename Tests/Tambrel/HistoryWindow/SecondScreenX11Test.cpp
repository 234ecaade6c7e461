// The panel and the edit-before-use window on a desktop of two monitors side by side: each comes
// up on the monitor that holds the pointer (the one the user works on), wholly on it, whichever
// monitor is the primary one.
#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/X11Pasteboard.h"
#include "HistoryWindow/EditBeforeUseWindowManager.h"
#include "HistoryWindow/HistoryWindowManager.h"
#include "Keyboard/X11KeySynthesizer.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "TestSupport/HistoryWindowTesting.h"
#include "TestSupport/XTestEnvironment.h"
#include "Workspace/X11Workspace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace tambrel {
namespace {

using testing::runProgram;
using testing::textClip;
using testing::waitUntil;

std::string describe(const QRect& rect)
{
    return std::to_string(rect.x()) + ',' + std::to_string(rect.y()) + ' ' + std::to_string(rect.width()) +
           'x' + std::to_string(rect.height());
}

// Puts the pointer in the middle of `screen`, as the user's hand would, and waits until the
// desktop says it is there.
bool pointAt(const QScreen& screen)
{
    const QPoint middle = screen.geometry().center();
    bool ok = false;
    runProgram(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QString::number(middle.x()), QString::number(middle.y())}, &ok);
    return ok && waitUntil([&] { return QCursor::pos() == middle; });
}

// Waits until the window stands wholly on `screen`'s available area (the window manager may move
// it once after mapping); whether it does.
bool standsOn(const QWidget& window, const QScreen& screen)
{
    return waitUntil(
        [&] { return window.isVisible() && screen.availableGeometry().contains(window.frameGeometry()); },
        std::chrono::seconds(20));
}

struct SecondScreenX11Test : ::testing::Test, testing::HistoryModelFixture
{
    SecondScreenX11Test() : preferences(std::make_unique<InMemorySettingsDomain>())
    {
        preferences.setInactivityCloseEnabled(false);
    }

    // The monitor that is not the primary one.
    static QScreen* secondary()
    {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen != QGuiApplication::primaryScreen()) {
                return screen;
            }
        }
        return nullptr;
    }

    AppPreferences preferences;
    QtMainThreadScheduler qtScheduler;
    std::unique_ptr<X11KeySynthesizer> keys = X11KeySynthesizer::open();
    std::unique_ptr<X11Workspace> workspace =
        X11Workspace::open({AppPreferences::ownBundleIdentifier, QStringLiteral("Harnix")});
    std::unique_ptr<X11Pasteboard> pasteboard = X11Pasteboard::create();
};

TEST_F(SecondScreenX11Test, ThePanelOpensOnTheScreenThatHoldsThePointer)
{
    ASSERT_TRUE(keys && workspace && pasteboard);
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    QScreen* primary = QGuiApplication::primaryScreen();
    QScreen* other = secondary();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(primary->geometry().topLeft(), QPoint(0, 0));
    ClipboardActions actions(*pasteboard, *keys, qtScheduler);
    add({textClip(QStringLiteral("a clip"), 1)});
    HistoryWindowManager manager(
        HistoryWindowServices{store, passwords, preferences, actions, *workspace, *keys, qtScheduler, clock});

    for (QScreen* target : {other, primary, other}) {
        SCOPED_TRACE(target->name().toStdString());
        ASSERT_TRUE(pointAt(*target));
        manager.showPanel();
        ASSERT_TRUE(waitUntil([&] { return manager.isShown() && manager.window(); }));
        EXPECT_TRUE(standsOn(*manager.window(), *target))
            << "the panel stands at " << describe(manager.window()->frameGeometry()) << ", the screen is "
            << describe(target->availableGeometry());
        manager.dismiss(false);
        ASSERT_TRUE(waitUntil([&] { return !manager.isShown(); }));
    }
}

TEST_F(SecondScreenX11Test, TheEditWindowOpensOnTheScreenThatHoldsThePointer)
{
    QScreen* other = secondary();
    ASSERT_NE(other, nullptr);
    EditBeforeUseWindowManager editor;
    for (QScreen* target : {other, QGuiApplication::primaryScreen()}) {
        SCOPED_TRACE(target->name().toStdString());
        ASSERT_TRUE(pointAt(*target));
        editor.show(
            QStringLiteral("some text"), QStringLiteral("A clip"), TextContentFormat::plain,
            [](const QString&) {}, [] {});
        ASSERT_TRUE(waitUntil([&] { return editor.isVisible(); }));
        EXPECT_TRUE(standsOn(*editor.window(), *target))
            << "the editor stands at " << describe(editor.window()->frameGeometry()) << ", the screen is "
            << describe(target->availableGeometry());
        QApplication::sendEvent(editor.window(), std::make_unique<QCloseEvent>().get()); // cancels
        ASSERT_TRUE(waitUntil([&] { return !editor.isVisible(); }));
    }
}

} // namespace
} // namespace tambrel

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // Two monitors of 1024 by 768 side by side on one X screen, the left one the primary.
    tambrel::testing::XServer server;
    if (!server.start("2048x768x24") || !server.splitIntoMonitors(2, 1024, 768)) {
        std::fprintf(stderr, "cannot start Xvfb with two monitors\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    const std::unique_ptr<tambrel::testing::BackgroundProgram> windowManager =
        tambrel::testing::startWindowManager();
    if (!windowManager) {
        std::fprintf(stderr, "cannot start openbox\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
