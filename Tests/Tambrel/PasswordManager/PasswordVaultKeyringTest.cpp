// Runs against a real gnome-keyring in a private D-Bus session (see run-with-keyring.sh).
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"

#include "Keychain/QtKeychainSecretItemStore.h"
#include "PasswordManagerTesting.h"
#include "TestSupport/DesktopKeyringPrompter.h"
#include "TestSupport/OTPTestSupport.h"
#include "TestSupport/SecretServiceTesting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto kLocal = ArchiveProtectionMode::localFile;
constexpr auto kKeychain = ArchiveProtectionMode::keychain;

PasswordRecord login(const QString& user)
{
    return PasswordRecord(QUuid::createUuid(), QStringLiteral("Bank"), std::nullopt, user,
                          QStringLiteral("S3cret!pw"), {}, std::nullopt, QString(), kFixedNow);
}

struct KeyringFixture
{
    // `limit`: how long a keyring call waits, its unlock prompt included. `existing`: the data
    // folder of an earlier run (a start after a quit), else a fresh one.
    explicit KeyringFixture(std::chrono::milliseconds limit = 5000ms, const QString& existing = QString())
        : keys(std::make_shared<QtKeychainSecretItemStore>(limit)),
          folder(existing.isEmpty() ? scratch.path() + QStringLiteral("/com.pelgrove.Tambrel") : existing),
          history(std::make_shared<EncryptedArchiveStore>(folder, keys, clock)),
          vaults(std::make_shared<EncryptedPasswordArchiveStore>(history))
    {
    }

    std::unique_ptr<PasswordManagerStore> open(ArchiveProtectionMode mode)
    {
        auto store = std::make_unique<PasswordManagerStore>(mode, true, vaults, scheduler, clock, sleeper);
        store->setCanModify([] { return true; });
        return store;
    }

    // Moves the vault and waits for the completion on this thread.
    bool move(PasswordManagerStore& store, ArchiveProtectionMode to)
    {
        std::optional<bool> outcome;
        store.migrateProtection(to, [&](auto result) { outcome = result.ok(); });
        const QDeadlineTimer deadline(30s);
        while (!outcome && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return outcome.value_or(false);
    }

    QTemporaryDir scratch;
    ArchiveKeyProvider keys;
    FixedClock clock{kFixedNow};
    ScriptedSleeper sleeper;
    ManualMainThreadScheduler scheduler;
    QString folder;
    std::shared_ptr<EncryptedArchiveStore> history;
    std::shared_ptr<EncryptedPasswordArchiveStore> vaults;
};

} // namespace

TEST(PasswordVaultKeyringTest, TheVaultMovesBetweenTheKeyFileAndTheSecretServiceBothWays)
{
    KeyringFixture f;
    const PasswordRecord first = login(QStringLiteral("amy"));
    const PasswordRecord second = login(QStringLiteral("bob"));
    {
        auto store = f.open(kLocal);
        store->add(first);
        store->flushPersistence();
        ASSERT_TRUE(f.move(*store, kKeychain));
        EXPECT_EQ(store->protectionMode(), kKeychain);
        store->add(second);
        store->flushPersistence();
    }
    // The key file stays for the history, whose own move removes it.
    EXPECT_EQ(filesIn(f.folder), (std::set<QString>{QStringLiteral("Local Protection/archive.key"),
                                                    QStringLiteral("passwords-keychain.tmbrl")}));
    {
        auto store = f.open(kKeychain);
        EXPECT_EQ(store->lastError(), std::nullopt);
        EXPECT_EQ(store->records().size(), 2u);
        ASSERT_TRUE(f.move(*store, kLocal));
    }
    EXPECT_EQ(filesIn(f.folder), (std::set<QString>{QStringLiteral("Local Protection/archive.key"),
                                                    QStringLiteral("passwords-local.tmbrl")}));
    auto store = f.open(kLocal);
    EXPECT_EQ(store->lastError(), std::nullopt);
    EXPECT_EQ(store->records().size(), 2u);
}

TEST(PasswordVaultKeyringTest, ALockedKeyringAtLaunchLeavesTheVaultUntouched)
{
    KeyringFixture f;
    {
        auto store = f.open(kKeychain);
        store->add(login(QStringLiteral("amy")));
        store->flushPersistence();
    }
    const QString collection = defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());
    ASSERT_TRUE(lockCollection(collection));
    const std::set<QString> before = filesIn(f.folder);
    const QByteArray sealed = readFile(f.vaults->keychainArchiveURL);

    auto store = f.open(kKeychain);
    EXPECT_FALSE(store->isVaultOpen());
    EXPECT_EQ(store->lastError(), PasswordManagerStore::keyUnavailableMessage());
    store->add(login(QStringLiteral("bob")));
    store->reconcileAccess();
    store->waitForSaveQueue();
    QCoreApplication::processEvents();
    store->flushPersistence();
    EXPECT_EQ(filesIn(f.folder), before);
    EXPECT_EQ(readFile(f.vaults->keychainArchiveURL), sealed);
    EXPECT_TRUE(collectionIsLocked(collection));
}

// Keyring mode, the vault open, and the user locks the keyring. A login added then is saved at
// once; the save's key read puts up the keyring's unlock prompt, and Escape cancels it. The password
// line says at once that the change is not saved yet, why, and that it is kept to be saved once the
// keyring is unlocked; what is kept holds no secret in the clear. Whether Harnix quits with the
// keyring still locked or the keyring is unlocked while it runs (Unlock, its prompt answered),
// nothing is lost: the next start has the login, and it ends up in the vault.
TEST(PasswordVaultKeyringTest, ALoginSavedWhileTheKeyringIsLockedIsKeptAndSavedOnceItIsUnlocked)
{
    DesktopKeyringPrompter prompter;
    ASSERT_TRUE(prompter.start());
    const QString collection = defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());
    struct Case
    {
        const char* name;
        bool quitWhileLocked;
    };
    for (const Case& c : {Case{"quit while locked, unlocked before the next start", true},
                          Case{"unlocked while Harnix runs", false}}) {
        SCOPED_TRACE(c.name);
        // Unlocked as at login, whatever came before.
        ASSERT_TRUE(!collectionIsLocked(collection) || unlockCollection(collection));
        // The keyring waits for its prompt as long as a person may take.
        KeyringFixture f(60s);
        const PasswordRecord amy = login(QStringLiteral("amy"));
        PasswordRecord bob = login(QStringLiteral("bob"));
        bob.password = QStringLiteral("Kept-Only-Sealed-42");
        const QString kept = f.history->vaultUnsavedURL(kKeychain);
        {
            auto store = f.open(kKeychain);
            // As at launch: access granted, the (empty) history scanned.
            store->reconcileAccess();
            store->add(amy);
            QDeadlineTimer deadline(30s);
            while ((store->isScanningHistory() || !QFile::exists(f.vaults->keychainArchiveURL)) &&
                   !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            store->waitForSaveQueue();
            QCoreApplication::processEvents();
            ASSERT_TRUE(QFile::exists(f.vaults->keychainArchiveURL));
            const QByteArray before = readFile(f.vaults->keychainArchiveURL);
            ASSERT_TRUE(lockCollection(collection));

            store->add(bob);
            EXPECT_TRUE(prompter.cancel()) << "the save did not ask the keyring to unlock";
            deadline = QDeadlineTimer(30s);
            while (!store->lastError() && !deadline.hasExpired()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            const QString line = store->lastError().value_or(QString());
            EXPECT_TRUE(line.contains(QLatin1String("not saved yet"))) << line.toStdString();
            EXPECT_TRUE(line.contains(QLatin1String("keyring is locked"))) << line.toStdString();
            EXPECT_TRUE(line.contains(QLatin1String("cancelled"))) << line.toStdString();
            EXPECT_TRUE(line.contains(QLatin1String("once the keyring is unlocked"))) << line.toStdString();
            EXPECT_TRUE(line.contains(QFileInfo(kept).fileName())) << line.toStdString();
            EXPECT_TRUE(QFile::exists(kept));
            const QByteArray sealed = readFile(kept);
            for (const QString& secret : {bob.password, bob.username}) {
                EXPECT_FALSE(sealed.contains(secret.toUtf8())) << secret.toStdString() << " in the clear";
            }
            EXPECT_EQ(readFile(f.vaults->keychainArchiveURL), before);
            EXPECT_EQ(store->records().size(), 2u);
            if (c.quitWhileLocked) {
                EXPECT_FALSE(store->flushPersistence()) << "the quit lost the login";
                EXPECT_TRUE(collectionIsLocked(collection));
            } else {
                // As the application does when the keyring says it was unlocked.
                ASSERT_TRUE(prompter.unlockThroughPrompt(collection));
                f.keys.askAgain();
                store->reconcileAccess();
                deadline = QDeadlineTimer(30s);
                while ((store->lastError() || QFile::exists(kept)) && !deadline.hasExpired()) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                }
                EXPECT_EQ(store->lastError(), std::nullopt);
                EXPECT_FALSE(QFile::exists(kept));
                EXPECT_NE(readFile(f.vaults->keychainArchiveURL), before);
            }
        }
        if (c.quitWhileLocked) {
            ASSERT_TRUE(prompter.unlockThroughPrompt(collection));
        }
        {
            KeyringFixture restarted(60s, f.folder);
            auto store = restarted.open(kKeychain);
            EXPECT_TRUE(store->isVaultOpen());
            EXPECT_EQ(store->lastError(), std::nullopt);
            std::set<QString> users;
            for (const PasswordRecord& record : store->records()) {
                users.insert(record.username);
            }
            EXPECT_EQ(users, (std::set<QString>{QStringLiteral("amy"), QStringLiteral("bob")}));
            store->flushPersistence();
        }
        EXPECT_FALSE(QFile::exists(kept));
        KeyringFixture again(60s, f.folder);
        EXPECT_EQ(again.open(kKeychain)->records().size(), 2u);
    }
    // One prompt cancelled and one Unlock answered in each case.
    EXPECT_EQ(prompter.met(), 4);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
