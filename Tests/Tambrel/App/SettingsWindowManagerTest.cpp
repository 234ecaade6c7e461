#include "App/SettingsPlaceholderView.h"
#include "App/SettingsToolbarController.h"
#include "App/SettingsWindowManager.h"
#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/MemoryPasteboard.h"
#include "Keyboard/KeySynthesizer.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppPresentationMode.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Shell/SettingsDomain.h"
#include "Shell/UpdateController.h"
#include "Store/ClipboardStore.h"
#include "TestSupport/HistoryStoreTesting.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QKeySequence>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

struct SettingsFixture : ArchiveFixture
{
    explicit SettingsFixture(const char* storedPane)
        : preferences(std::make_unique<InMemorySettingsDomain>(Json{{"selectedSettingsTab", storedPane}})),
          actions(pasteboard, trust, scheduler), store(ArchiveProtectionMode::localFile, false, archive),
          manager(
              preferences, store, nullptr, actions, updater, [] {}, [] {})
    {
    }

    MemoryPasteboard pasteboard;
    MemoryAccessibilityTrust trust;
    ManualMainThreadScheduler scheduler;
    AppPreferences preferences;
    ClipboardActions actions;
    ClipboardStore store;
    UpdateController updater;
    SettingsWindowManager manager;
};

} // namespace

TEST(SettingsToolbarControllerTest, ItemsFollowTheNavigationBothWays)
{
    SettingsNavigation navigation(SettingsPane::general);
    SettingsToolbarController toolbar(navigation);
    EXPECT_EQ(SettingsToolbarController::itemIdentifiers(),
              (QStringList{QStringLiteral("general"), QStringLiteral("history"), QStringLiteral("privacy"),
                           QStringLiteral("shortcuts")}));
    EXPECT_EQ(toolbar.item(QStringLiteral("privacy"))->text(), QStringLiteral("Privacy"));
    for (const char* unknown : {"", "General", "advanced", "Tambrel.Search"}) {
        EXPECT_EQ(toolbar.item(QString::fromLatin1(unknown)), nullptr) << unknown;
    }
    EXPECT_EQ(toolbar.selectedItemIdentifier(), QStringLiteral("general"));

    navigation.setSelection(SettingsPane::privacy);
    EXPECT_EQ(toolbar.selectedItemIdentifier(), QStringLiteral("privacy"));

    toolbar.item(QStringLiteral("shortcuts"))->trigger();
    EXPECT_EQ(navigation.selection(), SettingsPane::shortcuts);
    EXPECT_EQ(toolbar.selectedItemIdentifier(), QStringLiteral("shortcuts"));

    toolbar.selectPane(QStringLiteral("nothing"));
    EXPECT_EQ(navigation.selection(), SettingsPane::shortcuts);
}

TEST(SettingsWindowManagerTest, OpensOnTheRememberedPane)
{
    for (const auto& [stored, expected] :
         {std::pair{"privacy", "privacy"}, std::pair{"unknown", "general"}}) {
        SCOPED_TRACE(stored);
        SettingsFixture fixture(stored);
        fixture.manager.show();
        EXPECT_TRUE(fixture.manager.isWindowVisible());
        EXPECT_EQ(SettingsPanes::rawValue(fixture.manager.navigation().selection()), QLatin1String(expected));
        EXPECT_EQ(fixture.manager.toolbarController()->selectedItemIdentifier(), QLatin1String(expected));
        EXPECT_EQ(fixture.manager.window()->windowTitle(), QStringLiteral("Harnix Settings"));
        auto* page = qobject_cast<SettingsPlaceholderView*>(fixture.manager.window()->centralWidget());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->shownTitle(), SettingsPanes::title(fixture.manager.navigation().selection()));
        fixture.manager.window()->hide();
    }
}

TEST(SettingsWindowManagerTest, ChoosingAPaneIsRememberedAndReopeningRefillsTheSameWindow)
{
    SettingsFixture fixture("general");
    fixture.manager.show();
    QMainWindow* window = fixture.manager.window();
    QWidget* firstContent = window->centralWidget();
    fixture.manager.toolbarController()->item(QStringLiteral("history"))->trigger();
    EXPECT_EQ(fixture.preferences.selectedSettingsTabID(), QStringLiteral("history"));

    fixture.manager.show();
    EXPECT_EQ(fixture.manager.window(), window);
    EXPECT_NE(window->centralWidget(), firstContent);
    EXPECT_EQ(fixture.manager.navigation().selection(), SettingsPane::history);
    window->hide();
}

TEST(SettingsWindowManagerTest, ClosingRunsTheHandBackOnceOnTheNextTurnThenReturnsToTheBackground)
{
    SettingsFixture fixture("general");
    int handBacks = 0;
    fixture.manager.setOnClose([&handBacks] { ++handBacks; });
    fixture.manager.show();
    EXPECT_EQ(AppPresentationMode::current(), PresentationMode::regular);
    fixture.manager.window()->close();
    EXPECT_FALSE(fixture.manager.isWindowVisible());
    EXPECT_EQ(handBacks, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(handBacks, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(AppPresentationMode::current(), PresentationMode::accessory);

    fixture.manager.show();
    fixture.manager.window()->close();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(handBacks, 1);
}

// Escape and Ctrl+W close the window as its close button does: the hand-back runs once.
TEST(SettingsWindowManagerTest, EscapeAndCtrlWCloseTheWindowAsItsCloseButtonDoes)
{
    for (const QKeyCombination key :
         {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL | Qt::Key_W)}) {
        SettingsFixture fixture("general");
        int handBacks = 0;
        fixture.manager.setOnClose([&handBacks] { ++handBacks; });
        fixture.manager.show();
        QMainWindow* window = fixture.manager.window();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, key.key(), key.keyboardModifiers());
        EXPECT_FALSE(fixture.manager.isWindowVisible()) << QKeySequence(key).toString().toStdString();
        QCoreApplication::processEvents();
        EXPECT_EQ(handBacks, 1) << QKeySequence(key).toString().toStdString();
    }
}

TEST(SettingsWindowManagerTest, TheWindowKeepsItsSizeAndPlaceForTheNextRunWithinTheScreens)
{
    SettingsFixture fixture("general");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    fixture.manager.show();
    const QRect placed(screen.left() + 10, screen.top() + 20, 610, 505);
    fixture.manager.window()->setGeometry(placed);
    // Quitting leaves the window open: the frame is kept all the same.
    fixture.manager.saveFrame();
    fixture.manager.window()->hide();
    {
        // The next run.
        SettingsWindowManager next(
            fixture.preferences, fixture.store, nullptr, fixture.actions, fixture.updater, [] {}, [] {});
        next.show();
        EXPECT_EQ(next.window()->geometry(), placed);
        next.window()->close();
    }
    // A frame left on a screen this run does not have: the window comes up in the middle, whole.
    fixture.preferences.defaults().setString(QStringLiteral("NSWindow Frame TambrelSettingsWindow"),
                                             QStringLiteral("9000 9000 640 580"));
    SettingsWindowManager elsewhere(
        fixture.preferences, fixture.store, nullptr, fixture.actions, fixture.updater, [] {}, [] {});
    elsewhere.show();
    EXPECT_TRUE(screen.contains(elsewhere.window()->frameGeometry().center()));
    elsewhere.window()->hide();
}
