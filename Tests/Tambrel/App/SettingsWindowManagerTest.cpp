/*
 * Drives a settings window manager through opening, choosing a pane, closing, restoring its frame
 * and keyboard use. A choice travels from a toolbar action or a key to the shared navigation and
 * on to the stored preference, and the tests read all of these back. SettingsFixture gives the
 * manager no page factory, so its window holds a placeholder view, while SettingsWindowFixture
 * passes a factory that builds the real panes. Closing posts work for later turns of the event
 * loop, so those tests call processEvents() before they look at the outcome.
 */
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
#include "Settings/SettingsTesting.h"
#include "Settings/SettingsView.h"
#include "Store/ClipboardStore.h"
#include "TestSupport/HistoryStoreTesting.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QStackedWidget>
#include <QToolBar>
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

// Members are built in declaration order and destroyed in reverse. The manager is constructed from
// the ones above it, so it has to stay last.
struct SettingsFixture : ArchiveFixture
{
    // The pane goes in as a raw string before the preferences are built, so a test can also start
    // from a value that names no pane. The nullptr takes the place of the password store, which
    // the placeholder page does without.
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
    // Lookup is exact and case-sensitive: "General" finds nothing although "general" exists, and
    // an unknown name gives null, not a fallback item.
    for (const char* unknown : {"", "General", "advanced", "Tambrel.Search"}) {
        EXPECT_EQ(toolbar.item(QString::fromLatin1(unknown)), nullptr) << unknown;
    }
    EXPECT_EQ(toolbar.selectedItemIdentifier(), QStringLiteral("general"));

    // Navigation to toolbar. No event loop turn comes between the change and the check, so the new
    // selection must show at once.
    navigation.setSelection(SettingsPane::privacy);
    EXPECT_EQ(toolbar.selectedItemIdentifier(), QStringLiteral("privacy"));

    // The other way: triggering the action has to move the navigation, not just the toolbar's own
    // mark.
    toolbar.item(QStringLiteral("shortcuts"))->trigger();
    EXPECT_EQ(navigation.selection(), SettingsPane::shortcuts);
    EXPECT_EQ(toolbar.selectedItemIdentifier(), QStringLiteral("shortcuts"));

    // An unknown identifier leaves the selection where it was, on shortcuts here. It does not go
    // back to general.
    toolbar.selectPane(QStringLiteral("nothing"));
    EXPECT_EQ(navigation.selection(), SettingsPane::shortcuts);
}

TEST(SettingsWindowManagerTest, OpensOnTheRememberedPane)
{
    // Each pair is the stored text and the pane expected from it. "unknown" matches no pane, so
    // the window opens on general.
    for (const auto& [stored, expected] :
         {std::pair{"privacy", "privacy"}, std::pair{"unknown", "general"}}) {
        SCOPED_TRACE(stored);
        SettingsFixture fixture(stored);
        fixture.manager.show();
        EXPECT_TRUE(fixture.manager.isWindowVisible());
        EXPECT_EQ(SettingsPanes::rawValue(fixture.manager.navigation().selection()), QLatin1String(expected));
        EXPECT_EQ(fixture.manager.toolbarController()->selectedItemIdentifier(), QLatin1String(expected));
        EXPECT_EQ(fixture.manager.window()->windowTitle(), QStringLiteral("Harnix Settings"));
        // The next check dereferences the page, so a central widget of another type has to stop
        // the test here.
        auto* page = qobject_cast<SettingsPlaceholderView*>(fixture.manager.window()->centralWidget());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->shownTitle(), SettingsPanes::title(fixture.manager.navigation().selection()));
        // hide() sends no close event, so the closing path is left to the tests that are about it.
        fixture.manager.window()->hide();
    }
}

TEST(SettingsWindowManagerTest, ChoosingAPaneIsRememberedAndReopeningRefillsTheSameWindow)
{
    SettingsFixture fixture("general");
    fixture.manager.show();
    QMainWindow* window = fixture.manager.window();
    // Kept only to compare addresses. The second show() replaces the central widget, so this
    // pointer must not be dereferenced after it.
    QWidget* firstContent = window->centralWidget();
    // The choice reaches the preferences within trigger() itself, as the next line checks without
    // running the event loop.
    fixture.manager.toolbarController()->item(QStringLiteral("history"))->trigger();
    EXPECT_EQ(fixture.preferences.selectedSettingsTabID(), QStringLiteral("history"));

    // Showing again keeps the QMainWindow but gives it a fresh page, and the selection stays on
    // history.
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
    // close() may only schedule the hand-back. A direct call from the close event would already
    // make this 1.
    EXPECT_EQ(handBacks, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(handBacks, 1);
    // The return to accessory mode is checked one turn after the hand-back, so it may be posted
    // separately from it.
    QCoreApplication::processEvents();
    EXPECT_EQ(AppPresentationMode::current(), PresentationMode::accessory);

    // No new callback is set for this second round. The count staying at 1 shows that a hand-back
    // is used up once it has run.
    fixture.manager.show();
    fixture.manager.window()->close();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(handBacks, 1);
}

// Escape and Ctrl+W close the window as its close button does: the hand-back runs once.
TEST(SettingsWindowManagerTest, EscapeAndCtrlWCloseTheWindowAsItsCloseButtonDoes)
{
    // Each key gets its own fixture, since a hand-back runs for one close only and the first key
    // would use it up.
    for (const QKeyCombination key :
         {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::CTRL | Qt::Key_W)}) {
        SettingsFixture fixture("general");
        int handBacks = 0;
        fixture.manager.setOnClose([&handBacks] { ++handBacks; });
        fixture.manager.show();
        QMainWindow* window = fixture.manager.window();
        // Focus and shortcuts depend on an active window, so the test stops if activation does not
        // come before the timeout.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // The key goes to the focused child when there is one, as real typing would, so it must
        // close the window from there too.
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
    // The offsets count from the available area, not from 0,0, so a panel or a second monitor that
    // shifts the origin does not push the window off. With an origin of 0,0 the window sits at
    // 10,20.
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
        // geometry() leaves out the window decorations. An exact match means that saving and
        // restoring does not shift the window by its title bar.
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

namespace {

// The settings window with its real panes.
struct SettingsWindowFixture : StoreFixture
{
    // The page factory dereferences the password store, so this fixture passes one where
    // SettingsFixture passes nullptr. The stores are declared before the manager and therefore
    // outlive it.
    SettingsWindowFixture()
        : preferences(std::make_unique<InMemorySettingsDomain>()), store(makeStore()),
          passwords(makePasswords()), actions(pasteboard, trust, scheduler),
          manager(
              preferences, *store, passwords.get(), actions, updater, [] {}, [] {},
              [](const SettingsViewContext& context) -> QWidget* {
                  // The last callback answers std::monostate for either flag, so the general pane
                  // can be built without changing a login item on the machine.
                  return new SettingsView(
                      context.preferences, context.store, *context.passwords, context.actions,
                      context.updater, context.reviewPermissions, context.historyImported,
                      context.selectedPaneChanged, context.navigation,
                      [](bool) -> GeneralPaneModel::LoginItemResult { return std::monostate{}; }, {});
              })
    {
    }

    // Presses `key` where the keyboard is.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Looked up on each press, because the key before may have moved the focus. ASSERT_NE
        // leaves only this function, so the calling test runs on after a failure here.
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
        // Lets posted focus and page changes finish before the caller looks at them.
        QCoreApplication::processEvents();
    }

    // Matches on the action's object name, which carries the pane identifier, then asks the
    // toolbar for the button it made for that action.
    QWidget* paneButton(const char* identifier)
    {
        auto* toolbar = manager.window()->findChild<QToolBar*>();
        for (QAction* action : toolbar->actions()) {
            if (action->objectName() == QLatin1String(identifier)) {
                return toolbar->widgetForAction(action);
            }
        }
        return nullptr;
    }

    // Ask for it again after each change of pane, since the stack's current widget changes with
    // it.
    QWidget* currentPage()
    {
        return manager.window()->centralWidget()->findChild<QStackedWidget*>()->currentWidget();
    }

    MemoryPasteboard pasteboard;
    MemoryAccessibilityTrust trust;
    AppPreferences preferences;
    std::unique_ptr<ClipboardStore> store;
    std::unique_ptr<PasswordManagerStore> passwords;
    ClipboardActions actions;
    UpdateController updater;
    SettingsWindowManager manager;
};

} // namespace

TEST(SettingsWindowManagerTest, TheKeyboardReachesEveryPaneAndStartsOnTheFirstControl)
{
    SettingsWindowFixture fixture;
    fixture.manager.show();
    QMainWindow* window = fixture.manager.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // It opens on the first control of the page, not on the page's scroll area.
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(first), nullptr) << first->metaObject()->className();
    EXPECT_TRUE(fixture.currentPage()->isAncestorOf(first)) << first->metaObject()->className();

    // One Tab cycle: the four pane buttons in their order, then the page's controls; never a
    // scroll area.
    QList<QWidget*> visited;
    // Stops at the first widget seen twice, and 80 bounds a chain that never repeats. A walk A, B,
    // C, B ends on B, so the check below fails: the cycle has to close on the widget it began
    // with.
    for (int step = 0; step < 80 && !visited.contains(QApplication::focusWidget()); ++step) {
        visited << QApplication::focusWidget();
        fixture.press(Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), first) << "Tab does not come round";
    for (QWidget* widget : visited) {
        EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(widget), nullptr) << widget->metaObject()->className();
    }
    // indexOf() gives -1 for a button that was not reached, which has to be ruled out before it
    // serves as a start position.
    const qsizetype general = visited.indexOf(fixture.paneButton("general"));
    ASSERT_GE(general, 0) << "no Tab reaches the pane buttons";
    // The walk began on a control of the page, so the four buttons come later in the list and are
    // not split by the wrap.
    EXPECT_EQ(visited.mid(general, 4),
              (QList<QWidget*>{fixture.paneButton("general"), fixture.paneButton("history"),
                               fixture.paneButton("privacy"), fixture.paneButton("shortcuts")}));

    // Space on a pane button opens its pane.
    while (QApplication::focusWidget() != fixture.paneButton("privacy")) {
        fixture.press(Qt::Key_Tab);
    }
    fixture.press(Qt::Key_Space);
    EXPECT_EQ(fixture.preferences.selectedSettingsTabID(), QStringLiteral("privacy"));

    // The keys of a tab widget, from a control of the page: each page in turn, round at both ends,
    // and the keyboard goes along into the page shown.
    for (int step = 0; step < 4 && !fixture.currentPage()->isAncestorOf(QApplication::focusWidget());
         ++step) {
        // From the privacy button, one Tab goes to shortcuts and the next enters the page, so a
        // limit of four leaves room.
        fixture.press(Qt::Key_Tab);
    }
    ASSERT_TRUE(fixture.currentPage()->isAncestorOf(QApplication::focusWidget()));
    // The walk starts on privacy, the third of four panes. Ctrl+Tab gives shortcuts, then wraps to
    // general; Ctrl+PageUp wraps back to shortcuts. Shift with Tab arrives in Qt as Key_Backtab,
    // hence that entry. The last step leaves history open, which the part after the loop builds
    // on.
    const std::vector<std::tuple<Qt::Key, Qt::KeyboardModifiers, const char*>> steps = {
        {Qt::Key_Tab, Qt::ControlModifier, "shortcuts"},
        {Qt::Key_Tab, Qt::ControlModifier, "general"},
        {Qt::Key_PageUp, Qt::ControlModifier, "shortcuts"},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "privacy"},
        {Qt::Key_PageDown, Qt::ControlModifier, "shortcuts"},
        {Qt::Key_PageDown, Qt::ControlModifier, "general"},
        {Qt::Key_PageDown, Qt::ControlModifier, "history"},
    };
    for (const auto& [key, modifiers, pane] : steps) {
        fixture.press(key, modifiers);
        EXPECT_EQ(fixture.preferences.selectedSettingsTabID(), QLatin1String(pane));
        // Focus can be null after a page change, so both the check and its message test the
        // pointer first.
        QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(focused && fixture.currentPage()->isAncestorOf(focused))
            << pane << ": " << (focused ? focused->metaObject()->className() : "no focus");
    }

    // From a pane button the keys move the button's focus along.
    while (QApplication::focusWidget() != fixture.paneButton("history")) {
        fixture.press(Qt::Key_Tab);
    }
    // History is open and its button has the focus. The same key that moved into the page above
    // must now stop on the privacy button.
    fixture.press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(fixture.preferences.selectedSettingsTabID(), QStringLiteral("privacy"));
    EXPECT_EQ(QApplication::focusWidget(), fixture.paneButton("privacy"));
}
