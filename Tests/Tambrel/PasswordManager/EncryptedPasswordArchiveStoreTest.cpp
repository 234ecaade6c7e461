/*
 * Exercises the store that keeps the password vault sealed on disk, one file per protection mode,
 * in the history's folder and under keys derived from the history's root keys. The tests work on
 * real files: they save, load, move or damage a vault and then look at names, permissions and
 * bytes. They separate two outcomes: a vault that does not open although its key is right is
 * renamed with a date, while a key that cannot be had or a file that cannot be read leaves
 * everything in place. The last two put the controller on top and check its message and its first
 * write.
 */
#include "PasswordManager/EncryptedPasswordArchiveStore.h"

#include "Archive/LocalKeyFileStore.h"
#include "PasswordManagerTesting.h"
#include "Vault/PasswordVaultCipher.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

constexpr auto kLocal = ArchiveProtectionMode::localFile;
constexpr auto kKeychain = ArchiveProtectionMode::keychain;

// The record gets a new random id at each call, so a test that compares vaults keeps the one it
// saved instead of calling this again for the same user.
PasswordVaultArchive sampleVault(const QString& user = QStringLiteral("amy"))
{
    PasswordVaultArchive vault;
    vault.records = {PasswordRecord(QUuid::createUuid(), QStringLiteral("Bank"), std::nullopt, user,
                                    QStringLiteral("S3cret!pw"), {}, std::nullopt, QString(), kFixedNow)};
    vault.historyScanVersion = 5;
    return vault;
}

class EncryptedPasswordArchiveStoreTest : public ::testing::Test, protected ArchiveFixture
{
protected:
    // The fixture is a base class and so is built before the members; its archive already exists
    // when the vault store takes it.
    EncryptedPasswordArchiveStoreTest() : vaults(std::make_shared<EncryptedPasswordArchiveStore>(archive)) {}

    // The first name has no number and the second ends in "Z-2.tmbrl". The date is written out, so
    // it holds only while the fixture's clock stands at that second.
    QString corruptName(int counter = 1) const
    {
        return QStringLiteral("passwords-corrupt-2025-03-01T08-15-30Z") +
               (counter == 1 ? QString() : QStringLiteral("-%1").arg(counter)) + QStringLiteral(".tmbrl");
    }

    std::shared_ptr<EncryptedPasswordArchiveStore> vaults;
};

} // namespace

TEST_F(EncryptedPasswordArchiveStoreTest, AMissingVaultIsEmptyAndNothingIsCreated)
{
    for (const auto mode : {kLocal, kKeychain}) {
        EXPECT_FALSE(vaults->exists(mode));
        auto loaded = vaults->load(mode);
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(*loaded, PasswordVaultArchive{});
    }
    // Asking and loading must leave no trace: no folder was made for the local mode, and no key
    // was put into the keyring for the other.
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(secrets->writeCount(), 0);
}

TEST_F(EncryptedPasswordArchiveStoreTest, SavesPrivateFilesInANewFolderAndReadsThemBackInEachMode)
{
    // With an open umask the system takes no permission bits away, so the 0700 and 0600 below must
    // have been asked for by the store itself.
    ScopedUmask open(0);
    for (const auto mode : {kLocal, kKeychain}) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        // The mode's name serves as the user name, so the two vaults differ and reading the other
        // mode's file would fail the comparison.
        const PasswordVaultArchive vault = sampleVault(ArchiveProtectionModes::rawValue(mode));
        ASSERT_TRUE(vaults->save(vault, mode).ok());
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(vaults->archiveURL(mode)), 0600);
        EXPECT_TRUE(vaults->exists(mode));
        auto loaded = vaults->load(mode);
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(*loaded, vault);
    }
    // The whole set is compared, which also rules out leftover temporary files. The keychain mode
    // adds no key file, as its key lives in the keyring.
    EXPECT_EQ(filesIn(folder), (std::set<QString>{QStringLiteral("Local Protection/archive.key"),
                                                  QStringLiteral("passwords-local.tmbrl"),
                                                  QStringLiteral("passwords-keychain.tmbrl")}));
    // Sealed under the history's root key of the mode.
    auto rootKey = LocalKeyFileStore::loadOrCreate(archive->localKeyURL);
    ASSERT_TRUE(rootKey.ok());
    // Opened with the cipher directly, without the store, to show that the key in the history's
    // key file is enough.
    EXPECT_TRUE(PasswordVaultCipher::open(readFile(vaults->localArchiveURL), *rootKey).ok());
    auto vaultKey = vaults->vaultKey(kLocal);
    ASSERT_TRUE(vaultKey.ok());
    // What the store hands out is the key derived from the root key, not the root key itself.
    EXPECT_EQ(*vaultKey, *PasswordVaultCipher::derivedKey(*rootKey));
}

TEST_F(EncryptedPasswordArchiveStoreTest,
       AVaultThatDoesNotOpenUnderTheHistorysKeyIsSetAsideUnderAFreeDatedName)
{
    // The history beside it opens under the mode's key, the vault does not: the vault is damaged.
    for (const auto mode : {kLocal, kKeychain}) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        // The second mode starts from an empty folder, since the dated names left by the first
        // would push its counter on to "-3".
        QDir(folder).removeRecursively();
        secrets->clear();
        for (int counter = 1; counter <= 2; ++counter) {
            {
                auto files = std::make_shared<EncryptedArchiveStore>(folder, keys, clock);
                // The history written here is the evidence that the key is right. Without a
                // history that opens, a vault that does not open could as well mean a wrong key.
                ASSERT_TRUE(files->apply({settledClip(QStringLiteral("in the history"))}, {}, mode).ok());
                EncryptedPasswordArchiveStore saving(files);
                ASSERT_TRUE(saving.save(sampleVault(), mode).ok());
            }
            QByteArray sealed = readFile(vaults->archiveURL(mode));
            // One flipped bit in the middle is enough to stop the seal from opening; the length
            // and both ends of the file stay as they were.
            sealed[sealed.size() / 2] = static_cast<char>(sealed[sealed.size() / 2] ^ 0x20);
            ASSERT_TRUE(writeFile(vaults->archiveURL(mode), sealed));
            // A new store over the same folder stands for the next start of the program.
            EncryptedPasswordArchiveStore next(std::make_shared<EncryptedArchiveStore>(folder, keys, clock));
            auto loaded = next.load(mode);
            ASSERT_FALSE(loaded.ok());
            EXPECT_EQ(loaded.error().kind, PasswordArchiveStoreError::Kind::undecipherable);
            EXPECT_FALSE(loaded.error().leftInPlace);
            // The damaged file has left its place, so the next save cannot overwrite it.
            EXPECT_FALSE(next.exists(mode));
            // Two in the same second do not collide.
            EXPECT_EQ(readFile(folder + u'/' + corruptName(counter)), sealed);
            EXPECT_EQ(loaded.error().keptAs, folder + u'/' + corruptName(counter));
        }
    }
}

TEST_F(EncryptedPasswordArchiveStoreTest, AKeyThatCannotBeHadOrBytesThatCannotBeReadMoveNothing)
{
    ASSERT_TRUE(vaults->save(sampleVault(), kKeychain).ok());
    ASSERT_TRUE(vaults->save(sampleVault(), kLocal).ok());
    const std::set<QString> before = filesIn(folder);

    // A locked keyring, a key file that holds no key, a vault that is no file.
    secrets->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("locked")});
    // The save above already used this key, yet loading fails as soon as the keyring refuses: a
    // load does not fall back on the key in use.
    auto locked = vaults->load(kKeychain);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().kind, PasswordArchiveStoreError::Kind::keyUnavailable);
    EXPECT_TRUE(locked.error().leftInPlace);
    EXPECT_FALSE(vaults->vaultKey(kKeychain).ok());
    unlockKeyring(*secrets, keys);

    const QByteArray key = readFile(archive->localKeyURL);
    // Seven bytes are too few for a key: the file is there and can be read, but gives none.
    ASSERT_TRUE(writeFile(archive->localKeyURL, QByteArray(7, 'x')));
    // Found so at a start: a key file spoilt while its key is in use is put back.
    EncryptedPasswordArchiveStore atStart(std::make_shared<EncryptedArchiveStore>(folder, keys, clock));
    auto shortKey = atStart.load(kLocal);
    ASSERT_FALSE(shortKey.ok());
    EXPECT_EQ(shortKey.error().kind, PasswordArchiveStoreError::Kind::keyUnavailable);
    ASSERT_TRUE(writeFile(archive->localKeyURL, key));

    // The names are unchanged and, with the right keys back, both vaults open again, so neither
    // failure moved or replaced anything.
    EXPECT_EQ(filesIn(folder), before);
    EXPECT_TRUE(vaults->load(kKeychain).ok());
    EXPECT_TRUE(vaults->load(kLocal).ok());

    ASSERT_TRUE(QFile::remove(vaults->localArchiveURL));
    // A folder under the vault's name makes the read fail even when the tests run as root, which
    // taking away permissions would not.
    ASSERT_TRUE(QDir().mkdir(vaults->localArchiveURL));
    auto unreadable = vaults->load(kLocal);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().kind, PasswordArchiveStoreError::Kind::unreadable);
    EXPECT_TRUE(unreadable.error().leftInPlace);
    EXPECT_EQ(filesIn(folder), before);
}

TEST_F(EncryptedPasswordArchiveStoreTest, AMoveLeavesOnlyTheNewModesFileAndAFailedMoveLeavesTheOldOne)
{
    const PasswordVaultArchive vault = sampleVault();
    ASSERT_TRUE(vaults->save(vault, kLocal).ok());
    const QByteArray sealed = readFile(vaults->localArchiveURL);

    ASSERT_TRUE(vaults->migrate(vault, kLocal, kLocal).ok());
    // The sealed bytes are compared, not the opened vault, so a rewrite of the file with the same
    // content could show as well.
    EXPECT_EQ(readFile(vaults->localArchiveURL), sealed);
    EXPECT_FALSE(vaults->exists(kKeychain));

    secrets->setFailure(
        SecretItemStoreError{SecretItemStoreErrorKind::unavailable, QStringLiteral("no service")});
    // The new mode's key cannot be had, so its file cannot be written. The old file may go only
    // after the new one is in place; otherwise this failure would lose the vault.
    auto failed = vaults->migrate(vault, kLocal, kKeychain);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(readFile(vaults->localArchiveURL), sealed);
    EXPECT_FALSE(vaults->exists(kKeychain));
    secrets->setFailure(std::nullopt);

    ASSERT_TRUE(vaults->migrate(vault, kLocal, kKeychain).ok());
    EXPECT_FALSE(vaults->exists(kLocal));
    EXPECT_EQ(*vaults->load(kKeychain), vault);
    ASSERT_TRUE(vaults->migrate(vault, kKeychain, kLocal).ok());
    EXPECT_FALSE(vaults->exists(kKeychain));
    EXPECT_EQ(*vaults->load(kLocal), vault);
}

// The keyring locked after its key was read: a save fails for want of the key, and the vault is
// kept sealed under the key in use beside the vault file, which stays as it was. Once the keyring
// gives the key again the kept vault is read in the vault's place, and the next save puts the newest
// state there and leaves no kept file; a move to the other mode takes the kept file with it. A kept
// file that does not open is set aside and the vault before it is read.
TEST_F(EncryptedPasswordArchiveStoreTest, AVaultKeptWhileTheKeyringIsLockedIsReadInItsPlaceUntilTheNextSave)
{
    const SecretItemStoreError locked{SecretItemStoreErrorKind::locked, QStringLiteral("locked")};
    const QString kept = archive->vaultUnsavedURL(kKeychain);
    ASSERT_TRUE(vaults->save(sampleVault(QStringLiteral("amy")), kKeychain).ok());
    const QByteArray amySealed = readFile(vaults->keychainArchiveURL);

    // The keyring fails only after the first save, so a key is in use under which the newer vault
    // can be sealed.
    secrets->setFailure(locked);
    const PasswordVaultArchive bob = sampleVault(QStringLiteral("bob"));
    auto refused = vaults->save(bob, kKeychain);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, PasswordArchiveStoreError::Kind::keyUnavailable);
    ASSERT_TRUE(refused.error().keyring);
    auto keptAt = vaults->keepUnsaved(bob, kKeychain);
    ASSERT_TRUE(keptAt.ok()) << keptAt.error().detail.toStdString();
    EXPECT_EQ(*keptAt, kept);
    EXPECT_EQ(modeOf(kept), 0600);
    // The kept file is no plain copy: the password cannot be found in its bytes.
    EXPECT_FALSE(readFile(kept).contains("S3cret!pw"));
    EXPECT_EQ(readFile(vaults->keychainArchiveURL), amySealed);

    secrets->setFailure(std::nullopt);
    keys.askAgain();
    // The vault file still holds amy at this point, so getting bob shows that the kept file goes
    // first.
    EXPECT_EQ(*vaults->load(kKeychain), bob);
    const PasswordVaultArchive carol = sampleVault(QStringLiteral("carol"));
    ASSERT_TRUE(vaults->save(carol, kKeychain).ok());
    // The kept file has to go with the save, or the next load would prefer bob to the newer carol.
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(*vaults->load(kKeychain), carol);

    // A move takes what was kept: the new mode holds the newest state, and nothing of the old stays.
    const PasswordVaultArchive dave = sampleVault(QStringLiteral("dave"));
    ASSERT_TRUE(vaults->keepUnsaved(dave, kKeychain).ok());
    ASSERT_TRUE(vaults->migrate(dave, kKeychain, kLocal).ok());
    // A kept file left behind would be taken for the newest state if the vault ever returned to
    // this mode.
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_FALSE(vaults->exists(kKeychain));
    EXPECT_EQ(*vaults->load(kLocal), dave);

    // Damage in a kept file costs only what it held.
    ASSERT_TRUE(vaults->keepUnsaved(sampleVault(QStringLiteral("erin")), kLocal).ok());
    QFile damaged(archive->vaultUnsavedURL(kLocal));
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
    // The last four bytes are overwritten in place, so the file keeps its length and only its seal
    // is broken.
    ASSERT_TRUE(damaged.seek(damaged.size() - 4));
    ASSERT_EQ(damaged.write("XXXX"), 4);
    damaged.close();
    // The vault file still opens and gives dave; what was kept for erin is lost to reading but
    // stays on disk under a dated name.
    EXPECT_EQ(*vaults->load(kLocal), dave);
    EXPECT_FALSE(QFile::exists(archive->vaultUnsavedURL(kLocal)));
    EXPECT_TRUE(filesIn(folder).contains(QStringLiteral("passwords-unsaved-corrupt-2025-03-01T08-15-30Z.tmbrl")))
        << ::testing::PrintToString(filesIn(folder));
}

// Without a key in use there is nothing to seal under: nothing is kept and nothing written.
TEST_F(EncryptedPasswordArchiveStoreTest, NothingIsKeptWithoutAKeyInUse)
{
    // Locked from the start and with nothing saved before, so no key has been read that could be
    // in use.
    secrets->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("locked")});
    auto kept = vaults->keepUnsaved(sampleVault(), kKeychain);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().kind, PasswordArchiveStoreError::Kind::keyUnavailable);
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(EncryptedPasswordArchiveStoreTest, TheControllerSaysWhereTheVaultThatDidNotOpenWasKept)
{
    // The history is written under the same key first, so the controller's load can tell a damaged
    // vault from a wrong key.
    ASSERT_TRUE(archive->apply({settledClip(QStringLiteral("in the history"))}, {}, kLocal).ok());
    ASSERT_TRUE(vaults->save(sampleVault(), kLocal).ok());
    // The next start finds the vault damaged; the history beside it opens.
    QByteArray sealed = readFile(vaults->localArchiveURL);
    sealed[sealed.size() / 2] = static_cast<char>(sealed[sealed.size() / 2] ^ 0x20);
    ASSERT_TRUE(writeFile(vaults->localArchiveURL, sealed));
    ManualMainThreadScheduler scheduler;
    ScriptedSleeper sleeper;
    PasswordManagerStore store(kLocal, true,
                               std::make_shared<EncryptedPasswordArchiveStore>(
                                   std::make_shared<EncryptedArchiveStore>(folder, keys, clock)),
                               scheduler, clock, sleeper);
    const QString kept = folder + u'/' + corruptName();
    ASSERT_TRUE(QFile::exists(kept));
    // Two sentences joined by a space: what happened, and where the file is now. The vault is
    // loaded during construction, so both are there without waiting.
    EXPECT_EQ(store.lastError(), PasswordManagerStore::unreadableVaultMessage() + u' ' +
                                     EncryptedArchiveStore::keptFilesSentence({kept}));
    EXPECT_TRUE(store.lastError()->contains(corruptName()));
}

TEST_F(EncryptedPasswordArchiveStoreTest, AfterAReadErrorTheControllerSetsTheVaultAsideBeforeItsFirstWrite)
{
    // A folder in the vault's place makes the read fail, and its inner folder lets the test
    // recognise it after the rename.
    ASSERT_TRUE(QDir().mkpath(vaults->localArchiveURL + QStringLiteral("/kept")));
    ManualMainThreadScheduler scheduler;
    ScriptedSleeper sleeper;
    PasswordManagerStore store(kLocal, true, vaults, scheduler, clock, sleeper);
    store.setCanModify([] { return true; });
    EXPECT_EQ(store.lastError(), PasswordManagerStore::unreadableVaultMessage());
    // Opening only reports the failure; the item stays where it is until something has to be
    // written.
    EXPECT_TRUE(QDir(vaults->localArchiveURL).exists());

    store.add(sampleVault().records.front());
    // The write first renames what stands in its way and then creates the new vault, so both have
    // to exist afterwards.
    store.flushPersistence();
    EXPECT_TRUE(QDir(folder + u'/' + corruptName() + QStringLiteral("/kept")).exists());
    auto loaded = vaults->load(kLocal);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->records, store.records());
}
