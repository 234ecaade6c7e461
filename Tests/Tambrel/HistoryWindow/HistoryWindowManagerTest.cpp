#include "HistoryWindow/HistoryWindowManager.h"

#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Clipboard/MemoryPasteboard.h"
#include "HistoryWindow/EditBeforeUseWindowManager.h"
#include "HistoryWindow/HistoryToolbarController.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "Keyboard/KeySynthesizer.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppearanceCoordinator.h"
#include "Shell/InMemorySettingsDomain.h"
#include "TestSupport/HistoryWindowTesting.h"
#include "Workspace/MemoryDesktopWindows.h"
#include "Workspace/MemoryWorkspace.h"

#include <QApplication>
#include <QAction>
#include <QDialog>
#include <QImage>
#include <QAbstractButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tambrel {
namespace {

using testing::clipOfKind;
using testing::textClip;

// A desktop whose windows can refuse to come to the front.
class StubbornWorkspace final : public Workspace
{
public:
    std::optional<RunningApplication> frontmostApplication() override { return inner.frontmostApplication(); }
    bool isTerminated(const RunningApplication& application) override
    {
        return inner.isTerminated(application);
    }
    // Reports success even when refusing, so the caller learns of the refusal only by looking at
    // which application is in front afterwards. The attempt is counted before that decision, so
    // activations includes refused ones.
    bool activate(const RunningApplication& application) override
    {
        ++activations;
        return refuses ? true : inner.activate(application);
    }

    MemoryWorkspace inner;
    bool refuses = false;
    int activations = 0;
};

// The application a paste is meant for: the fixture puts it in front before the panel opens, and
// tests compare previousApp with it.
const RunningApplication editor{7, 4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};
RunningApplication ourselves()
{
    // Built at each call, so the bundle identifier is read while a test runs and not during static
    // initialization.
    return {9, 1, AppPreferences::ownBundleIdentifier, QStringLiteral("Harnix")};
}

class HistoryWindowManagerTest : public ::testing::Test, protected testing::HistoryModelFixture
{
protected:
    HistoryWindowManagerTest()
        : preferences(std::make_unique<InMemorySettingsDomain>()), actions(pasteboard, trust, scheduler),
          manager(HistoryWindowServices{store, passwords, preferences, actions, workspace, keys, scheduler,
                                        clock})
    {
        (void)actions.refreshAccessibility();
        // Replaces the audible beep by a count, which lets a test assert both that a failure was
        // signalled and that it was signalled once.
        manager.setBeep([this] { ++beeps; });
        workspace.inner.setFrontmost(editor);
        // With the inactivity close on, advancing the scheduler for a paste or a view check could
        // also close the panel. The inactivity test turns it back on for itself.
        preferences.setInactivityCloseEnabled(false);
        preferences.setInstantPaste(true);
    }

    void openPanel(bool preserving = false)
    {
        manager.show(preserving);
        settleModel();
    }

    void settleModel() { settleModel(manager); }

    // Two clocks are involved. The scheduler is moved past the query debounce first, which starts
    // a pending search; the search itself then finishes in real time, so events are pumped in
    // slices of up to 5 ms until it is done or 10 seconds have passed. Running out of time is not
    // reported here, and the caller's next check sees the unfinished state.
    void settleModel(HistoryWindowManager& shown)
    {
        scheduler.advance(HistoryViewModel::queryDebounceSeconds);
        QElapsedTimer timer;
        timer.start();
        while (shown.viewModel().isSearching() && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // One more pass delivers what the end of the search has posted, even if the loop above
        // never ran.
        QCoreApplication::processEvents();
    }

    // Members are built in this order, and the last two depend on it: actions is built from the
    // pasteboard and the trust, manager from nearly everything above it. Destruction runs in
    // reverse, so manager goes first. The store, passwords, scheduler and clock come from the base
    // fixture and outlive them all.
    AppPreferences preferences;
    MemoryPasteboard pasteboard;
    MemoryAccessibilityTrust trust;
    MemoryKeySynthesizer keys;
    StubbornWorkspace workspace;
    ClipboardActions actions;
    HistoryWindowManager manager;
    int beeps = 0;
};

TEST_F(HistoryWindowManagerTest, ShowingRemembersThePreviousWindowAndStartsAfreshUnlessPreserving)
{
    add({textClip(QStringLiteral("one"), 1)});
    openPanel();
    ASSERT_TRUE(manager.isShown());
    EXPECT_EQ(manager.previousApp(), editor);
    EXPECT_EQ(manager.window()->windowTitle(), QStringLiteral("Harnix"));

    manager.viewModel().setQuery(QStringLiteral("on"));
    manager.viewModel().setFilter(HistoryFilter::text);
    // While the panel is up, our own application is the frontmost one. Showing it again must not
    // overwrite the remembered editor, or a later paste would be aimed at the panel itself.
    workspace.inner.setFrontmost(ourselves());
    manager.showPanel(); // on screen: the state stays
    EXPECT_EQ(manager.viewModel().query(), QStringLiteral("on"));
    EXPECT_EQ(manager.previousApp(), editor); // our own window is never remembered
    EXPECT_EQ(manager.toolbarController()->searchField()->text(), QStringLiteral("on"));

    // With false the panel closes without handing the focus back, hence no activation of the
    // editor.
    manager.dismiss(false);
    EXPECT_FALSE(manager.isShown());
    EXPECT_EQ(workspace.activations, 0);
    manager.show(false);
    EXPECT_TRUE(manager.viewModel().query().isEmpty());
    EXPECT_EQ(manager.viewModel().filter(), HistoryFilter::all);
}

// Counts the times a window was hidden.
class HideCounter final : public QObject
{
public:
    int hidden = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) {
            ++hidden;
        }
        // The base implementation returns false, so the event goes on to the window and counting
        // does not alter how it hides.
        return QObject::eventFilter(watched, event);
    }
};

TEST_F(HistoryWindowManagerTest, APanelTheDesktopKeepsFromViewIsNotShownAndTheNextOpeningShowsItAfresh)
{
    add({textClip(QStringLiteral("one"), 1)});
    // Declared before the manager that gets a pointer to it, so it is destroyed after that
    // manager.
    MemoryDesktopWindows desktop;
    HistoryWindowServices services{store, passwords, preferences, actions, workspace, keys, scheduler, clock};
    services.desktopWindows = &desktop;
    HistoryWindowManager floating(services);
    floating.showPanel();
    settleModel(floating);
    ASSERT_NE(floating.window(), nullptr);
    const uint64_t panel = floating.window()->winId();
    // A tiling desktop floats it at its own size.
    EXPECT_TRUE(desktop.isFloated(panel));
    EXPECT_TRUE(floating.isShown()); // the desktop tells nothing yet: Qt's account stands
    // From here on the desktop double has an answer for this window, and isShown follows it
    // instead of Qt's visibility.
    desktop.keepFromView(panel, false);
    scheduler.advance(HistoryWindowManager::viewCheckSeconds);
    EXPECT_TRUE(desktop.broughtIntoView().empty()); // in view: nothing asked

    // The user goes to another workspace with a search typed: the panel stays open there, and the
    // desktop keeps it from view. It is not taken for shown.
    floating.viewModel().setQuery(QStringLiteral("on"));
    desktop.keepFromView(panel, true);
    EXPECT_FALSE(floating.isShown());
    EXPECT_TRUE(floating.window()->isVisible());

    // The next opening starts afresh and puts the window up again, for the window manager to place
    // where the user is.
    HideCounter hides;
    floating.window()->installEventFilter(&hides);
    floating.showPanel();
    settleModel(floating);
    // Qt still held the window as visible, so showing it again would have done nothing. The one
    // hide proves it was taken down and put up anew; the fresh opening also dropped the typed
    // query.
    EXPECT_EQ(hides.hidden, 1);
    EXPECT_TRUE(floating.window()->isVisible());
    EXPECT_TRUE(floating.viewModel().query().isEmpty());
    // Still kept from view once placed (a full-screen window over it where the user is): the
    // desktop is asked to bring it up.
    scheduler.advance(HistoryWindowManager::viewCheckSeconds);
    // One check leads to one request. The double grants it by default, so the panel counts as
    // shown straight afterwards.
    EXPECT_EQ(desktop.broughtIntoView(), std::vector<uint64_t>{panel});
    EXPECT_TRUE(floating.isShown());

    // Opening it while it is in view changes nothing of what the user sees.
    floating.viewModel().setQuery(QStringLiteral("on"));
    floating.showPanel();
    settleModel(floating);
    EXPECT_EQ(hides.hidden, 1);
    EXPECT_EQ(floating.viewModel().query(), QStringLiteral("on"));
    // The counter was declared after the manager and is destroyed before it, so it is taken off
    // the window while both still exist.
    floating.window()->removeEventFilter(&hides);
}

TEST_F(HistoryWindowManagerTest, APanelTheDesktopNeverPlacesIsCheckedForAWhileThenLeftToQt)
{
    MemoryDesktopWindows desktop;
    // Requests are still recorded, but the window stays out of view, so a check never finds its
    // goal reached.
    desktop.setBringsIntoView(false);
    HistoryWindowServices services{store, passwords, preferences, actions, workspace, keys, scheduler, clock};
    services.desktopWindows = &desktop;
    HistoryWindowManager floating(services);
    floating.showPanel();
    settleModel(floating);
    const uint64_t panel = floating.window()->winId();
    // Kept from view elsewhere: each check asks, the desktop refuses, and the checks end.
    desktop.keepFromView(panel, true);
    // Advances one interval at a time, so that a check which schedules the next one gets its turn
    // at each step.
    const auto checkFor = [&](int steps) {
        for (int step = 0; step < steps; ++step) {
            scheduler.advance(HistoryWindowManager::viewCheckSeconds);
        }
    };
    checkFor(HistoryWindowManager::viewChecks);
    // The number lies between 1 and viewChecks instead of being exact, because settleModel has
    // already moved the same scheduler and may have used up some checks. The second round of equal
    // length shows that the count has stopped growing.
    const size_t asked = desktop.broughtIntoView().size();
    EXPECT_GT(asked, 0u);
    EXPECT_LE(asked, size_t(HistoryWindowManager::viewChecks));
    checkFor(HistoryWindowManager::viewChecks);
    EXPECT_EQ(desktop.broughtIntoView().size(), asked);
    EXPECT_FALSE(floating.isShown());
}

TEST_F(HistoryWindowManagerTest, UsingAClipPastesIntoThePreviousWindowOnceItIsActive)
{
    add({textClip(QStringLiteral("paste me"), 1)});
    openPanel();
    // Puts our own application in front, as it would be with the panel open, so the paste has to
    // activate the editor first. The clip reaches the pasteboard at once, but the keystroke waits
    // for pasteDelaySeconds.
    workspace.inner.setFrontmost(ourselves());
    ASSERT_TRUE(manager.view()->handleKey(Qt::Key_Return, Qt::NoModifier));
    EXPECT_FALSE(manager.isShown());
    EXPECT_EQ(workspace.activations, 1);
    EXPECT_EQ(pasteboard.formats().begin()->second, QByteArray("paste me"));
    EXPECT_EQ(keys.pasteCount(), 0);
    scheduler.advance(HistoryWindowManager::pasteDelaySeconds);
    EXPECT_EQ(keys.pasteCount(), 1);
    // A further second would reveal a repeated keystroke from a check that kept running after the
    // paste.
    scheduler.advance(1);
    EXPECT_EQ(keys.pasteCount(), 1);
    EXPECT_EQ(beeps, 0);
}

TEST_F(HistoryWindowManagerTest, NoKeystrokeWithoutInstantPasteOrKeySynthesis)
{
    add({textClip(QStringLiteral("x"), 1)});
    // Each round takes away one of the two conditions and keeps the other: first instant paste is
    // off with trust given, then it is on without trust. Either lack alone must suppress the
    // keystroke, while the panel still closes. The values streamed into the check below tell which
    // round failed.
    for (const auto& [instant, trusted] : {std::pair{false, true}, std::pair{true, false}}) {
        preferences.setInstantPaste(instant);
        trust.setTrusted(trusted);
        (void)actions.refreshAccessibility();
        openPanel();
        manager.use(*manager.viewModel().selectedItem(), false);
        scheduler.advance(1);
        EXPECT_EQ(keys.pasteCount(), 0) << instant << trusted;
        EXPECT_FALSE(manager.isShown());
    }
}

TEST_F(HistoryWindowManagerTest, OnAWaylandDesktopAWaylandWindowInFrontGetsACopyAndTheFooterSaysSo)
{
    add({textClip(QStringLiteral("for a Wayland window"), 1)});
    HistoryWindowManager wayland(HistoryWindowServices{store, passwords, preferences, actions, workspace,
                                                       keys, scheduler, clock, std::nullopt, true});
    wayland.setBeep([this] { ++beeps; });

    // An X11 window in front: the paste goes there as on any X11 desktop.
    wayland.show(false);
    settleModel(wayland);
    EXPECT_EQ(wayland.previousApp(), editor);
    EXPECT_EQ(wayland.view()->footer().hints[1].label, QStringLiteral("Paste"));
    EXPECT_FALSE(wayland.view()->footer().pasteNote);
    workspace.inner.setFrontmost(ourselves());
    ASSERT_TRUE(wayland.view()->handleKey(Qt::Key_Return, Qt::NoModifier));
    scheduler.advance(HistoryWindowManager::pasteDelaySeconds);
    EXPECT_EQ(keys.pasteCount(), 1);
    EXPECT_EQ(workspace.activations, 1);

    // A Wayland window in front (no X11 window is active): the editor remembered before is not
    // where the user is.
    workspace.inner.setFrontmost(std::nullopt);
    wayland.show(false);
    settleModel(wayland);
    EXPECT_FALSE(wayland.previousApp());
    EXPECT_EQ(wayland.view()->footer().hints[1].label, QStringLiteral("Copy"));
    EXPECT_EQ(wayland.view()->footer().pasteNote, QStringLiteral("Ready to paste with Ctrl+V"));
    // The first half has already left the same clip text on the pasteboard. Overwriting it makes
    // the later comparison prove that this second Return wrote the clip again.
    pasteboard.copyFromOutside({{"text/plain", "something else"}});
    ASSERT_TRUE(wayland.view()->handleKey(Qt::Key_Return, Qt::NoModifier));
    scheduler.advance(1);
    EXPECT_FALSE(wayland.isShown());
    EXPECT_EQ(pasteboard.formats().at("text/plain"), QByteArray("for a Wayland window"));
    // The counts carry over from the first half, so staying at 1 means that the second use added
    // neither a keystroke nor an activation.
    EXPECT_EQ(keys.pasteCount(), 1);
    EXPECT_EQ(workspace.activations, 1);
    EXPECT_EQ(beeps, 0);
}

TEST_F(HistoryWindowManagerTest, WithoutInputAccessTheFooterSaysReturnCopies)
{
    add({textClip(QStringLiteral("x"), 1)});
    // Instant paste stays on from the fixture, so the missing trust is what turns the second hint
    // from Paste into Copy. The trust is refreshed before the panel opens.
    trust.setTrusted(false);
    (void)actions.refreshAccessibility();
    openPanel();
    EXPECT_EQ(manager.view()->footer().hints[1].label, QStringLiteral("Copy"));
    EXPECT_EQ(manager.view()->footer().pasteNote, QStringLiteral("Ready to paste with Ctrl+V"));
}

TEST_F(HistoryWindowManagerTest, AWindowThatDoesNotComeBackGetsNoPasteButABeep)
{
    add({textClip(QStringLiteral("x"), 1)});
    openPanel();
    // activate will now claim success while another application stays in front. The manager has to
    // notice this itself: within 2 seconds it gives up with one beep and no keystroke, and the
    // clip remains on the pasteboard for pasting by hand.
    workspace.refuses = true;
    workspace.inner.setFrontmost(
        RunningApplication{11, 77, QStringLiteral("org.example.Other"), std::nullopt});
    manager.use(*manager.viewModel().selectedItem(), false);
    scheduler.advance(2);
    EXPECT_EQ(keys.pasteCount(), 0);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(pasteboard.formats().begin()->second, QByteArray("x"));

    // A window that comes back within the wait gets the paste.
    workspace.refuses = false;
    openPanel();
    workspace.refuses = true;
    manager.use(*manager.viewModel().selectedItem(), false);
    scheduler.advance(HistoryWindowManager::pasteDelaySeconds + 0.1);
    workspace.inner.setFrontmost(editor);
    scheduler.advance(0.2);
    EXPECT_EQ(keys.pasteCount(), 1);
}

TEST_F(HistoryWindowManagerTest, AFailedRestoreBeepsAndKeepsThePanel)
{
    ClipItem empty = textClip(QStringLiteral("nothing"), 1);
    // A clip without representations has nothing to put on the pasteboard, so the restore fails.
    // The panel stays open, and the user can pick another clip.
    empty.representations.clear();
    add({empty});
    openPanel();
    manager.use(empty, false);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(manager.isShown());
}

TEST_F(HistoryWindowManagerTest, WithADialogOpenThePanelStaysAndNothingIsTyped)
{
    add({textClip(QStringLiteral("x"), 1)});
    openPanel();
    // The dialog belongs to the panel's window, which deletes it. What blocks use and dismiss is
    // that it is visible: after hide it is still a child, yet the panel closes.
    auto* sheet = new QDialog(manager.window());
    sheet->show();
    manager.use(*manager.viewModel().selectedItem(), false);
    scheduler.advance(1);
    EXPECT_TRUE(manager.isShown());
    EXPECT_EQ(keys.pasteCount(), 0);
    manager.dismiss(false);
    EXPECT_TRUE(manager.isShown());
    sheet->hide();
    manager.dismiss(false);
    EXPECT_FALSE(manager.isShown());
}

TEST_F(HistoryWindowManagerTest, EditingHandsTextClipsToTheEditorAndBack)
{
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("img"), 1);
    add({image, textClip(QStringLiteral("draft"), 2)});
    openPanel();
    manager.edit(image);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(manager.isShown());

    // Narrows the list to the text clip, so the selection is the draft and not the image. The
    // query also serves as a marker: it must still be there when cancelling the editor brings the
    // panel back.
    manager.viewModel().setQuery(QStringLiteral("dra"));
    settleModel();
    manager.edit(*manager.viewModel().selectedItem());
    EXPECT_FALSE(manager.isShown());
    ASSERT_TRUE(manager.editorManager().isVisible());
    EXPECT_EQ(manager.editorManager().textEdit()->toPlainText(), QStringLiteral("draft"));

    // The shortcut while editing brings the editor forward instead of the panel.
    manager.showPanel();
    EXPECT_FALSE(manager.isShown());

    manager.editorManager().cancelButton()->click();
    EXPECT_TRUE(manager.isShown());
    EXPECT_EQ(manager.viewModel().query(), QStringLiteral("dra"));

    manager.edit(*manager.viewModel().selectedItem());
    manager.editorManager().textEdit()->setPlainText(QStringLiteral("edited"));
    // Copying from the editor takes the same route as using a clip: the edited text goes to the
    // pasteboard, and the paste into the previous window follows after the delay.
    manager.editorManager().copyButton()->click();
    EXPECT_EQ(pasteboard.formats().begin()->second, QByteArray("edited"));
    scheduler.advance(HistoryWindowManager::pasteDelaySeconds);
    EXPECT_EQ(keys.pasteCount(), 1);
}

TEST_F(HistoryWindowManagerTest, InactivityClosesAfterAtLeastOneSecond)
{
    preferences.setInactivityCloseEnabled(true);
    // The setting of 0.5 is raised to one second. The panel is still open at 0.9; the move over it
    // restarts the count there, so it is open at 1.8 too. The move over the other widget restarts
    // nothing, and at 2.0, which is 1.1 seconds after the last counted move, the panel has closed.
    preferences.setInactivitySeconds(0.5);
    QCoreApplication::processEvents();
    manager.show(false);
    scheduler.advance(0.9);
    EXPECT_TRUE(manager.isShown());

    // Moving over the panel restarts the count; moving over another window does not.
    const auto moveOver = [](QWidget* widget) {
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    };
    moveOver(manager.view());
    scheduler.advance(0.9);
    EXPECT_TRUE(manager.isShown());
    QWidget other;
    moveOver(&other);
    scheduler.advance(0.2);
    EXPECT_FALSE(manager.isShown());
}

TEST_F(HistoryWindowManagerTest, LosingTheFocusClosesUnlessSomethingIsInProgress)
{
    openPanel();
    manager.viewModel().setQuery(QStringLiteral("typed"));
    // The signal is emitted by hand, so no real focus change is needed. A typed query counts as
    // work in progress and keeps the panel open, as does a visible settings window in the next
    // step.
    emit manager.window()->resignedActive();
    EXPECT_TRUE(manager.isShown());
    manager.viewModel().setQuery(QString());
    bool settingsVisible = true;
    // The callback is asked at each focus loss, so changing the captured variable is enough to
    // change the answer.
    manager.setSettingsVisible([&settingsVisible] { return settingsVisible; });
    emit manager.window()->resignedActive();
    EXPECT_TRUE(manager.isShown());
    settingsVisible = false;
    emit manager.window()->resignedActive();
    EXPECT_FALSE(manager.isShown());
    EXPECT_EQ(workspace.activations, 0);
}

TEST_F(HistoryWindowManagerTest, AFocusLossTakenBackAtOnceLeavesThePanelOpen)
{
    openPanel();
    QApplication::setActiveWindow(manager.window());
    ASSERT_EQ(QApplication::activeWindow(), manager.window());
    // The late report of an earlier showing's focus leaving, delivered together with the desktop
    // focusing the panel shown since.
    QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(manager.window());
    // Both focus changes have happened before events are processed, so a decision taken now finds
    // the panel active again. Closing directly on the first change would have lost it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager.isShown());
    // A loss that stands closes it.
    QApplication::setActiveWindow(nullptr);
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager.isShown());
}

TEST_F(HistoryWindowManagerTest, SettingsHideThePanelAndHandItBack)
{
    std::function<void()> handBack;
    // Keeps the function that the manager wants called when settings close, so the test can play
    // that moment itself. Calling it reopens the panel with its state preserved, which the links
    // filter shows.
    manager.setOpenSettings([&handBack](std::function<void()> onClose) { handBack = std::move(onClose); });
    openPanel();
    manager.viewModel().setFilter(HistoryFilter::links);
    manager.toolbarController()->settingsAction()->trigger();
    EXPECT_FALSE(manager.isShown());
    ASSERT_TRUE(handBack);
    handBack();
    EXPECT_TRUE(manager.isShown());
    EXPECT_EQ(manager.viewModel().filter(), HistoryFilter::links);
}

// The settings symbol is drawn in the button text colour of the appearance of the moment, also
// after a switch while the panel exists (it stayed black on the dark toolbar).
TEST_F(HistoryWindowManagerTest, TheSettingsSymbolFollowsTheAppearance)
{
    // The appearance applies to the whole application. Restoring it in a destructor also covers an
    // early return from a failed ASSERT, so later tests do not inherit the light or dark setting.
    struct SystemAfterwards
    {
        ~SystemAfterwards() { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
    } restore;
    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
    openPanel();
    // The lightness of the symbol's most opaque pixel.
    const auto symbolLightness = [this] {
        const QImage image =
            manager.toolbarController()->settingsAction()->icon().pixmap(QSize(24, 24)).toImage();
        // Starts at alpha 0, so any visible pixel replaces it. Comparing by alpha picks the solid
        // part of the stroke over its blended edges; among equal pixels the first in row order
        // stays.
        QColor strongest(Qt::transparent);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > strongest.alpha()) {
                    strongest = pixel;
                }
            }
        }
        return strongest.lightness();
    };
    // Lightness runs from 0 to 255, so the two limits demand a clearly dark symbol in the light
    // appearance and a clearly light one in the dark, without fixing the exact colour.
    EXPECT_LT(symbolLightness(), 80);
    AppearanceCoordinator::applyToApplication(AppearancePreference::dark);
    QCoreApplication::processEvents();
    EXPECT_GT(symbolLightness(), 180);
}

// The control that has the keyboard, by what a screen reader would call it.
QString focusedControl()
{
    const QWidget* focused = QApplication::focusWidget();
    if (!focused) {
        // A readable marker instead of a crash, so a lost focus shows up in the compared list at
        // the step where it happened.
        return QStringLiteral("(none)");
    }
    if (!focused->accessibleName().isEmpty()) {
        return focused->accessibleName();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(focused);
        button && !button->text().isEmpty()) {
        return button->text();
    }
    return focused->objectName();
}

void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The target is fixed before the press, so the release goes to the same widget even if the
    // press moves the focus, as Tab does. Both halves are needed: Qt buttons react to Space on its
    // release. A failed ASSERT leaves this helper but not the calling test.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
}

TEST_F(HistoryWindowManagerTest, TabGoesThroughThePanelAsItReadsAndTheMenuKeyReachesTheSelectedRowsButtons)
{
    add({textClip(QStringLiteral("older"), 1), textClip(QStringLiteral("newer"), 2)});
    openPanel();
    ASSERT_TRUE(manager.window()->isActiveWindow());
    ASSERT_EQ(focusedControl(), QStringLiteral("Search clipboard history"));

    QStringList visited;
    // Ten steps make one full round: seven filters, the list, the settings button and the search
    // field again. A Shift+Tab from there must then wrap back to the settings button.
    for (int step = 0; step < 10; ++step) {
        pressKey(Qt::Key_Tab);
        visited << focusedControl();
    }
    EXPECT_EQ(visited,
              (QStringList{"All", "Text", "Links", "Images", "Files", "Credentials", "Password Manager",
                           "Clipboard history", "Open settings", "Search clipboard history"}));
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedControl(), QStringLiteral("Open settings"));

    // Space on a filter chooses it; the arrows still move through the clips from there.
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focusedControl(), QStringLiteral("Password Manager"));
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    pressKey(Qt::Key_Space);
    EXPECT_EQ(manager.viewModel().filter(), HistoryFilter::credentials);
    // Five steps back from Credentials pass Files, Images, Links and Text and end on All.
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focusedControl(), QStringLiteral("All"));
    pressKey(Qt::Key_Space);
    settleModel();
    EXPECT_EQ(manager.viewModel().filter(), HistoryFilter::all);

    // From the list, the Menu key (or Shift+F10) offers what the row's star and bin do.
    for (int step = 0; step < 7; ++step) {
        pressKey(Qt::Key_Tab);
    }
    // Seven Tabs from All pass the six other filters and land on the list.
    ASSERT_EQ(focusedControl(), QStringLiteral("Clipboard history"));
    pressKey(Qt::Key_Down);
    const std::optional<ClipItem> selected = manager.viewModel().selectedItem();
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->title, QStringLiteral("older"));
    const auto openMenu = [this]() -> QMenu* {
        for (QMenu* menu : manager.view()->findChildren<QMenu*>()) {
            // A closed menu may still be a child of the view, so visibility decides which one is
            // meant.
            if (menu->isVisible()) {
                return menu;
            }
        }
        return nullptr;
    };
    const auto menuActions = [&] {
        QStringList texts;
        if (QMenu* menu = openMenu()) {
            for (const QAction* action : menu->actions()) {
                texts << action->text();
            }
        }
        return texts;
    };
    const auto choose = [&](const QString& text) {
        QMenu* menu = openMenu();
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                // Closes the menu before running the action, and returns right after it, since the
                // events processed in between may already have removed the menu. ASSERT and FAIL
                // end this lambda only, so the checks after each call have to catch the missing
                // effect.
                menu->close();
                action->trigger();
                QCoreApplication::processEvents();
                return;
            }
        }
        FAIL() << "no " << text.toStdString();
    };
    pressKey(Qt::Key_Menu);
    EXPECT_EQ(menuActions(), (QStringList{"Favorite", "Delete"}));
    choose(QStringLiteral("Favorite"));
    // Looks the clip up in the store by title, or gives null when it is gone. The tests below call
    // it afresh after each change instead of keeping the pointer, which a change to the store
    // could invalidate.
    const auto find = [this](const QString& title) -> const ClipItem* {
        for (const ClipItem& clip : store.items()) {
            if (clip.title == title) {
                return &clip;
            }
        }
        return nullptr;
    };
    ASSERT_NE(find(QStringLiteral("older")), nullptr);
    EXPECT_TRUE(find(QStringLiteral("older"))->isFavorite);

    settleModel();
    ASSERT_EQ(focusedControl(), QStringLiteral("Clipboard history"));
    // Selects by ID, so the menu opens for the older clip wherever the settled list has put the
    // selection after the change to favorite.
    manager.viewModel().setSelectedID(find(QStringLiteral("older"))->id);
    pressKey(Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(menuActions(), (QStringList{"Remove favorite", "Delete"}));
    choose(QStringLiteral("Delete"));
    EXPECT_EQ(find(QStringLiteral("older")), nullptr);
    EXPECT_NE(find(QStringLiteral("newer")), nullptr);
}

TEST_F(HistoryWindowManagerTest, TheSearchFieldFollowsTheFilter)
{
    openPanel();
    QLineEdit* field = manager.toolbarController()->searchField();
    field->setText(QStringLiteral("abc"));
    // setText does not emit textEdited, which Qt reserves for edits by the user, so the test emits
    // it to stand for typing.
    emit field->textEdited(field->text());
    EXPECT_EQ(manager.viewModel().query(), QStringLiteral("abc"));
    // The history and the password manager keep separate queries. Switching shows an empty field
    // although abc is still stored; typing git changes passwordQuery alone, and going back to all
    // puts abc into the field again.
    manager.viewModel().setFilter(HistoryFilter::passwordManager);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search password manager"));
    field->setText(QStringLiteral("git"));
    emit field->textEdited(field->text());
    EXPECT_EQ(manager.viewModel().passwordQuery(), QStringLiteral("git"));
    EXPECT_EQ(manager.viewModel().query(), QStringLiteral("abc"));
    manager.viewModel().setFilter(HistoryFilter::all);
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Search clipboard history"));
}

} // namespace
} // namespace tambrel
