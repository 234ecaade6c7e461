/*
 * Drives the input access request at two levels: the model on its own, then the window manager
 * with real widgets over in-memory settings, pasteboard and trust. The model does nothing itself;
 * each press or permission check returns an action, and the manager turns these into granted or
 * declined callbacks, a request phase and an open or closed window. A fixture seeds the shortcut,
 * instant paste and trust before the manager exists, and records the callbacks in a log. The tests
 * then call the manager or click the view's buttons, and read the result directly afterwards,
 * without waiting on an event loop.
 */
#include "App/PermissionReadinessModel.h"
#include "App/PermissionReadinessView.h"
#include "App/PermissionReadinessWindowManager.h"
#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/MemoryPasteboard.h"
#include "Keyboard/KeySynthesizer.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppearanceCoordinator.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Style/BrelStyle.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace tambrel;

namespace {

using Action = PermissionReadinessModel::Action;

// One modifier, so this shortcut needs input access and makes the manager ask for it. With instant
// paste on as well, the window lists two reasons.
const HotKeyConfiguration kOptionV{9, HotKeyConfiguration::optionMask, QStringLiteral("⌥V")};
// Two modifiers, so the shortcut needs no input access. With it set, the manager has nothing to
// ask for, even when instant paste is on and access is missing.
const HotKeyConfiguration kControlOptionK{
    40, HotKeyConfiguration::controlMask | HotKeyConfiguration::optionMask, QStringLiteral("⌃⌥K")};

// Paste is passed first here, yet the expected reason lines put the shortcut first: the order
// shown does not follow the order given.
PermissionReadinessRequirements both()
{
    return PermissionReadinessRequirements(
        {AccessibilityPurpose::instantPaste, AccessibilityPurpose::singleModifierShortcut});
}

// Everything one manager needs, built afresh for each case. The member order matters: C++
// constructs members as declared, so the manager comes last, after what it is given, and is
// destroyed first. Its callbacks capture this fixture's address, so a fixture must stay where it
// was constructed.
struct ManagerFixture
{
    // The settings are in the domain before the preferences are made from it, so the manager
    // starts with the case's shortcut and paste setting and no change is reported. `trusted` is
    // only the starting state; a test can change it later through `trust`.
    ManagerFixture(const HotKeyConfiguration& shortcut, bool instantPaste, bool trusted)
        : trust(trusted), preferences(std::make_unique<InMemorySettingsDomain>(
                              Json{{"shortcutConfiguration", shortcut.toJson()},
                                   {"instantPaste", instantPaste},
                                   {"preferencesSchema", 4}})),
          actions(pasteboard, trust, scheduler),
          manager(
              preferences, actions, [this] { log << QStringLiteral("granted"); },
              [this] { log << QStringLiteral("declined"); })
    {
    }

    MemoryPasteboard pasteboard;
    MemoryAccessibilityTrust trust;
    ManualMainThreadScheduler scheduler;
    AppPreferences preferences;
    ClipboardActions actions;
    // One word per callback, in order. Comparing the whole list therefore also catches a callback
    // that ran twice, and an empty list means neither ran. It is declared before the manager so
    // that it outlives it.
    QStringList log;
    PermissionReadinessWindowManager manager;
};

} // namespace

TEST(PermissionReadinessModelTest, TextsFollowTheRequirementsAndThePermission)
{
    PermissionReadinessModel model(both());
    EXPECT_EQ(model.reasonLines(),
              (QStringList{QStringLiteral("• Recognize your one-modifier global shortcut in every app."),
                           QStringLiteral("• Paste a selected clip into the app you were using.")}));
    // The shortcut reason decides this title: with it, declining offers the previous shortcut;
    // with paste as the only reason, as in the last check below, there is no shortcut to go back
    // to and the button reads "Not Now".
    EXPECT_EQ(model.leftButtonTitle(), QStringLiteral("Use Previous Shortcut"));
    EXPECT_EQ(model.rightButtonTitle(), QStringLiteral("Check Again"));
    // Every text speaks of what an X11 desktop has: no system prompt, settings app or menu bar.
    for (const QString& text :
         {PermissionReadinessModel::subtitle(), PermissionReadinessModel::permissionLabel(),
          PermissionReadinessModel::note(), PermissionReadinessModel::hint(), model.rightButtonTitle()}) {
        for (const char* foreign :
             {"macOS", "System Settings", "system prompt", "System Permission", "menu-bar", "menu bar"}) {
            EXPECT_FALSE(text.contains(QLatin1String(foreign), Qt::CaseInsensitive)) << text.toStdString();
        }
    }
    EXPECT_TRUE(PermissionReadinessModel::hint().contains(QStringLiteral("X11")));
    EXPECT_FALSE(model.showsHint());

    PermissionReadinessModel pasteOnly(PermissionReadinessRequirements({AccessibilityPurpose::instantPaste}));
    EXPECT_EQ(pasteOnly.leftButtonTitle(), QStringLiteral("Not Now"));
}

// One model is walked through its states in order, so each line depends on those before it. The
// grant is reported on the change, not on the state: the first true tick returns
// permissionGranted, the second returns none. A later false tick clears the grant without an
// action.
TEST(PermissionReadinessModelTest, PressesAndChecksLeadToTheRightActions)
{
    PermissionReadinessModel model(both());
    model.appear(false);
    EXPECT_EQ(model.pressLeft(), Action::notNow);
    EXPECT_EQ(model.pressRight(), Action::requestAccessibility);
    EXPECT_TRUE(model.showsHint());
    EXPECT_EQ(model.tick(false), Action::none);
    EXPECT_EQ(model.tick(true), Action::permissionGranted); // closes by itself
    EXPECT_FALSE(model.showsHint());
    EXPECT_EQ(model.rightButtonTitle(), QStringLiteral("Continue"));
    EXPECT_EQ(model.tick(true), Action::none);
    // The same button that asked for access while it was missing now confirms the grant, so a user
    // can still continue by hand.
    EXPECT_EQ(model.pressRight(), Action::permissionGranted);
    EXPECT_EQ(model.tick(false), Action::none); // revoked: back to the warning
    EXPECT_FALSE(model.granted());
}

TEST(PermissionReadinessWindowManagerTest, NothingToAskShowsNothing)
{
    ManagerFixture fixture(kControlOptionK, true, false);
    // The argument forces the window past an earlier dismissal, but it does not create a need:
    // with nothing to ask for, the answer is still false.
    EXPECT_FALSE(fixture.manager.showIfNeeded(true));
    EXPECT_FALSE(fixture.manager.isVisible());
    EXPECT_TRUE(fixture.log.isEmpty());
}

// "Review Permissions…" always answers: with nothing missing the window reports what it found
// (whether the settings need input access, whether this session has it) and closes on Done, its
// close button or Escape, without a grant, a decline or a change of shortcut.
TEST(PermissionReadinessWindowManagerTest, AReviewWithNothingMissingReportsWhatItFoundAndChangesNothing)
{
    struct Case
    {
        const char* name;
        HotKeyConfiguration shortcut;
        bool instantPaste;
        bool trusted;
        // A fragment of the subtitle, not the whole text, so the wording around it can change.
        const char* finding;
        bool granted;
    };
    // Missing access decides the finding first, whatever the paste setting. With access there, the
    // shortcut decides: two modifiers give "need no extra access", one modifier gives "Nothing is
    // missing". One modifier without access is not in this table, because it opens a request
    // instead of a report; it is checked after the loop.
    const Case cases[] = {
        {"nothing needed, access offered", kControlOptionK, false, true, "need no extra access", true},
        {"nothing needed, no access", kControlOptionK, false, false, "offers no input access", false},
        {"paste on, access offered", kControlOptionK, true, true, "need no extra access", true},
        {"paste on, no access", kControlOptionK, true, false, "offers no input access", false},
        {"the shortcut needs it and has it", kOptionV, false, true, "Nothing is missing", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves the three ways of closing, so the second and third rounds also show
        // that a review can be opened again after it was closed. The log and the shortcut are
        // compared once, after all three.
        ManagerFixture fixture(c.shortcut, c.instantPaste, c.trusted);
        const HotKeyConfiguration before = fixture.preferences.shortcut();
        // Each closer asks the manager for its view when it is called, not when the list is built,
        // since no window is open yet at this point.
        const auto closers = std::vector<std::function<void()>>{
            [&] { fixture.manager.view()->rightButton()->click(); },
            [&] { fixture.manager.view()->window()->close(); },
            [&] {
                // The event can live on the stack because sendEvent delivers it before returning
                // and does not take ownership. It goes straight to the view, so the test does not
                // depend on which window has the keyboard focus.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(fixture.manager.view(), &escape);
            },
        };
        for (const auto& closeIt : closers) {
            fixture.manager.review();
            ASSERT_TRUE(fixture.manager.isVisible());
            EXPECT_TRUE(fixture.manager.isReviewing());
            PermissionReadinessView* view = fixture.manager.view();
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->model().granted(), c.granted);
            EXPECT_TRUE(view->subtitleLabel()->text().contains(QLatin1String(c.finding)))
                << view->subtitleLabel()->text().toStdString();
            EXPECT_TRUE(view->leftButton()->isHidden());
            EXPECT_EQ(view->rightButton()->text(), QStringLiteral("Done"));
            EXPECT_EQ(view->model().heading(), QStringLiteral("Permission readiness"));
            closeIt();
            EXPECT_FALSE(fixture.manager.isVisible());
            EXPECT_FALSE(fixture.manager.isReviewing());
        }
        EXPECT_TRUE(fixture.log.isEmpty()) << fixture.log.join(u' ').toStdString();
        EXPECT_EQ(fixture.preferences.shortcut(), before);
    }

    // With the permission missing, the review is the request itself.
    ManagerFixture missing(kOptionV, true, false);
    missing.manager.review();
    ASSERT_TRUE(missing.manager.isVisible());
    // Not a report but a pending request, in the same phase as one opened by showIfNeeded. The
    // difference matters on closing: a pending request counts as declined, a report does not.
    EXPECT_FALSE(missing.manager.isReviewing());
    EXPECT_EQ(missing.manager.view()->leftButton()->text(), QStringLiteral("Use Previous Shortcut"));
    EXPECT_EQ(missing.manager.requestState().phase, PermissionRequestPhase::presented);
}

// The line that says whether input access is there reads on the window, granted (in green) or not
// (in the link colour), in the light appearance and the dark one.
TEST(PermissionReadinessWindowManagerTest, TheAccessLineReadsInEachAppearance)
{
    // The appearance belongs to the whole application and would carry over into later tests. A
    // destructor restores it even when an ASSERT leaves the test early, and since this is declared
    // before the loops, it runs after the fixtures are gone.
    struct SystemAfterwards
    {
        ~SystemAfterwards() { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
    } restore;
    for (const AppearancePreference appearance : {AppearancePreference::light, AppearancePreference::dark}) {
        AppearanceCoordinator::applyToApplication(appearance);
        for (const bool trusted : {true, false}) {
            ManagerFixture fixture(kControlOptionK, false, trusted);
            fixture.manager.review();
            PermissionReadinessView* view = fixture.manager.view();
            ASSERT_NE(view, nullptr);
            QLabel* line = nullptr;
            // The label is found by its text, as the view offers no accessor used here. If several
            // matched, the last would be taken; if none did, the assertion below stops the test
            // before the null pointer is used.
            for (QLabel* label : view->findChildren<QLabel*>()) {
                if (label->text().contains(PermissionReadinessModel::permissionLabel())) {
                    line = label;
                }
            }
            ASSERT_NE(line, nullptr);
            const QColor text = line->palette().color(QPalette::WindowText);
            const QColor window = view->palette().color(QPalette::Window);
            // 4.5 to 1 is the contrast WCAG asks of normal-sized text at level AA. Both colours
            // come from the widgets' palettes, so nothing has to be painted.
            EXPECT_GE(BrelStyle::contrastRatio(text, window), 4.5)
                << (appearance == AppearancePreference::dark ? "dark" : "light")
                << (trusted ? ", granted: " : ", missing: ") << text.name().toStdString() << " on "
                << window.name().toStdString();
            if (trusted) {
                // Green must be strictly the strongest channel. A grey, with three equal channels,
                // could pass the contrast check but fails here.
                EXPECT_GT(text.greenF(), std::max(text.redF(), text.blueF())) << "still a green";
            }
            view->rightButton()->click();
        }
    }
}

TEST(PermissionReadinessWindowManagerTest, ShowsBothReasonsAndDeclinesFromTheCloseButtonOnlyWhilePending)
{
    ManagerFixture fixture(kOptionV, true, false);
    int completions = 0;
    ASSERT_TRUE(fixture.manager.showIfNeeded(true, [&completions] { ++completions; }));
    EXPECT_TRUE(fixture.manager.isVisible());
    EXPECT_EQ(fixture.manager.requestState().phase, PermissionRequestPhase::presented);
    // The signature names the permission, then the reasons separated by commas, the shortcut
    // first. A dismissal is stored in this form, so a change of format would no longer match what
    // was stored.
    EXPECT_EQ(fixture.manager.currentSignature(),
              QStringLiteral("accessibility:singleModifierShortcut,instantPaste"));
    ASSERT_NE(fixture.manager.view(), nullptr);
    EXPECT_EQ(fixture.manager.view()->model().reasonLines().size(), 2);
    EXPECT_EQ(fixture.manager.view()->leftButton()->text(), QStringLiteral("Use Previous Shortcut"));

    // Asking the system: the hint shows.
    fixture.manager.view()->rightButton()->click();
    EXPECT_EQ(fixture.manager.requestState().phase, PermissionRequestPhase::awaitingSystem);
    EXPECT_FALSE(fixture.manager.view()->hintLabel()->isHidden());

    // The close button declines: the shortcut reverts, the window goes, the completion runs once.
    fixture.manager.view()->window()->close();
    EXPECT_EQ(fixture.log, QStringList{QStringLiteral("declined")});
    EXPECT_FALSE(fixture.manager.isVisible());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(fixture.manager.requestState().phase, PermissionRequestPhase::idle);

    // With no request pending the close button does nothing.
    fixture.manager.notNow();
    EXPECT_EQ(fixture.log.size(), 1);
}

TEST(PermissionReadinessWindowManagerTest, APermissionThatArrivesClosesTheWindowAsGranted)
{
    ManagerFixture fixture(kOptionV, false, false);
    ASSERT_TRUE(fixture.manager.showIfNeeded(true));
    fixture.trust.setTrusted(true);
    // The check is run by hand, so the test need not wait for the view to notice the new trust.
    // The window closes inside this call; the view is not used again.
    fixture.manager.view()->check();
    EXPECT_EQ(fixture.log, QStringList{QStringLiteral("granted")});
    EXPECT_FALSE(fixture.manager.isVisible());
}

TEST(PermissionReadinessWindowManagerTest, SettingChangesRefillTheOpenWindowOrCloseIt)
{
    ManagerFixture fixture(kOptionV, false, false);
    int completions = 0;
    ASSERT_TRUE(fixture.manager.showIfNeeded(true, [&completions] { ++completions; }));
    ASSERT_EQ(fixture.manager.view()->model().reasonLines().size(), 1);

    // Instant paste on: the same window now lists two reasons.
    QWidget* window = fixture.manager.view()->window();
    fixture.preferences.setInstantPaste(true);
    fixture.manager.configurationDidChange();
    // The same pointer shows that the open window was refilled, not replaced by a new one.
    EXPECT_EQ(fixture.manager.view()->window(), window);
    EXPECT_EQ(fixture.manager.view()->model().reasonLines().size(), 2);
    EXPECT_EQ(completions, 0);

    // A two-modifier shortcut: nothing needs the permission, the window closes (not granted) and
    // the stored completion runs exactly once.
    fixture.preferences.setShortcut(kControlOptionK);
    fixture.manager.configurationDidChange();
    EXPECT_FALSE(fixture.manager.isVisible());
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(fixture.log.isEmpty());
    // The completion was used up when the window closed, so a further change of settings must not
    // run it again.
    fixture.manager.configurationDidChange();
    EXPECT_EQ(completions, 1);
}

TEST(PermissionReadinessWindowManagerTest, ADismissedSignatureIsNotShownAgainUnlessForced)
{
    ManagerFixture fixture(kOptionV, false, false);
    // This must equal the signature of the fixture's settings exactly: a one-modifier shortcut
    // with instant paste off gives that one reason and no comma.
    fixture.preferences.defaults().setString(PreferenceKeys::dismissedPermissionSignature,
                                             QStringLiteral("accessibility:singleModifierShortcut"));
    EXPECT_FALSE(fixture.manager.showIfNeeded(false));
    EXPECT_FALSE(fixture.manager.isVisible());
    EXPECT_TRUE(fixture.manager.showIfNeeded(true));
}
