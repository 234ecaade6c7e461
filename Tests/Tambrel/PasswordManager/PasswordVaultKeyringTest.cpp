// Runs against a real gnome-keyring in a private D-Bus session (see run-with-keyring.sh).
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"

#include "Keychain/QtKeychainSecretItemStore.h"
#include "PasswordManagerTesting.h"
#include "TestSupport/OTPTestSupport.h"
#include "TestSupport/SecretServiceTesting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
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
    KeyringFixture()
        : keys(std::make_shared<QtKeychainSecretItemStore>(5000ms)),
          folder(scratch.path() + QStringLiteral("/com.pelgrove.Tambrel")),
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

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
