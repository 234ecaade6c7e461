/*
 * Checks which global shortcut ends up registered when the wanted one is taken by another
 * application or needs a permission that is missing. configureInitialShortcut() makes the start-up
 * choice, and after subscribe() each change of the preference reaches the policy as well. The
 * fixture replaces the system with an in-memory key grabber, trust flag and settings, so a test
 * can take or free a key at will. Results show in the registered shortcut, the preference and the
 * store's error message, and some of them only after a turn of the event loop.
 */
#include "App/ShortcutRegistrationPolicy.h"
#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/MemoryPasteboard.h"
#include "Keyboard/GlobalHotKey.h"
#include "Keyboard/KeyGrabber.h"
#include "Keyboard/KeySynthesizer.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Store/ClipboardStore.h"
#include "TestSupport/HistoryStoreTesting.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// The two built-in fallbacks, tried in this order: ⌥⇧W first, then ⇧⌘V if that one is taken.
const HotKeyConfiguration kOptionShiftW = HotKeyConfiguration::optionShiftW();
const HotKeyConfiguration kShiftCommandV = HotKeyConfiguration::shiftCommandV();
// A single modifier, so it can be registered only with the accessibility permission. The tests use
// it wherever the permission decides.
const HotKeyConfiguration kOptionV{9, HotKeyConfiguration::optionMask, QStringLiteral("⌥V")};
// Two modifiers and not a built-in: the user's own choice, which the tests mark as taken
// elsewhere.
const HotKeyConfiguration kControlOptionK{
    40, HotKeyConfiguration::controlMask | HotKeyConfiguration::optionMask, QStringLiteral("⌃⌥K")};

// Declaration order matters: the hot key is built from the grabber and the trust flag, and the
// policy from nearly everything above it. The readiness list also stands before the policy, whose
// callbacks append to it.
struct PolicyFixture : ArchiveFixture
{
    // Without a stored shortcut its key is left out altogether, so the preferences supply their
    // default, ⌥⇧W.
    explicit PolicyFixture(std::optional<HotKeyConfiguration> stored, bool trusted,
                           std::vector<HotKeyConfiguration> takenElsewhere, bool background = false)
        : trust(trusted),
          preferences(std::make_unique<InMemorySettingsDomain>(
              stored ? Json{{"shortcutConfiguration", stored->toJson()}, {"preferencesSchema", 4}}
                     : Json{{"preferencesSchema", 4}})),
          actions(pasteboard, trust, scheduler), store(ArchiveProtectionMode::localFile, false, archive),
          hotKey(grabber, trust, [] {}),
          policy(preferences, actions, store, hotKey, background,
                 ShortcutRegistrationPolicy::Readiness{
                     [this] { readiness << QStringLiteral("show(force)"); },
                     [this] { readiness << QStringLiteral("configurationDidChange"); }})
    {
        // The constructor registers no shortcut itself. Tests call configureInitialShortcut()
        // afterwards, so these keys are already taken at the first attempt.
        for (const HotKeyConfiguration& shortcut : takenElsewhere) {
            take(shortcut, true);
        }
    }

    // The grabber knows key chords, not configurations, so the shortcut is converted first.
    // Passing false frees a key again in the middle of a test.
    void take(const HotKeyConfiguration& shortcut, bool taken)
    {
        const std::optional<KeyChord> chord = GlobalHotKey::chordFor(shortcut);
        // Stops before the dereference below if the shortcut has no chord.
        ASSERT_TRUE(chord.has_value()) << shortcut.displayText.toStdString();
        grabber.setTakenElsewhere(*chord, taken);
    }

    // Reads the raw stored value, so nullopt means that nothing was ever written. The preference's
    // own getter is not used, as it could answer with a default.
    std::optional<QString> storedProven() const
    {
        const std::optional<Json> value =
            preferences.defaults().storedValue(PreferenceKeys::lastProvenShortcutConfiguration);
        return value ? std::optional<QString>(QString::fromStdString(value->dump())) : std::nullopt;
    }

    MemoryPasteboard pasteboard;
    MemoryAccessibilityTrust trust;
    ManualMainThreadScheduler scheduler;
    MemoryKeyGrabber grabber;
    AppPreferences preferences;
    ClipboardActions actions;
    ClipboardStore store;
    GlobalHotKey hotKey;
    QStringList readiness;
    ShortcutRegistrationPolicy policy;
};

} // namespace

// Start-up with each stored shortcut, permission and taken keys: what is active, what the setting
// holds afterwards and what the status line says.
TEST(ShortcutRegistrationPolicyTest, StartUpScenarios)
{
    using P = ShortcutRegistrationPolicy;
    // The active shortcut and the setting are separate on purpose: with the permission missing,
    // the setting keeps the user's wish while a fallback does the work.
    struct Case
    {
        const char* name;
        std::optional<HotKeyConfiguration> stored;
        bool trusted;
        std::vector<HotKeyConfiguration> taken;
        // Nullopt means that no shortcut could be registered at all.
        std::optional<HotKeyConfiguration> active;
        HotKeyConfiguration setting;
        std::optional<QString> message;
        QStringList readiness;
    };
    // Two rules run through the table. A missing permission leaves the setting alone: ⌥V stays
    // stored while ⌥⇧W works. A taken key rewrites the setting to the fallback: ⌃⌥K becomes ⌥⇧W.
    // If nothing can be registered, the setting stays in both situations, and the readiness window
    // is not asked for, since it appears only alongside a working fallback.
    const Case cases[] = {
        {"default registers", std::nullopt, true, {}, kOptionShiftW, kOptionShiftW, std::nullopt, {}},
        {"one modifier without permission keeps the proven default",
         kOptionV,
         false,
         {},
         kOptionShiftW,
         kOptionV,
         P::needsAccessibilityMessage(kOptionV, kOptionShiftW),
         {QStringLiteral("show(force)")}},
        {"one modifier without permission, default taken",
         kOptionV,
         false,
         {kOptionShiftW},
         kShiftCommandV,
         kOptionV,
         P::needsAccessibilityMessage(kOptionV, kShiftCommandV),
         {QStringLiteral("show(force)")}},
        {"one modifier without permission, nothing free",
         kOptionV,
         false,
         {kOptionShiftW, kShiftCommandV},
         std::nullopt,
         kOptionV,
         P::noBuiltInMessage(),
         {}},
        {"one modifier with permission", kOptionV, true, {}, kOptionV, kOptionV, std::nullopt, {}},
        {"taken two-modifier shortcut falls back to the default",
         kControlOptionK,
         true,
         {kControlOptionK},
         kOptionShiftW,
         kOptionShiftW,
         P::usedElsewhereMessage(kControlOptionK),
         {}},
        {"taken default falls back to the second built-in",
         kOptionShiftW,
         true,
         {kOptionShiftW},
         kShiftCommandV,
         kShiftCommandV,
         P::defaultReplacedMessage(kOptionShiftW, kShiftCommandV),
         {}},
        {"everything taken",
         kControlOptionK,
         true,
         {kControlOptionK, kOptionShiftW, kShiftCommandV},
         std::nullopt,
         kControlOptionK,
         P::nothingRegisteredMessage(kControlOptionK),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyFixture fixture(c.stored, c.trusted, c.taken);
        fixture.policy.configureInitialShortcut();
        // Subscribing straight after start-up must not disturb its result, for example by dropping
        // the fallback for a setting that still lacks its permission.
        fixture.policy.subscribe();
        QCoreApplication::processEvents();
        EXPECT_EQ(fixture.policy.activeShortcut(), c.active);
        // The policy's own record and the hot key's registration are checked separately, so that
        // they cannot drift apart unnoticed.
        EXPECT_EQ(fixture.hotKey.registeredShortcut(), c.active);
        EXPECT_EQ(fixture.preferences.shortcut(), c.setting);
        EXPECT_EQ(fixture.store.lastError(), c.message);
        EXPECT_EQ(fixture.readiness, c.readiness);
    }
}

TEST(ShortcutRegistrationPolicyTest, BackgroundStartUpDoesNotOpenTheReadinessWindow)
{
    // The last argument marks a background start. Otherwise this is the second case of the table,
    // so only the readiness call may differ: ⌥⇧W is still registered.
    PolicyFixture fixture(kOptionV, false, {}, true);
    fixture.policy.configureInitialShortcut();
    QCoreApplication::processEvents();
    EXPECT_TRUE(fixture.readiness.isEmpty());
    EXPECT_EQ(fixture.policy.activeShortcut(), kOptionShiftW);
}

TEST(ShortcutRegistrationPolicyTest, AFallbackAtStartUpDoesNotRewriteTheProvenShortcut)
{
    PolicyFixture fixture(kControlOptionK, true, {kControlOptionK});
    fixture.policy.configureInitialShortcut();
    // ⌥⇧W is registered at this point, but as a stand-by the user did not pick, so it is not
    // recorded as proven.
    EXPECT_EQ(fixture.storedProven(), std::nullopt);
}

TEST(ShortcutRegistrationPolicyTest, ARecordedShortcutThatIsTakenIsSetBackAndTheSetBackSticks)
{
    PolicyFixture fixture(std::nullopt, true, {kControlOptionK});
    fixture.policy.configureInitialShortcut();
    fixture.policy.subscribe();
    // The set-back returns to whatever was active before, so the rest of the test depends on this
    // start.
    ASSERT_EQ(fixture.policy.activeShortcut(), kOptionShiftW);

    // The policy answers within setShortcut(): the message is there and the old key still
    // registered before any event is processed.
    fixture.preferences.setShortcut(kControlOptionK);
    EXPECT_EQ(fixture.store.lastError(), ShortcutRegistrationPolicy::usedElsewhereMessage(kControlOptionK));
    EXPECT_EQ(fixture.hotKey.registeredShortcut(), kOptionShiftW);
    // The preference itself is corrected only in this later turn, not inside the change that is
    // being reported.
    QCoreApplication::processEvents();
    // The setting and its stored value hold the shortcut that works, not the refused one.
    EXPECT_EQ(fixture.preferences.shortcut(), kOptionShiftW);
    auto stored =
        HotKeyConfiguration::fromJson(*fixture.preferences.defaults().storedValue(PreferenceKeys::shortcut));
    EXPECT_EQ(stored, kOptionShiftW);
    // The set-back is a change of the setting too, and it registers a working shortcut. Neither
    // may wipe the message that tells the user why the choice did not hold.
    EXPECT_EQ(fixture.store.lastError(), ShortcutRegistrationPolicy::usedElsewhereMessage(kControlOptionK));
}

TEST(ShortcutRegistrationPolicyTest, ASetBackIsDroppedWhenTheUserChoseAgainMeanwhile)
{
    PolicyFixture fixture(std::nullopt, true, {kControlOptionK});
    fixture.policy.configureInitialShortcut();
    fixture.policy.subscribe();
    // Refused, which queues a set-back to ⌥⇧W.
    fixture.preferences.setShortcut(kControlOptionK);
    fixture.preferences.setShortcut(kShiftCommandV); // before the set-back's turn
    QCoreApplication::processEvents();
    // Had the queued set-back run regardless, it would have replaced ⇧⌘V with ⌥⇧W here.
    EXPECT_EQ(fixture.preferences.shortcut(), kShiftCommandV);
    EXPECT_EQ(fixture.policy.activeShortcut(), kShiftCommandV);
}

TEST(ShortcutRegistrationPolicyTest, OneModifierWithoutPermissionAsksThenDeclineRevertsAndGrantSwitches)
{
    {
        // Both blocks start from the same state, each with its own fixture: the first declines the
        // permission, the second grants it.
        PolicyFixture fixture(std::nullopt, false, {});
        fixture.policy.configureInitialShortcut();
        fixture.policy.subscribe();
        fixture.preferences.setShortcut(kOptionV);
        EXPECT_EQ(fixture.store.lastError(),
                  ShortcutRegistrationPolicy::needsAccessibilityMessage(kOptionV, kOptionShiftW));
        QCoreApplication::processEvents();
        EXPECT_EQ(fixture.readiness, QStringList{QStringLiteral("show(force)")});
        EXPECT_EQ(fixture.hotKey.registeredShortcut(), kOptionShiftW);
        // Unlike a taken key, a shortcut that waits for permission is not set back after the turn,
        // so a later grant can still switch to it.
        EXPECT_EQ(fixture.preferences.shortcut(), kOptionV);

        // Declining: back to the proven shortcut, message cleared, window re-evaluated.
        fixture.policy.revertPermissionDependentChoices();
        EXPECT_EQ(fixture.preferences.shortcut(), kOptionShiftW);
        EXPECT_EQ(fixture.store.lastError(), std::nullopt);
        // The list already holds the earlier "show(force)", so the test looks for the entry and
        // does not compare the whole list.
        EXPECT_TRUE(fixture.readiness.contains(QStringLiteral("configurationDidChange")));
    }
    {
        PolicyFixture fixture(std::nullopt, false, {});
        fixture.policy.configureInitialShortcut();
        fixture.policy.subscribe();
        fixture.preferences.setShortcut(kOptionV);
        // Granting: the grant callback registers the setting.
        fixture.trust.setTrusted(true);
        // The order counts: the trust flag changes first, then the actions read it again, and only
        // then is the shortcut registered.
        fixture.actions.refreshAccessibility();
        fixture.policy.registerHotKey(fixture.preferences.shortcut());
        EXPECT_EQ(fixture.policy.activeShortcut(), kOptionV);
        // A choice of the user's that registers becomes the proven one, to which a later decline
        // returns.
        EXPECT_EQ(fixture.preferences.lastProvenShortcut(), kOptionV);
        EXPECT_EQ(fixture.store.lastError(), std::nullopt);
    }
}

TEST(ShortcutRegistrationPolicyTest, ASuccessfulRegistrationClearsOnlyAccessibilityMessages)
{
    PolicyFixture fixture(std::nullopt, true, {});
    // There is no subscribe() here. Registrations are made directly, so no change of the
    // preference interferes with the messages.
    fixture.policy.configureInitialShortcut();
    for (const QString& message :
         {ShortcutRegistrationPolicy::usedElsewhereMessage(kControlOptionK),
          ShortcutRegistrationPolicy::defaultReplacedMessage(kOptionShiftW, kShiftCommandV),
          ShortcutRegistrationPolicy::nothingRegisteredMessage(kControlOptionK)}) {
        // From the second round on, ⇧⌘V is already active. Registering it again must keep the
        // message just the same.
        fixture.store.setLastError(message);
        fixture.policy.registerHotKey(kShiftCommandV);
        EXPECT_EQ(fixture.store.lastError(), message);
    }
    // The message names ⌥V and ⌃⌥K, but ⌥⇧W is what gets registered. It must be cleared as a
    // message of its kind, not by comparing it with the text for the current shortcuts.
    fixture.store.setLastError(
        ShortcutRegistrationPolicy::needsAccessibilityMessage(kOptionV, kControlOptionK));
    fixture.policy.registerHotKey(kOptionShiftW);
    EXPECT_EQ(fixture.store.lastError(), std::nullopt);
}

TEST(ShortcutRegistrationPolicyTest, WithNothingActiveAOneModifierChangeNamesTheShortcutActuallyKept)
{
    // ⌥⇧W is taken, so the message must not promise it; ⇧⌘V is what is kept.
    PolicyFixture fixture(kControlOptionK, false, {kControlOptionK, kOptionShiftW, kShiftCommandV});
    fixture.policy.configureInitialShortcut();
    fixture.policy.subscribe();
    // The stored shortcut and both built-ins are taken, so there is no active shortcut to keep and
    // the policy has to look for one afresh.
    ASSERT_EQ(fixture.policy.activeShortcut(), std::nullopt);
    fixture.take(kShiftCommandV, false);
    // Needs the permission, which is missing. The built-ins are tried in order: ⌥⇧W is still
    // taken, ⇧⌘V has just been freed.
    fixture.preferences.setShortcut(kOptionV);
    EXPECT_EQ(fixture.policy.activeShortcut(), kShiftCommandV);
    EXPECT_EQ(fixture.store.lastError(),
              ShortcutRegistrationPolicy::needsAccessibilityMessage(kOptionV, kShiftCommandV));
}

TEST(ShortcutRegistrationPolicyTest, MessagesReadAsTheUserSeesThem)
{
    // The configurations carry symbols such as ⌥V, while the messages spell out the modifiers: ⌥
    // reads as Alt and ⌘ as Super.
    EXPECT_EQ(ShortcutRegistrationPolicy::needsAccessibilityMessage(kOptionV, kOptionShiftW),
              QStringLiteral(
                  "Alt+V needs Accessibility access. Allow it to use this shortcut, or keep Alt+Shift+W."));
    EXPECT_EQ(ShortcutRegistrationPolicy::defaultReplacedMessage(kOptionShiftW, kShiftCommandV),
              QStringLiteral(
                  "Alt+Shift+W is already used by another application, so Harnix is using Shift+Super+V."));
}

TEST(ShortcutRegistrationPolicyTest, ALostPermissionWithNothingActiveKeepsABuiltInAndNamesIt)
{
    // Nothing registered at start; then ⌥V is asked for while the permission is missing and only
    // ⇧⌘V is free: the message names ⇧⌘V, which is what works now.
    PolicyFixture fixture(kControlOptionK, false, {kControlOptionK, kOptionShiftW, kShiftCommandV});
    fixture.policy.configureInitialShortcut();
    ASSERT_EQ(fixture.policy.activeShortcut(), std::nullopt);
    fixture.take(kShiftCommandV, false);
    // Called directly, without subscribe(), so the preference still holds ⌃⌥K when ⌥V is asked
    // for.
    fixture.policy.registerHotKey(kOptionV);
    EXPECT_EQ(fixture.policy.activeShortcut(), kShiftCommandV);
    // The setting moves to the shortcut that works, and does so before any event is processed.
    EXPECT_EQ(fixture.preferences.shortcut(), kShiftCommandV);
    EXPECT_EQ(fixture.store.lastError(),
              ShortcutRegistrationPolicy::needsAccessibilityMessage(kOptionV, kShiftCommandV));
}

// Declining with the proven shortcut taken: the fallback replaces the one-modifier shortcut the
// user declined, and the status line must not claim that the default is taken by something else.
TEST(ShortcutRegistrationPolicyTest, ADeclineThatFallsBackReportsNoDefaultConflict)
{
    PolicyFixture fixture(kOptionV, false, {kControlOptionK});
    // Must come before the start-up choice. ⌥V lacks its permission and the proven ⌃⌥K is taken,
    // so start-up lands on ⌥⇧W.
    fixture.preferences.setLastProvenShortcut(kControlOptionK);
    fixture.policy.configureInitialShortcut();
    fixture.policy.subscribe();
    ASSERT_EQ(fixture.policy.activeShortcut(), kOptionShiftW);

    // Declining aims for the proven ⌃⌥K, finds it taken and falls back to ⌥⇧W, which is active
    // already. The setting therefore goes from ⌥V to ⌥⇧W.
    fixture.policy.revertPermissionDependentChoices();
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.policy.activeShortcut(), kOptionShiftW);
    EXPECT_EQ(fixture.preferences.shortcut(), kOptionShiftW);
    // Checked after the event turn, so a message set by posted work would be caught as well.
    EXPECT_EQ(fixture.store.lastError(), std::nullopt);
}
