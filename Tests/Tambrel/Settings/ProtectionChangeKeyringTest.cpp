// Runs against a real gnome-keyring in a private D-Bus session (see run-with-keyring.sh).
#include "Settings/ArchiveProtectionChange.h"
#include "Settings/PrivacyPaneModel.h"
#include "Settings/SettingsViewModel.h"

#include "Keychain/QtKeychainSecretItemStore.h"
#include "SettingsTesting.h"
#include "TestSupport/DesktopKeyringPrompter.h"

#include <QApplication>
#include <QFile>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;
using namespace std::chrono_literals;

namespace {

PasswordRecord login(const QString& service)
{
    return PasswordRecord(QUuid::createUuid(), service, std::nullopt, QStringLiteral("ann"),
                          QStringLiteral("S3cret!pw"), {}, std::nullopt, QString(), kFixedNow);
}

// The history and the vault on a data folder whose keyring mode uses the session's secret service.
struct KeyringFiles
{
    // `limit`: how long a keyring call waits, its unlock prompt included.
    explicit KeyringFiles(std::chrono::milliseconds limit = 5000ms)
        : keys(std::make_shared<QtKeychainSecretItemStore>(limit)), clock(kFixedNow),
          folder(scratch.path() + QStringLiteral("/com.pelgrove.Tambrel")),
          archive(std::make_shared<EncryptedArchiveStore>(folder, keys, clock)),
          vault(std::make_shared<EncryptedPasswordArchiveStore>(archive))
    {
    }

    std::unique_ptr<ClipboardStore> history(ArchiveProtectionMode mode)
    {
        return std::make_unique<ClipboardStore>(mode, true, archive, clock, sleeper);
    }
    std::unique_ptr<PasswordManagerStore> passwords(ArchiveProtectionMode mode)
    {
        auto store = std::make_unique<PasswordManagerStore>(mode, true, vault, scheduler, clock, sleeper);
        store->setCanModify([] { return true; });
        store->reconcileAccess();
        return store;
    }

    QTemporaryDir scratch;
    ArchiveKeyProvider keys;
    FixedClock clock;
    ScriptedSleeper sleeper;
    ManualMainThreadScheduler scheduler;
    QString folder;
    std::shared_ptr<EncryptedArchiveStore> archive;
    std::shared_ptr<EncryptedPasswordArchiveStore> vault;
};

// Changes the protection through the Privacy pane as the user does and waits for the chain.
void changeThroughThePane(PrivacyPaneModel& model, ClipboardStore& store, bool toKeyring)
{
    if (toKeyring) {
        model.setKeychainProtection(true);
        model.confirmKeychain();
    } else {
        model.setKeychainProtection(false);
    }
    ASSERT_TRUE(waitUntil([&] { return !ArchiveProtectionChange::running(store); }));
}

} // namespace

TEST(ProtectionChangeKeyringTest, HistoryAndVaultMoveToTheKeyringAndBackWithNothingLost)
{
    KeyringFiles files;
    auto preferences = makePreferences();
    {
        auto history = files.history(ArchiveProtectionMode::localFile);
        auto passwords = files.passwords(ArchiveProtectionMode::localFile);
        history->ingest(capturedClip(QStringLiteral("copied before the move")), 0);
        passwords->add(login(QStringLiteral("Mail")));
        ASSERT_EQ(passwords->records().size(), 1u);
        SettingsViewModel view;
        PrivacyPaneModel model(
            *preferences, *history, *passwords, view, [] {}, ProtectionChangeSteps::of(*passwords, *history));

        changeThroughThePane(model, *history, true);
        EXPECT_FALSE(view.launchError()) << view.launchError().value_or(QString()).toStdString();
        EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("keychain"));
        EXPECT_TRUE(model.isKeychainProtected());
        EXPECT_EQ(history->protectionMode(), ArchiveProtectionMode::keychain);
        EXPECT_EQ(passwords->protectionMode(), ArchiveProtectionMode::keychain);
        history->flushPersistence();
        passwords->flushPersistence();
    }
    EXPECT_TRUE(QFile::exists(files.archive->keychainArchiveURL));
    EXPECT_TRUE(QFile::exists(files.vault->keychainArchiveURL));
    EXPECT_FALSE(QFile::exists(files.archive->localArchiveURL));
    EXPECT_FALSE(QFile::exists(files.vault->localArchiveURL));
    // The key lives only in the keyring now.
    EXPECT_FALSE(QFile::exists(files.archive->localKeyURL));

    {
        // A new start in keyring mode finds both; then everything moves back to the key file.
        auto history = files.history(ArchiveProtectionMode::keychain);
        auto passwords = files.passwords(ArchiveProtectionMode::keychain);
        EXPECT_FALSE(history->lastError());
        EXPECT_EQ(titlesOf(history->items()), (std::set<QString>{QStringLiteral("copied before the move")}));
        EXPECT_EQ(servicesOf(*passwords), (std::set<QString>{QStringLiteral("Mail")}));
        history->ingest(capturedClip(QStringLiteral("copied under the keyring")), 0);
        SettingsViewModel view;
        PrivacyPaneModel model(
            *preferences, *history, *passwords, view, [] {}, ProtectionChangeSteps::of(*passwords, *history));

        changeThroughThePane(model, *history, false);
        EXPECT_FALSE(view.launchError()) << view.launchError().value_or(QString()).toStdString();
        EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("localFile"));
        EXPECT_EQ(history->protectionMode(), ArchiveProtectionMode::localFile);
        EXPECT_EQ(passwords->protectionMode(), ArchiveProtectionMode::localFile);
        history->flushPersistence();
        passwords->flushPersistence();
    }
    EXPECT_TRUE(QFile::exists(files.archive->localArchiveURL));
    EXPECT_TRUE(QFile::exists(files.vault->localArchiveURL));
    EXPECT_TRUE(QFile::exists(files.archive->localKeyURL));
    EXPECT_FALSE(QFile::exists(files.archive->keychainArchiveURL));
    EXPECT_FALSE(QFile::exists(files.vault->keychainArchiveURL));
    // Nothing is sealed with the keyring's key any more: its item is gone from the keyring too.
    auto item =
        QtKeychainSecretItemStore().read(files.archive->keyStore.service, files.archive->keyStore.account);
    ASSERT_FALSE(item.ok());
    EXPECT_EQ(item.error().kind, SecretItemStoreErrorKind::notFound) << item.error().message.toStdString();

    auto history = files.history(ArchiveProtectionMode::localFile);
    auto passwords = files.passwords(ArchiveProtectionMode::localFile);
    EXPECT_FALSE(history->lastError());
    EXPECT_EQ(titlesOf(history->items()), (std::set<QString>{QStringLiteral("copied before the move"),
                                                             QStringLiteral("copied under the keyring")}));
    EXPECT_EQ(servicesOf(*passwords), (std::set<QString>{QStringLiteral("Mail")}));
}

// Key-file mode with the keyring locked. Turning keyring protection on puts up the keyring's unlock
// prompt, and Escape cancels it: the alert says that the keyring is locked and its prompt was
// cancelled, and what to do. That refusal never answers for the user later: each new try asks the
// keyring again (its prompt shows again), and once the keyring is unlocked elsewhere the change
// goes through.
TEST(ProtectionChangeKeyringTest, EachTryAsksTheLockedKeyringAgainAndTheAlertSaysWhyItFailed)
{
    DesktopKeyringPrompter prompter;
    ASSERT_TRUE(prompter.start());
    // The keyring waits for its prompt as long as a person may take.
    KeyringFiles files(60s);
    auto preferences = makePreferences();
    auto history = files.history(ArchiveProtectionMode::localFile);
    auto passwords = files.passwords(ArchiveProtectionMode::localFile);
    history->ingest(capturedClip(QStringLiteral("copied before the move")), 0);
    passwords->add(login(QStringLiteral("Mail")));
    SettingsViewModel view;
    PrivacyPaneModel model(
        *preferences, *history, *passwords, view, [] {}, ProtectionChangeSteps::of(*passwords, *history));
    const QString collection = defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());
    // Unlocked as at login, whatever an earlier test left.
    ASSERT_TRUE(!collectionIsLocked(collection) || unlockCollection(collection));
    ASSERT_TRUE(lockCollection(collection));

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        view.dismissLaunchError();
        model.setKeychainProtection(true);
        model.confirmKeychain();
        EXPECT_TRUE(prompter.cancel()) << "the keyring's unlock prompt did not show";
        ASSERT_TRUE(waitUntil([&] { return !ArchiveProtectionChange::running(*history); }));
        ASSERT_TRUE(view.launchError());
        const QString alert = *view.launchError();
        EXPECT_TRUE(alert.startsWith(ArchiveProtectionChange::vaultFailureMessage())) << alert.toStdString();
        EXPECT_TRUE(alert.contains(QLatin1String("keyring is locked"))) << alert.toStdString();
        EXPECT_TRUE(alert.contains(QLatin1String("cancelled"))) << alert.toStdString();
        EXPECT_TRUE(alert.contains(QLatin1String("unlock the keyring when it asks"))) << alert.toStdString();
        EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("localFile"));
        EXPECT_EQ(passwords->protectionMode(), ArchiveProtectionMode::localFile);
    }

    // Unlocked in another program (its prompt answered with the keyring's password).
    ASSERT_TRUE(prompter.unlockThroughPrompt(collection));
    view.dismissLaunchError();
    const int promptsBefore = prompter.met();
    changeThroughThePane(model, *history, true);
    EXPECT_FALSE(view.launchError()) << view.launchError().value_or(QString()).toStdString();
    EXPECT_EQ(preferences->archiveProtectionModeID(), QStringLiteral("keychain"));
    EXPECT_EQ(history->protectionMode(), ArchiveProtectionMode::keychain);
    EXPECT_EQ(passwords->protectionMode(), ArchiveProtectionMode::keychain);
    EXPECT_EQ(prompter.met(), promptsBefore);
    EXPECT_FALSE(prompter.isShowing());
    EXPECT_EQ(servicesOf(*passwords), (std::set<QString>{QStringLiteral("Mail")}));
    history->flushPersistence();
    passwords->flushPersistence();
    EXPECT_TRUE(QFile::exists(files.vault->keychainArchiveURL));
    EXPECT_TRUE(QFile::exists(files.archive->keychainArchiveURL));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
