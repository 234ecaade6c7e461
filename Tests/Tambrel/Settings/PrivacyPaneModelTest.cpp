/*
 * The tests drive PrivacyPaneModel and the protection change it starts, from the switch and its
 * confirmation to the stored setting, the message and the busy flag. Most use FakeSteps, which
 * logs the moves and answers with chosen outcomes; two use the real steps to see what becomes of
 * the stores. The fixture keeps preferences, stores and window state outside the model, so a test
 * can drop the window while a change runs. A change goes on after the call that starts it returns,
 * so outcomes are read only once the store has no change running.
 */
#include "Settings/PrivacyPaneModel.h"

#include "Settings/ArchiveProtectionChange.h"
#include "Settings/SettingsViewModel.h"
#include "SettingsTesting.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// Steps that answer on a later turn of the event loop, as the real moves do, with the outcomes
// the test chose, and record what they were asked.
struct FakeSteps
{
    bool vaultMoves = true;
    bool historyMoves = true;
    bool vaultMovesBack = true;
    std::vector<QString> calls;

    // The returned steps point back into this object, so it must stay in place and outlive any
    // change that uses them. The last two members are left empty and nothing is logged for them.
    ProtectionChangeSteps steps()
    {
        // Takes a pointer to the outcome, not its value, so a test can alter the flags after the
        // model has been given its steps.
        auto answer = [this](const char* name, const bool* outcome) {
            return [this, name, outcome](ArchiveProtectionMode to, ProtectionChangeSteps::Done done) {
                // Logged before the answer, so a move that fails is in the list too. An entry
                // reads "vault:keychain": the step, then the mode it was asked to move to.
                calls.push_back(QLatin1String(name) + u':' + ArchiveProtectionModes::rawValue(to));
                // The outcome is copied at the time of the call; changing the flag afterwards does
                // not alter an answer already on its way.
                QTimer::singleShot(0, qApp, [done, ok = *outcome] { done(ok); });
            };
        };
        return {answer("vault", &vaultMoves),
                answer("history", &historyMoves),
                answer("vaultBack", &vaultMovesBack),
                {},
                {}};
    }
};

// StoreFixture is a base and not a member so that it is built first: the initializers below
// already call its factories.
class PrivacyPaneModelTest : public ::testing::Test, public StoreFixture
{
protected:
    PrivacyPaneModelTest() : preferences(makePreferences()), store(makeStore()), passwords(makePasswords())
    {
        view = std::make_unique<SettingsViewModel>();
        model = makeModel();
    }

    // Builds another model over the same preferences, stores and view, as when the window is
    // opened again. It reads the current `view`, so that must be set before the call.
    std::unique_ptr<PrivacyPaneModel> makeModel()
    {
        return std::make_unique<PrivacyPaneModel>(
            *preferences, *store, *passwords, *view, [this] { ++reviews; }, fake.steps());
    }
    // Asks by store and not through the model, so it also works after the model and the view are
    // gone. It is false when the wait runs out first.
    bool settled()
    {
        return waitUntil([&] { return !ArchiveProtectionChange::running(*store); });
    }

    // Members are destroyed from the last to the first, so the model goes before the view, the
    // steps and the stores it was given by reference.
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<ClipboardStore> store;
    std::unique_ptr<PasswordManagerStore> passwords;
    FakeSteps fake;
    std::unique_ptr<SettingsViewModel> view;
    std::unique_ptr<PrivacyPaneModel> model;
    int reviews = 0;
};

struct ChainCase
{
    const char* name;
    bool vaultMoves;
    bool historyMoves;
    bool vaultMovesBack;
    // The exact calls in order; a step that must not be reached is simply absent.
    std::vector<QString> calls;
    const char* storedMode;
    // No value means that the change ends without a message.
    std::optional<QString> message;
};

} // namespace

TEST_F(PrivacyPaneModelTest, TheChainMovesTheVaultFirstAndWritesTheSettingOnlyAfterBothMoves)
{
    const QString toKeychain = QStringLiteral("vault:keychain");
    const QString historyToKeychain = QStringLiteral("history:keychain");
    const QString back = QStringLiteral("vaultBack:localFile");
    // With a vault that cannot move, the history is never asked and nothing needs moving back, so
    // there is one call. When the history refuses, the vault has already moved, and a third call
    // returns it to localFile. The stored mode becomes "keychain" only in the first case.
    const std::vector<ChainCase> cases = {
        {"both move", true, true, true, {toKeychain, historyToKeychain}, "keychain", std::nullopt},
        {"the vault cannot move",
         false,
         true,
         true,
         {toKeychain},
         "localFile",
         ArchiveProtectionChange::vaultFailureMessage()},
        {"the history cannot follow",
         true,
         false,
         true,
         {toKeychain, historyToKeychain, back},
         "localFile",
         QStringLiteral("Harnix could not change archive protection. Existing archives were restored.")},
        {"neither the history nor the vault back",
         true,
         false,
         false,
         {toKeychain, historyToKeychain, back},
         "localFile",
         ArchiveProtectionChange::rollbackFailureMessage()},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one model, so each starts from the same state. Without this, the
        // "keychain" stored by the first case and the message of an earlier failure would carry
        // over.
        preferences->setArchiveProtectionModeID(QStringLiteral("localFile"));
        view->dismissLaunchError();
        fake.calls.clear();
        fake.vaultMoves = c.vaultMoves;
        fake.historyMoves = c.historyMoves;
        fake.vaultMovesBack = c.vaultMovesBack;

        model->setKeychainProtection(true);
        EXPECT_TRUE(view->confirmKeychain());
        EXPECT_TRUE(fake.calls.empty()); // nothing before the confirmation
        // The fake steps answer from the event loop, which does not turn before settled(), so the
        // checks in between see a change that is still under way.
        model->confirmKeychain();
        EXPECT_FALSE(view->confirmKeychain());
        // Busy from the first step on, so no transfer or second change can start in between.
        EXPECT_TRUE(view->isChangingProtection());
        EXPECT_FALSE(model->canChangeProtection());
        EXPECT_FALSE(model->isKeychainProtected()); // the switch waits for the outcome
        ASSERT_TRUE(settled());
        // Compares the whole list, so an extra or repeated move fails as well as a missing one.
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(preferences->archiveProtectionModeID(), QLatin1String(c.storedMode));
        EXPECT_EQ(view->launchError(), c.message);
        EXPECT_FALSE(view->isChangingProtection());
        EXPECT_TRUE(model->canChangeProtection());
    }
}

TEST_F(PrivacyPaneModelTest, TurningTheKeyringOffChangesAtOnceWithoutConfirmation)
{
    // Written to the preferences after the model was built; the model has to read the mode afresh
    // and not keep the one it started with.
    preferences->setArchiveProtectionModeID(QStringLiteral("keychain"));
    EXPECT_TRUE(model->isKeychainProtected());
    model->setKeychainProtection(false);
    EXPECT_FALSE(view->confirmKeychain());
    ASSERT_TRUE(settled());
    EXPECT_EQ(fake.calls,
              (std::vector<QString>{QStringLiteral("vault:localFile"), QStringLiteral("history:localFile")}));
    EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("localFile"));
}

TEST_F(PrivacyPaneModelTest, CancellingTheConfirmationTouchesNothing)
{
    model->setKeychainProtection(true);
    model->cancelKeychain();
    EXPECT_FALSE(view->confirmKeychain());
    // Gives a step that was queued by mistake its turn, so that the empty list below means
    // something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake.calls.empty());
    // The test never sets a mode: localFile is what fresh preferences start with.
    EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("localFile"));
}

TEST_F(PrivacyPaneModelTest, AnUnknownStoredModeCountsAsTheKeyFile)
{
    preferences->setArchiveProtectionModeID(QStringLiteral("vault-v2"));
    EXPECT_FALSE(model->isKeychainProtected());
    EXPECT_TRUE(model->protectionCaption().startsWith(QStringLiteral("Standard protection")));
    fake.historyMoves = false;
    // Confirming starts the change by itself, without the switch being turned first. The vault
    // moves, the history refuses, and the third call shows which mode counts as the old one.
    model->confirmKeychain();
    ASSERT_TRUE(settled());
    // Moved back to the key file, the mode the unknown text stands for.
    EXPECT_EQ(fake.calls.back(), QStringLiteral("vaultBack:localFile"));
    // The setting is written only after both moves succeed, so a failed change keeps even a text
    // that names no known mode.
    EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("vault-v2"));
}

TEST_F(PrivacyPaneModelTest, ASecondChangeOrATransferInFlightIsNotStarted)
{
    model->confirmKeychain();
    // Dropped, not queued: the first change makes two calls, and a second one run later would add
    // its own to them.
    model->setKeychainProtection(false); // while the first runs
    ASSERT_TRUE(settled());
    EXPECT_EQ(fake.calls.size(), 2u);

    // The stored mode is "keychain" by now, so turning the switch off would be a real change. Only
    // the running export holds it back, and the store counts as busy as soon as exportHistory
    // returns.
    store->ingest(capturedClip(QStringLiteral("alpha")), 0);
    store->exportHistory(scratch.path() + QStringLiteral("/out.tambrel-history"),
                         QStringLiteral("long enough pw"), std::nullopt, [](auto) {});
    EXPECT_FALSE(model->canChangeProtection());
    model->setKeychainProtection(false);
    EXPECT_EQ(fake.calls.size(), 2u);
    // Lets the export end before the fixture takes down the store and the folder it writes to.
    ASSERT_TRUE(waitUntil([&] { return !store->isTransferringHistory(); }));
}

TEST_F(PrivacyPaneModelTest, AChangeOutlivesTheWindowThatStartedIt)
{
    model->confirmKeychain();
    // The model goes first because it refers to the view. The answers are still to come, so the
    // running change must not depend on either of them.
    model.reset();
    view.reset(); // the settings window closed
    ASSERT_TRUE(settled());
    EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("keychain"));

    // A failure with no window left goes to the application's message line.
    view = std::make_unique<SettingsViewModel>();
    model = makeModel();
    fake.historyMoves = false;
    // The first change left "keychain" stored, so this one goes back to localFile, and the refused
    // history makes it fail after the window is gone.
    model->setKeychainProtection(false);
    model.reset();
    view.reset();
    ASSERT_TRUE(settled());
    EXPECT_EQ(store->lastError(),
              QStringLiteral("Harnix could not change archive protection. Existing archives were restored."));
}

TEST_F(PrivacyPaneModelTest, AWindowOpenedDuringAChangeShowsItBusy)
{
    model->confirmKeychain();
    SettingsViewModel secondView;
    // This model did not start the change. It has to find it through the shared store when it is
    // built, and follow it to its end to clear the flag in its own view.
    PrivacyPaneModel second(
        *preferences, *store, *passwords, secondView, [] {}, fake.steps());
    EXPECT_TRUE(secondView.isChangingProtection());
    EXPECT_FALSE(second.canChangeProtection());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(secondView.isChangingProtection());
}

TEST_F(PrivacyPaneModelTest, PasswordManagerControlsFollowItsSwitch)
{
    // The switches start off in fresh preferences. The same model is asked again after each is
    // turned on, so its answers must follow the preferences without a rebuild.
    EXPECT_FALSE(model->canScanHistory());
    EXPECT_FALSE(model->canChangeOTPSourceRemoval());
    // There is no status text at all while the password manager is off, rather than an empty one.
    EXPECT_FALSE(model->scanStatusText());
    preferences->setPasswordManagerEnabled(true);
    EXPECT_TRUE(model->canScanHistory());
    EXPECT_TRUE(model->canChangeOTPSourceRemoval());

    EXPECT_FALSE(model->canEditClearDelay());
    preferences->setSensitiveClipboardClearEnabled(true);
    EXPECT_TRUE(model->canEditClearDelay());
    model->setClearDelaySeconds(3); // no 5 to 600 range here
    EXPECT_EQ(preferences->sensitiveClipboardClearSeconds(), 3);
    // A value above the limit is cut down to it and stored, not refused.
    model->setClearDelaySeconds(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(preferences->sensitiveClipboardClearSeconds(), PrivacyPaneModel::maximumClearDelaySeconds);
}

TEST_F(PrivacyPaneModelTest, ExcludedApplicationsAreAddedAsLinesOfTheirOwn)
{
    preferences->setExcludedBundleIDs(QStringLiteral("org.keepassxc.KeePassXC"));
    // The exclusions are one text with an identifier on each line, and a new one goes at the end.
    model->addExcludedApplication(QStringLiteral("com.bitwarden.desktop"));
    EXPECT_EQ(preferences->excludedBundleIDs(),
              QStringLiteral("org.keepassxc.KeePassXC\ncom.bitwarden.desktop"));
    // An identifier already in the text and one of spaces alone both leave it as it was, without a
    // repeated or blank line.
    model->addExcludedApplication(QStringLiteral("com.bitwarden.desktop")); // already listed
    model->addExcludedApplication(QStringLiteral("  "));
    EXPECT_EQ(preferences->excludedBundleIDs(),
              QStringLiteral("org.keepassxc.KeePassXC\ncom.bitwarden.desktop"));
    // Starting from an empty text, the first identifier must not get a line break in front of it.
    preferences->setExcludedBundleIDs(QString());
    model->addExcludedApplication(QStringLiteral("org.gnome.Evince"));
    EXPECT_EQ(preferences->excludedBundleIDs(), QStringLiteral("org.gnome.Evince"));

    // Exclusions have been off all along, yet the additions above were stored: this answer is for
    // the pane's controls, and addExcludedApplication does not depend on it.
    EXPECT_FALSE(model->canEditExclusions());
    EXPECT_TRUE(model->exclusionCaption().startsWith(QStringLiteral("Inactive by default")));
    preferences->setPrivacyExclusionsEnabled(true);
    EXPECT_TRUE(model->canEditExclusions());
    EXPECT_TRUE(model->exclusionCaption().startsWith(QStringLiteral("Active.")));
}

TEST_F(PrivacyPaneModelTest, ReviewPermissionsCallsTheWindowsAction)
{
    model->reviewPermissions();
    EXPECT_EQ(reviews, 1);
}

TEST_F(PrivacyPaneModelTest, AHistoryMoveRefusedBecauseATransferStartedMeanwhileMovesTheVaultBack)
{
    // Uses the real steps on the fixture's stores, and shares the fixture's view so that the
    // message can be read there.
    PrivacyPaneModel real(
        *preferences, *store, *passwords, *view, [] {}, ProtectionChangeSteps::of(*passwords, *store));
    store->ingest(capturedClip(QStringLiteral("alpha")), 0);
    real.confirmKeychain(); // the vault moves on its own queue
    // Started by another window while the vault moves: the history store is busy when its turn comes.
    store->exportHistory(scratch.path() + QStringLiteral("/out.tambrel-history"),
                         QStringLiteral("long enough pw"), std::nullopt, [](auto) {});
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->launchError(), ArchiveProtectionChange::historyFailureMessage());
    EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("localFile"));
    // The setting and both stores must agree on one mode again. The vault had already moved when
    // the history refused, so this holds only if it was moved back.
    EXPECT_EQ(store->protectionMode(), ArchiveProtectionMode::localFile);
    EXPECT_EQ(passwords->protectionMode(), ArchiveProtectionMode::localFile);
    ASSERT_TRUE(waitUntil([&] { return !store->isTransferringHistory(); }));
}

TEST_F(PrivacyPaneModelTest, TheScanLineCountsCheckedClips)
{
    std::vector<ClipItem> history;
    // Each clip gets its own text and time, 1000 to 1041, so no two are alike and the total stays
    // at 42.
    for (int index = 0; index < 42; ++index) {
        history.push_back(capturedClip(QStringLiteral("note %1").arg(index), 1000 + index));
    }
    preferences->setPasswordManagerEnabled(true);
    passwords->setCanModify([] { return true; });
    passwords->setHistoryItems([history] { return history; });
    // Called once permission and the history source are in place. The wait that follows lets any
    // scan set off here finish, so the one measured below is started by the model.
    passwords->reconcileAccess();
    ASSERT_TRUE(waitUntil([&] {
        // Each poll lets the parse queue finish its work before the flag is read.
        passwords->waitForParseQueue();
        return !passwords->isScanningHistory();
    }));
    model->scanHistory();
    // The scan counts as running as soon as the call returns, which also keeps a second one from
    // being offered.
    EXPECT_TRUE(model->isScanningHistory());
    EXPECT_FALSE(model->canScanHistory());
    EXPECT_TRUE(model->scanStatusText()->startsWith(QStringLiteral("Scanning clipboard history: ")));
    ASSERT_TRUE(waitUntil([&] {
        passwords->waitForParseQueue();
        return !passwords->isScanningHistory();
    }));
    // The first number is the clips checked and the second the total; they meet when the scan is
    // over.
    EXPECT_EQ(model->scanStatusText(), QStringLiteral("History checked: 42 of 42"));
    EXPECT_TRUE(model->canScanHistory());
}

TEST_F(PrivacyPaneModelTest, AChangeOverAHistoryThatCouldNotBeOpenedSaysWhyAndMovesNothing)
{
    // Keychain protection, the keyring locked at start: the user switches to the key file to
    // "fix" the empty history. Nothing may move, and the pane says why.
    ASSERT_TRUE(archive->save({capturedClip(QStringLiteral("alpha")), capturedClip(QStringLiteral("bravo"))},
                              ArchiveProtectionMode::keychain)
                    .ok());
    preferences->setArchiveProtectionModeID(QStringLiteral("keychain"));
    // Set before the stores are made, so both start without access to their key, as after a login
    // with the keyring still locked.
    secrets->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("locked")});
    auto history = makeStore(ArchiveProtectionMode::keychain);
    auto vault = makePasswords(ArchiveProtectionMode::keychain);
    PrivacyPaneModel real(
        *preferences, *history, *vault, *view, [] {}, ProtectionChangeSteps::of(*vault, *history));
    // The fixture's settled() watches its own store; this change runs on the local `history`.
    auto done = [&] { return waitUntil([&] { return !ArchiveProtectionChange::running(*history); }); };
    // The names would reveal a new key file or an archive set aside, and the bytes an archive
    // written over in place.
    const std::set<QString> before = filesIn(folder);
    const QByteArray archiveBefore = readFile(archive->keychainArchiveURL);

    // Turning the keyring off asks for no confirmation, so this call already starts the change.
    real.setKeychainProtection(false);
    ASSERT_TRUE(done());
    ASSERT_TRUE(view->launchError().has_value());
    EXPECT_TRUE(view->launchError()->contains(QStringLiteral("keyring is not available")));
    EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("keychain"));
    EXPECT_EQ(vault->protectionMode(), ArchiveProtectionMode::keychain);
    EXPECT_EQ(filesIn(folder), before);
    EXPECT_EQ(readFile(archive->keychainArchiveURL), archiveBefore);

    // Unlocked, the same switch first reads the history and keeps every clip.
    unlockKeyring(*secrets, keys);
    // Clears the first attempt's message, so the check below speaks for the second attempt alone.
    view->dismissLaunchError();
    // The same stores are used without a restart, so the clips they could not read at the start
    // have to be loaded as part of this change.
    real.setKeychainProtection(false);
    ASSERT_TRUE(done());
    EXPECT_FALSE(view->launchError().has_value());
    EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("localFile"));
    // Both clips must be there: moving the empty history the store began with would have lost
    // them.
    EXPECT_EQ(titlesOf(history->items()), (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
}
