// Runs against a real gnome-keyring in a private D-Bus session (see run-with-keyring.sh).
#include "Store/ArchiveKeyMessages.h"
#include "Store/ClipboardStore.h"

#include "Keychain/QtKeychainSecretItemStore.h"
#include "TestSupport/HistoryStoreTesting.h"
#include "TestSupport/SecretServiceTesting.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;
using namespace std::chrono_literals;

// Each ClipboardStore stands for a fresh launch on the same folder, so the blocks depend on their
// order. The first adds a clip to a saved archive, the second must read both clips back, and the
// third starts with the keyring locked and must report that while leaving the files as they were.
TEST(KeyringStartTest, HistoryRoundTripsUnderTheSecretServiceKeyAndALockedKeyringLosesNothing)
{
    QTemporaryDir scratch;
    ArchiveKeyProvider keys(std::make_shared<QtKeychainSecretItemStore>(5000ms));
    FixedClock clock(kFixedNow);
    ScriptedSleeper sleeper;
    const QString folder = scratch.path() + QStringLiteral("/com.pelgrove.Tambrel");
    auto archive = std::make_shared<EncryptedArchiveStore>(folder, keys, clock);

    const ClipItem saved = settledClip(QStringLiteral("in the archive"));
    ASSERT_TRUE(archive->save({saved}, ArchiveProtectionMode::keychain).ok());
    QUuid added;
    {
        ClipboardStore store(ArchiveProtectionMode::keychain, true, archive, clock, sleeper);
        ASSERT_FALSE(store.lastError().has_value());
        added = store.ingest(settledClip(QStringLiteral("in the overlay")), 0);
        // Flushing here gets the added clip to disk before the next store loads the folder.
        store.flushPersistence();
    }
    {
        ClipboardStore store(ArchiveProtectionMode::keychain, true, archive, clock, sleeper);
        EXPECT_FALSE(store.lastError().has_value());
        EXPECT_EQ(titlesOf(store.items()),
                  (std::set<QString>{QStringLiteral("in the archive"), QStringLiteral("in the overlay")}));
        // The sleeper only records pauses, so an empty list shows that neither store so far had to
        // retry.
        EXPECT_TRUE(sleeper.pauses().empty());
    }

    const QString collection = defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());
    ASSERT_TRUE(lockCollection(collection));
    // Taken before the third store exists, so the comparisons at the end cover both its loading
    // and its flush.
    const std::set<QString> before = filesIn(folder);
    const QByteArray archiveBytes = readFile(archive->keychainArchiveURL);
    {
        ClipboardStore store(ArchiveProtectionMode::keychain, true, archive, clock, sleeper);
        // Nothing is damaged: the message says the history opens once the keyring is unlocked.
        EXPECT_EQ(store.lastError(), ArchiveKeyMessages::notOpenMessage(KeychainKeyStoreError{
                      KeychainKeyStoreError::Kind::unexpectedStatus, SecretItemStoreErrorKind::locked, {}}));
        EXPECT_TRUE(store.items().empty());
        // A change made meanwhile cannot be sealed; it waits in memory, and nothing on disk changes.
        store.ingest(settledClip(QStringLiteral("while locked")), 0);
        store.flushPersistence();
        // The list was empty at the earlier check, so all four pauses come from this block: two
        // runs of 0.15 then 0.6 seconds, each run being three attempts.
        EXPECT_EQ(sleeper.pauses(), (std::vector<double>{0.15, 0.6, 0.15, 0.6}));
    }
    EXPECT_EQ(filesIn(folder), before);
    EXPECT_EQ(readFile(archive->keychainArchiveURL), archiveBytes);
    EXPECT_TRUE(collectionIsLocked(collection));
}

int main(int argc, char** argv)
{
    // Must exist before the tests run, because Qt's event handling and D-Bus support need an
    // application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
