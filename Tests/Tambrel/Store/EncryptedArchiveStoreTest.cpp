#include "Store/EncryptedArchiveStore.h"

#include "Foundation/Date.h"
#include "Foundation/KeptFileName.h"
#include "Store/ProtectionChangeRecord.h"
#include "TestSupport/HistoryStoreTesting.h"
#include "TestSupport/OverlayRowCount.h"
#include "Vault/PasswordVaultCipher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

const QString kLocalArchive = QStringLiteral("history-local.tmbrl");
const QString kKeychainArchive = QStringLiteral("history-keychain.tmbrl");
const QString kLegacy = QStringLiteral("history.tmbrl");
const QString kLocalOverlay = QStringLiteral("history-local-delta.sqlite3");
const QString kKeychainOverlay = QStringLiteral("history-keychain-delta.sqlite3");
const QString kKeyFile = QStringLiteral("Local Protection/archive.key");

// A scratch file set with helpers that write its files the way the application does.
struct ArchiveFiles : ArchiveFixture
{
    QString path(const QString& name) const { return folder + u'/' + name; }

    void writeArchive(ArchiveProtectionMode mode, const std::vector<ClipItem>& items)
    {
        ASSERT_TRUE(archive->save(items, mode).ok());
    }
    void writeOverlay(ArchiveProtectionMode mode, const std::vector<ClipItem>& upserts,
                      const QSet<QUuid>& deleting)
    {
        ASSERT_TRUE(archive->apply(upserts, deleting, mode).ok());
    }
    // The archive of earlier versions, sealed under the secret-service key.
    void writeLegacy(const std::vector<ClipItem>& items)
    {
        auto key = archive->key(ArchiveProtectionMode::keychain);
        ASSERT_TRUE(key.ok());
        BrelArchive legacy;
        legacy.schemaVersion = 1;
        legacy.items = items;
        auto sealed = BrelCipher::seal(legacy, *key);
        ASSERT_TRUE(sealed.ok());
        ASSERT_TRUE(SecureFiles::createPrivateFolders(folder).ok());
        ASSERT_TRUE(SecureFiles::writeAtomically(path(kLegacy), *sealed).ok());
    }
};

class EncryptedArchiveStoreTest : public ::testing::Test, public ArchiveFiles
{
};

} // namespace

TEST_F(EncryptedArchiveStoreTest, FileSetMatrixLoadsTheModesFilesAndLeavesThemInPlace)
{
    using Mode = ArchiveProtectionMode;
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    const ClipItem c = settledClip(QStringLiteral("charlie"));
    ClipItem bUsed = b;
    bUsed.lastUsedAt += 100;
    bUsed.isFavorite = true;

    struct Case
    {
        const char* name;
        Mode mode;
        std::function<void(ArchiveFiles&)> setUp;
        std::set<QString> titles;
        std::set<QString> files;
        int secretWrites; // keys created in the secret store
    };
    const std::vector<Case> cases = {
        {"local, nothing on disk", Mode::localFile, [](auto&) {}, {}, {kKeyFile}, 0},
        {"keychain, nothing on disk", Mode::keychain, [](auto&) {}, {}, {}, 1},
        {"local, archive and overlay",
         Mode::localFile,
         [&](auto& t) {
             t.writeArchive(Mode::localFile, {a, b});
             t.writeOverlay(Mode::localFile, {c, bUsed}, {a.id});
         },
         {QStringLiteral("bravo"), QStringLiteral("charlie")},
         {kKeyFile, kLocalArchive, kLocalOverlay},
         0},
        {"local, overlay only",
         Mode::localFile,
         [&](auto& t) { t.writeOverlay(Mode::localFile, {c}, {}); },
         {QStringLiteral("charlie")},
         {kKeyFile, kLocalOverlay},
         0},
        {"local ignores the keychain files",
         Mode::localFile,
         [&](auto& t) {
             t.writeArchive(Mode::keychain, {a});
             t.writeLegacy({b});
             t.writeOverlay(Mode::localFile, {c}, {});
         },
         {QStringLiteral("charlie")},
         {kKeyFile, kLocalOverlay, kKeychainArchive, kLegacy},
         1},
        {"keychain, legacy archive and overlay",
         Mode::keychain,
         [&](auto& t) {
             t.writeLegacy({a, b});
             t.writeOverlay(Mode::keychain, {c}, {b.id});
         },
         {QStringLiteral("alpha"), QStringLiteral("charlie")},
         {kLegacy, kKeychainOverlay},
         1},
        {"keychain archive hides the legacy one",
         Mode::keychain,
         [&](auto& t) {
             t.writeLegacy({a});
             t.writeArchive(Mode::keychain, {b});
         },
         {QStringLiteral("bravo")},
         {kLegacy, kKeychainArchive},
         1},
        {"keychain ignores the local files",
         Mode::keychain,
         [&](auto& t) {
             t.writeArchive(Mode::localFile, {a});
             t.writeOverlay(Mode::keychain, {b}, {});
         },
         {QStringLiteral("bravo")},
         {kKeyFile, kLocalArchive, kKeychainOverlay},
         1},
    };
    for (const Case& c : cases) {
        ArchiveFiles fresh;
        c.setUp(fresh);
        const std::set<QString> before = filesIn(fresh.folder);
        auto loaded = fresh.archive->load(c.mode);
        ASSERT_TRUE(loaded.ok()) << c.name << ": " << describeFailure(loaded.error()).toStdString();
        EXPECT_EQ(loaded->schemaVersion, 2) << c.name;
        EXPECT_EQ(titlesOf(loaded->items), c.titles) << c.name;
        EXPECT_EQ(filesIn(fresh.folder), c.files) << c.name;
        EXPECT_EQ(fresh.secrets->writeCount(), c.secretWrites) << c.name;
        for (const QString& file : before) {
            EXPECT_TRUE(filesIn(fresh.folder).count(file)) << c.name << " lost " << file.toStdString();
        }
        for (const ClipItem& item : loaded->items) {
            if (item.id == b.id && c.mode == Mode::localFile && c.titles.count(QStringLiteral("bravo"))) {
                EXPECT_EQ(item, bUsed) << c.name << ": the overlay's later row wins";
            }
        }
    }
}

TEST_F(EncryptedArchiveStoreTest, UnreadableArchivesGoAsideUnderDatedNamesThatNeverCollide)
{
    const QByteArray damaged("not a sealed archive at all, just bytes");
    // The key is there: damaged bytes, not a missing key, are what sets a file aside.
    ASSERT_TRUE(archive->key(ArchiveProtectionMode::localFile).ok());
    ASSERT_TRUE(writeFile(path(kLocalArchive), damaged));
    // Set aside, it leaves an empty history: nothing else held clips.
    auto first = archive->load(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->items.empty());
    EXPECT_FALSE(QFile::exists(path(kLocalArchive)));
    EXPECT_EQ(readFile(path(QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.tmbrl"))), damaged);

    // A second unreadable archive in the same second keeps the first copy and takes the next name.
    ASSERT_TRUE(writeFile(path(kLocalArchive), damaged + "2"));
    ASSERT_TRUE(archive->load(ArchiveProtectionMode::localFile).ok());
    EXPECT_EQ(readFile(path(QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.tmbrl"))), damaged);
    EXPECT_EQ(readFile(path(QStringLiteral("history-corrupt-2025-03-01T08-15-30Z-2.tmbrl"))), damaged + "2");

    // The archive name is free again: the next start is an empty history.
    auto next = archive->load(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(next.ok());
    EXPECT_TRUE(next->items.empty());
}

TEST(EncryptedArchiveStoreSentenceTest, TheKeptFilesAreNamedWithTheHomeFolderShort)
{
    const QString home = QDir::homePath();
    struct Case
    {
        QStringList paths;
        QString sentence;
    };
    const std::vector<Case> cases = {
        {{}, QString()},
        {{home + QStringLiteral("/.local/share/com.pelgrove.Tambrel/history-corrupt-X.tmbrl")},
         QStringLiteral("The damaged file was kept as “~/.local/share/com.pelgrove.Tambrel/history-corrupt-X.tmbrl”.")},
        {{QStringLiteral("/srv/data/a.tmbrl"), QStringLiteral("/srv/data/b.sqlite3")},
         QStringLiteral("The damaged files were kept as “/srv/data/a.tmbrl” and “/srv/data/b.sqlite3”.")},
        // Only the home folder itself is shortened, not a folder whose name begins like it.
        {{home + QStringLiteral("x/a.tmbrl")}, QStringLiteral("The damaged file was kept as “%1x/a.tmbrl”.").arg(home)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncryptedArchiveStore::keptFilesSentence(c.paths), c.sentence) << c.paths.join(u' ').toStdString();
    }
}

TEST_F(EncryptedArchiveStoreTest, BadInputGivesAnErrorAndLosesNothing)
{
    const ClipItem kept = settledClip(QStringLiteral("kept"));
    struct Case
    {
        const char* name;
        ArchiveProtectionMode mode;
        std::function<void(ArchiveFiles&)> damage;
        bool loads;                      // whether this load succeeds
        std::set<QString> movedAsideNow; // files that must have become dated copies
        bool nextLoadWorks;
        bool copied = false; // the dated copy is a copy: the file itself stays, its bad rows removed
    };
    auto flipByte = [](const QString& file, qsizetype at) {
        QByteArray bytes = readFile(file);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        ASSERT_TRUE(writeFile(file, bytes));
    };
    const std::vector<Case> cases = {
        {"truncated archive",
         ArchiveProtectionMode::localFile,
         [](auto& t) {
             ASSERT_TRUE(writeFile(t.path(kLocalArchive), readFile(t.path(kLocalArchive)).left(20)));
         },
         true,
         {QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.tmbrl")},
         true},
        {"tampered archive",
         ArchiveProtectionMode::localFile,
         [&](auto& t) { flipByte(t.path(kLocalArchive), 30); },
         true,
         {QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.tmbrl")},
         true},
        {"key file of 31 bytes at a start",
         ArchiveProtectionMode::localFile,
         [](auto& t) {
             ASSERT_TRUE(writeFile(t.path(kKeyFile), QByteArray(31, 'k')));
             // A start: no key in use that could take its place (see EncryptedArchiveStoreKeyTest).
             t.archive = std::make_shared<EncryptedArchiveStore>(t.folder, t.keys, t.clock);
         },
         false,
         {},
         false},
        {"locked keyring",
         ArchiveProtectionMode::keychain,
         [](auto& t) {
             t.secrets->setFailure(
                 SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("locked")});
         },
         false,
         {},
         false},
        {"overlay row sealed under another key",
         ArchiveProtectionMode::localFile,
         [&](auto& t) {
             const EncryptedHistoryOverlay overlay(t.path(kLocalOverlay));
             ASSERT_TRUE(
                 overlay.apply({settledClip(QStringLiteral("foreign"))}, {}, QByteArray(32, 'x')).ok());
         },
         true,
         {QStringLiteral("history-local-delta-corrupt-2025-03-01T08-15-30Z.sqlite3")},
         true,
         true},
        {"overlay that is not a database",
         ArchiveProtectionMode::localFile,
         [](auto& t) { ASSERT_TRUE(writeFile(t.path(kLocalOverlay), QByteArray(4096, 'z'))); },
         true,
         {QStringLiteral("history-local-delta-corrupt-2025-03-01T08-15-30Z.sqlite3")},
         true},
        {"folder in the archive's place",
         ArchiveProtectionMode::localFile,
         [](auto& t) {
             QFile::remove(t.path(kLocalArchive));
             ASSERT_TRUE(QDir().mkpath(t.path(kLocalArchive) + QStringLiteral("/inside")));
         },
         false,
         {},
         false},
    };
    for (const Case& c : cases) {
        ArchiveFiles t;
        t.writeArchive(c.mode, {kept});
        c.damage(t);
        std::set<QString> before = filesIn(t.folder);
        QStringList keptAs;
        auto loaded = t.archive->load(c.mode, &keptAs);
        EXPECT_EQ(loaded.ok(), c.loads) << c.name;
        if (loaded.ok()) {
            // What opened is the history: the archive's clip unless the archive itself went.
            const bool archiveWent = c.movedAsideNow.count(QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.tmbrl"));
            EXPECT_EQ(titlesOf(loaded->items),
                      archiveWent ? std::set<QString>{} : std::set<QString>{QStringLiteral("kept")})
                << c.name;
        }
        std::set<QString> kept;
        for (const QString& path : keptAs) {
            EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(t.folder).absoluteFilePath()) << c.name;
            kept.insert(QFileInfo(path).fileName());
        }
        EXPECT_EQ(kept, c.movedAsideNow) << c.name << ": the caller is told where the files went";
        std::set<QString> after = filesIn(t.folder);
        for (const QString& aside : c.movedAsideNow) {
            EXPECT_TRUE(after.count(aside)) << c.name << ": missing " << aside.toStdString();
            after.erase(aside);
        }
        // Nothing vanished but what was moved aside; nothing new appeared.
        std::set<QString> missing;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::inserter(missing, missing.end()));
        EXPECT_EQ(missing.empty(), c.movedAsideNow.empty() || c.copied) << c.name;
        for (const QString& name : missing) {
            EXPECT_TRUE(name == kLocalArchive || name.startsWith(kLocalOverlay))
                << c.name << ": " << name.toStdString();
        }
        auto next = t.archive->load(c.mode);
        EXPECT_EQ(next.ok(), c.nextLoadWorks) << c.name;
        if (c.nextLoadWorks && std::string(c.name).rfind("overlay", 0) == 0) {
            EXPECT_EQ(titlesOf(next->items), std::set<QString>{QStringLiteral("kept")}) << c.name;
        }
    }
}

TEST_F(EncryptedArchiveStoreTest, SaveReplacesTheArchiveAndDropsTheOverlay)
{
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    writeOverlay(ArchiveProtectionMode::localFile, {a}, {});
    ASSERT_TRUE(QFile::exists(path(kLocalOverlay)));
    writeArchive(ArchiveProtectionMode::localFile, {a});
    EXPECT_EQ(modeOf(path(kLocalArchive)), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(filesIn(folder), (std::set<QString>{kKeyFile, kLocalArchive}));
    EXPECT_EQ(archive->diskSize(ArchiveProtectionMode::localFile), QFileInfo(path(kLocalArchive)).size());

    // An overlay that cannot be removed fails the save, after the archive was replaced.
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    ASSERT_TRUE(QDir().mkpath(path(kLocalOverlay) + QStringLiteral("/inside")));
    EXPECT_FALSE(archive->save({a, b}, ArchiveProtectionMode::localFile).ok());
    QDir(path(kLocalOverlay)).removeRecursively();
    auto loaded = archive->load(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(titlesOf(loaded->items), (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));

    // A folder in the archive's place: the save fails and the overlay keeps its rows.
    writeOverlay(ArchiveProtectionMode::localFile, {settledClip(QStringLiteral("charlie"))}, {});
    QFile::remove(path(kLocalArchive));
    ASSERT_TRUE(QDir().mkpath(path(kLocalArchive) + QStringLiteral("/inside")));
    EXPECT_FALSE(archive->save({a}, ArchiveProtectionMode::localFile).ok());
    EXPECT_TRUE(QFileInfo(path(kLocalArchive)).isDir());
    auto changes =
        EncryptedHistoryOverlay(path(kLocalOverlay)).load(*archive->key(ArchiveProtectionMode::localFile));
    ASSERT_TRUE(changes.ok());
    EXPECT_EQ(changes->upserts.size(), 1u);
}

TEST_F(EncryptedArchiveStoreTest, ALargeArchiveOnlyTheStrictReaderTakesStillOpens)
{
    // Megabytes of clips, then a member no clip field names holding an integer beyond 64 bits: the
    // fast reader refuses it only after it has given most of the text back, the strict one ignores it.
    std::vector<ClipItem> items;
    for (int i = 0; i < 40; ++i) {
        items.push_back(settledClip(QStringLiteral("Clip %1 ").arg(i).repeated(30000)));
    }
    BrelArchive document;
    document.items = items;
    QByteArray text = document.encode();
    ASSERT_TRUE(text.endsWith("}]}"));
    text.insert(text.size() - 3, ",\"later\":18446744073709551616");
    ASSERT_GT(text.size(), 8 << 20);
    auto key = archive->key(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(key.ok());
    const auto sealed = Crypto::aesGcmSeal(*key, text);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(SecureFiles::writeAtomically(path(kLocalArchive), *sealed).ok());

    auto loaded = archive->load(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->items, items);
    EXPECT_EQ(filesIn(folder), (std::set<QString>{kKeyFile, kLocalArchive}));
}

TEST_F(EncryptedArchiveStoreTest, MigrationMergesTheLegacyArchiveAndCleansUp)
{
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    ClipItem legacyB = settledClip(QStringLiteral("bravo"), 600000000);
    ASSERT_EQ(legacyB.contentHash, b.contentHash);
    ASSERT_NE(legacyB.id, b.id);

    auto same = archive->migrate({a}, ArchiveProtectionMode::localFile, ArchiveProtectionMode::localFile);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->size(), 1u);
    EXPECT_TRUE(filesIn(folder).empty());

    writeArchive(ArchiveProtectionMode::localFile, {a, b});
    writeOverlay(ArchiveProtectionMode::localFile, {a}, {});
    writeLegacy({legacyB});
    auto moved = archive->migrate({a, b}, ArchiveProtectionMode::localFile, ArchiveProtectionMode::keychain);
    ASSERT_TRUE(moved.ok()) << describeFailure(moved.error()).toStdString();
    EXPECT_EQ(titlesOf(*moved), (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
    EXPECT_EQ(moved->size(), 2u) << "one clip for the same content";
    EXPECT_EQ(filesIn(folder), std::set<QString>{kKeychainArchive});
    auto loaded = archive->load(ArchiveProtectionMode::keychain);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->items.size(), 2u);
}

TEST_F(EncryptedArchiveStoreTest, CleanupFailuresAfterMigrationAreRetriedNotReported)
{
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    writeArchive(ArchiveProtectionMode::keychain, {a});
    // The old overlay cannot be removed: a folder sits in its place.
    ASSERT_TRUE(QDir().mkpath(path(kKeychainOverlay) + QStringLiteral("/inside")));

    auto moved = archive->migrate({a}, ArchiveProtectionMode::keychain, ArchiveProtectionMode::localFile);
    ASSERT_TRUE(moved.ok()) << describeFailure(moved.error()).toStdString();
    EXPECT_FALSE(QFile::exists(path(kKeychainArchive)));
    EXPECT_TRUE(QFile::exists(path(kLocalArchive)));
    EXPECT_TRUE(QFile::exists(archive->pendingCleanupURL));

    // Still blocked at the next start: the record stays.
    EXPECT_FALSE(archive->finishPendingCleanup(ArchiveProtectionMode::localFile));
    EXPECT_TRUE(QFile::exists(archive->pendingCleanupURL));
    // Once the obstacle is gone, the next start finishes the job.
    QDir(path(kKeychainOverlay)).removeRecursively();
    ASSERT_TRUE(writeFile(path(kKeychainOverlay), "old"));
    EXPECT_TRUE(archive->finishPendingCleanup(ArchiveProtectionMode::localFile));
    EXPECT_EQ(filesIn(folder), (std::set<QString>{kKeyFile, kLocalArchive}));

    // A record for a mode that is no longer current removes nothing.
    writeArchive(ArchiveProtectionMode::keychain, {a});
    ASSERT_TRUE(writeFile(archive->pendingCleanupURL, "localFile"));
    EXPECT_TRUE(archive->finishPendingCleanup(ArchiveProtectionMode::keychain));
    EXPECT_EQ(filesIn(folder), (std::set<QString>{kKeyFile, kLocalArchive, kKeychainArchive}));
}

TEST_F(EncryptedArchiveStoreTest, AFullSaveStoppedBetweenItsStepsNeitherLosesNorReplaysChanges)
{
    // The archive holds x and yankee; the overlay then changed x and deleted yankee. A full save
    // (an import, say) writes a newer x and brings yankee back. The process is killed after each
    // step of that save in turn; the next load must see either the state before the save or the
    // one after it, never the overlay's older rows over the new archive.
    // (The child is forked where it stands, so it writes into this test's folder.)
    struct Case
    {
        const char* stopAfter;
        std::set<QString> expected;
    };
    const std::vector<Case> cases = {
        {"foldRecorded", {QStringLiteral("x two")}},
        {"archiveReplaced", {QStringLiteral("x three"), QStringLiteral("yankee")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAfter);
        ArchiveFiles files;
        const ClipItem x1 = settledClip(QStringLiteral("x one"));
        ClipItem x2 = settledClip(QStringLiteral("x two"));
        x2.id = x1.id;
        ClipItem x3 = settledClip(QStringLiteral("x three"));
        x3.id = x1.id;
        const ClipItem yankee = settledClip(QStringLiteral("yankee"));
        files.writeArchive(ArchiveProtectionMode::localFile, {x1, yankee});
        files.writeOverlay(ArchiveProtectionMode::localFile, {x2}, {yankee.id});

        EXPECT_EXIT(
            {
                files.archive->setStepHook([&](std::string_view step) {
                    if (step == c.stopAfter) {
                        std::_Exit(0);
                    }
                });
                (void)files.archive->save({x3, yankee}, ArchiveProtectionMode::localFile);
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(0), "");

        auto loaded = files.archive->load(ArchiveProtectionMode::localFile);
        ASSERT_TRUE(loaded.ok()) << describeFailure(loaded.error()).toStdString();
        EXPECT_EQ(titlesOf(loaded->items), c.expected);
        // Settled: later changes go to an overlay that counts again, and no record is left over.
        const ClipItem later = settledClip(QStringLiteral("later"));
        files.writeOverlay(ArchiveProtectionMode::localFile, {later}, {});
        auto again = files.archive->load(ArchiveProtectionMode::localFile);
        ASSERT_TRUE(again.ok());
        std::set<QString> expected = c.expected;
        expected.insert(QStringLiteral("later"));
        EXPECT_EQ(titlesOf(again->items), expected);
        EXPECT_FALSE(QFile::exists(files.archive->foldRecordURL(ArchiveProtectionMode::localFile)));
    }
}

TEST_F(EncryptedArchiveStoreTest, MigrationIntoAModeThatHasFilesMergesThemOrChangesNothing)
{
    // A change that stopped half-way left a keychain archive behind; the history went on in the
    // key-file mode. Moving to the keychain again must not write over the clips left there.
    const ClipItem left = settledClip(QStringLiteral("left in the keychain mode"));
    const ClipItem current = settledClip(QStringLiteral("current"));
    writeArchive(ArchiveProtectionMode::keychain, {left});
    writeArchive(ArchiveProtectionMode::localFile, {current});

    // Its key cannot be had: nothing moves and nothing is written.
    secrets->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("locked")});
    const QByteArray keychainBytes = readFile(path(kKeychainArchive));
    const std::set<QString> before = filesIn(folder);
    EXPECT_FALSE(
        archive->migrate({current}, ArchiveProtectionMode::localFile, ArchiveProtectionMode::keychain).ok());
    EXPECT_EQ(filesIn(folder), before);
    EXPECT_EQ(readFile(path(kKeychainArchive)), keychainBytes);

    unlockKeyring(*secrets, keys);
    auto moved = archive->migrate({current}, ArchiveProtectionMode::localFile, ArchiveProtectionMode::keychain);
    ASSERT_TRUE(moved.ok()) << describeFailure(moved.error()).toStdString();
    const std::set<QString> both = {QStringLiteral("left in the keychain mode"), QStringLiteral("current")};
    EXPECT_EQ(titlesOf(*moved), both);
    auto loaded = archive->load(ArchiveProtectionMode::keychain);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(titlesOf(loaded->items), both);
}

TEST_F(EncryptedArchiveStoreTest, MovingToTheKeychainKeepsTheKeyFileWhileAVaultStillNeedsIt)
{
    // At start the vault opens on its own queue while the history finishes an interrupted move to
    // the keychain: the vault sealed under the key file must still find that key.
    writeArchive(ArchiveProtectionMode::localFile, {settledClip(QStringLiteral("alpha"))});
    ASSERT_TRUE(writeFile(path(QStringLiteral("passwords-local.tmbrl")), "sealed vault"));
    const QByteArray key = readFile(path(kKeyFile));
    ASSERT_TRUE(archive->migrate({settledClip(QStringLiteral("alpha"))}, ArchiveProtectionMode::localFile,
                                 ArchiveProtectionMode::keychain)
                    .ok());
    EXPECT_EQ(readFile(path(kKeyFile)), key);
    EXPECT_FALSE(QFile::exists(path(kLocalArchive)));

    // Once the vault has moved too, the next start removes the key file.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("passwords-local.tmbrl"))));
    EXPECT_TRUE(archive->finishPendingCleanup(ArchiveProtectionMode::keychain));
    EXPECT_EQ(filesIn(folder), std::set<QString>{kKeychainArchive});
}

TEST_F(EncryptedArchiveStoreTest, MovingToTheKeychainKeepsTheKeyFileBesideTheCopiesItSealed)
{
    const ClipItem kept = settledClip(QStringLiteral("in the damaged-looking copy"));
    writeArchive(ArchiveProtectionMode::localFile, {kept});
    auto localKey = archive->key(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(localKey.ok());
    // Copies set aside while the key file was in use: a history archive (readable with the right
    // key), a change overlay with a companion, a vault; ones of the keychain mode's overlay and of
    // the changes a quit kept for it; and a copy that already has its key.
    const QString archiveCopy = QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.tmbrl");
    ASSERT_TRUE(QFile::copy(path(kLocalArchive), path(archiveCopy)));
    const QString overlayCopy = QStringLiteral("history-local-delta-corrupt-2025-03-02T09-00-00Z.sqlite3");
    ASSERT_TRUE(writeFile(path(overlayCopy), "overlay rows"));
    ASSERT_TRUE(writeFile(path(overlayCopy + QStringLiteral("-wal")), "journal"));
    const QString vaultCopy = QStringLiteral("passwords-corrupt-2025-03-03T10-00-00Z-2.tmbrl");
    auto sealedVault = PasswordVaultCipher::seal(PasswordVaultArchive{}, *localKey);
    ASSERT_TRUE(sealedVault.ok());
    ASSERT_TRUE(writeFile(path(vaultCopy), *sealedVault));
    // Copies of the keyring's archive and vault carry the same names but were never sealed with
    // the key file, and a copy too damaged to tell gets no key either.
    auto keyringKey = archive->key(ArchiveProtectionMode::keychain);
    ASSERT_TRUE(keyringKey.ok());
    BrelArchive keyringHistory;
    keyringHistory.schemaVersion = 2;
    keyringHistory.items = {settledClip(QStringLiteral("sealed in the keyring"))};
    auto sealedKeyringHistory = BrelCipher::seal(keyringHistory, *keyringKey);
    ASSERT_TRUE(sealedKeyringHistory.ok());
    ASSERT_TRUE(
        writeFile(path(QStringLiteral("history-corrupt-2025-03-06T13-00-00Z.tmbrl")), *sealedKeyringHistory));
    auto sealedKeyringVault = PasswordVaultCipher::seal(PasswordVaultArchive{}, *keyringKey);
    ASSERT_TRUE(sealedKeyringVault.ok());
    ASSERT_TRUE(
        writeFile(path(QStringLiteral("passwords-corrupt-2025-03-07T14-00-00Z.tmbrl")), *sealedKeyringVault));
    ASSERT_TRUE(writeFile(path(QStringLiteral("history-corrupt-2025-03-08T15-00-00Z.tmbrl")),
                          "damaged beyond telling"));
    const QString keychainCopy =
        QStringLiteral("history-keychain-delta-corrupt-2025-03-04T11-00-00Z.sqlite3");
    ASSERT_TRUE(writeFile(path(keychainCopy), "keychain rows"));
    const QString keychainUnsavedCopy =
        QStringLiteral("history-keychain-unsaved-corrupt-2025-03-05T12-00-00Z.sqlite3");
    ASSERT_TRUE(writeFile(path(keychainUnsavedCopy), "keychain rows a quit kept"));
    const QString pairedCopy = QStringLiteral("history-corrupt-2024-01-01T00-00-00Z.tmbrl");
    ASSERT_TRUE(writeFile(path(pairedCopy), "older copy"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("history-corrupt-2024-01-01T00-00-00Z.key")), "its own key"));

    ASSERT_TRUE(
        archive->migrate({kept}, ArchiveProtectionMode::localFile, ArchiveProtectionMode::keychain).ok());

    EXPECT_FALSE(QFile::exists(path(kKeyFile)));
    const std::set<QString> keys = {QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.key"),
                                    QStringLiteral("history-local-delta-corrupt-2025-03-02T09-00-00Z.key"),
                                    QStringLiteral("passwords-corrupt-2025-03-03T10-00-00Z-2.key")};
    for (const QString& name : keys) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(readFile(path(name)), *localKey);
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(path(name)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(readFile(path(QStringLiteral("history-corrupt-2024-01-01T00-00-00Z.key"))), "its own key");
    EXPECT_EQ(EncryptedArchiveStore::keptKeyName(path(archiveCopy)),
              path(QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.key")));
    // The copy opens with the key kept beside it.
    auto opened = BrelCipher::open(readFile(path(archiveCopy)), readFile(path(*keys.begin())));
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(opened->items.size(), 1u);
    EXPECT_EQ(opened->items.front().id, kept.id);
    // Nothing else gained a key.
    std::set<QString> allKeys;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.key")}, QDir::Files)) {
        allKeys.insert(name);
    }
    std::set<QString> expected = keys;
    expected.insert(QStringLiteral("history-corrupt-2024-01-01T00-00-00Z.key"));
    EXPECT_EQ(allKeys, expected);
}

TEST_F(EncryptedArchiveStoreTest, TheKeyKeptBesideSetAsideCopiesIsTheKeyInUse)
{
    // The key file went or was replaced while Harnix ran, and the move to the keychain came before
    // any write read it again: the copies were sealed with the key in use, not with whatever the
    // key file holds now.
    const struct
    {
        const char* name;
        bool replaced; // another key stands in the key file's place; otherwise it is gone
    } cases[] = {{"key file removed", false}, {"key file replaced", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        secrets->clear();
        archive = std::make_shared<EncryptedArchiveStore>(folder, keys, clock);
        const ClipItem kept = settledClip(QStringLiteral("in the copy"));
        writeArchive(ArchiveProtectionMode::localFile, {kept});
        const QByteArray inUse = readFile(path(kKeyFile));
        const QString copy = QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.tmbrl");
        ASSERT_TRUE(QFile::copy(path(kLocalArchive), path(copy)));
        ASSERT_TRUE(QFile::remove(path(kKeyFile)));
        if (c.replaced) {
            ASSERT_TRUE(writeFile(path(kKeyFile), QByteArray(32, 'x')));
        }

        ASSERT_TRUE(
            archive->migrate({kept}, ArchiveProtectionMode::localFile, ArchiveProtectionMode::keychain).ok());

        EXPECT_FALSE(QFile::exists(path(kKeyFile)));
        const QString keptKey = EncryptedArchiveStore::keptKeyName(path(copy));
        ASSERT_TRUE(QFile::exists(keptKey));
        EXPECT_EQ(readFile(keptKey), inUse);
        auto opened = BrelCipher::open(readFile(path(copy)), readFile(keptKey));
        ASSERT_TRUE(opened.ok());
        ASSERT_EQ(opened->items.size(), 1u);
        EXPECT_EQ(opened->items.front().id, kept.id);
    }
}

TEST_F(EncryptedArchiveStoreTest, AKeyFileThatCannotBeReadHoldsUpNoCleanUpWithoutCopiesToKeepItBeside)
{
    // The move to the keychain left its clean-up for the next start (a vault under the key file was
    // still there). By then something unreadable stands in the key file's place. No copy set aside
    // needs a key beside it, so the clean-up goes ahead and keeps the stand-in aside.
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    writeArchive(ArchiveProtectionMode::localFile, {a});
    ASSERT_TRUE(writeFile(path(QStringLiteral("passwords-local.tmbrl")), "a vault not moved yet"));
    ASSERT_TRUE(archive->migrate({a}, ArchiveProtectionMode::localFile, ArchiveProtectionMode::keychain).ok());
    ASSERT_TRUE(QFile::exists(archive->pendingCleanupURL));

    ASSERT_TRUE(QFile::remove(path(QStringLiteral("passwords-local.tmbrl"))));
    ASSERT_TRUE(QFile::remove(path(kKeyFile)));
    ASSERT_TRUE(QDir().mkpath(path(kKeyFile) + QStringLiteral("/inside")));
    const auto next = std::make_shared<EncryptedArchiveStore>(folder, keys, clock); // no key in use yet
    EXPECT_TRUE(next->finishPendingCleanup(ArchiveProtectionMode::keychain));
    EXPECT_FALSE(QFile::exists(next->pendingCleanupURL));
    EXPECT_FALSE(QFileInfo::exists(path(kKeyFile)));
    const QStringList keptAside = QDir(path(QStringLiteral("Local Protection")))
                                      .entryList({QStringLiteral("archive-*.key")}, QDir::AllEntries | QDir::Hidden);
    ASSERT_EQ(keptAside.size(), 1) << keptAside.join(u'|').toStdString();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Local Protection/") + keptAside.front() + QStringLiteral("/inside")))
                    .isDir());
}

TEST_F(EncryptedArchiveStoreTest, MovingBackToTheKeyFileRemovesTheKeyringItemOnceNothingNeedsIt)
{
    const struct
    {
        const char* name;
        QString left;                    // a file left in the data folder, none when empty
        bool keptForGood;                // the item stays, and nothing is to be retried
        bool keyringFails = false;       // the secret service does not answer the removal
        bool movingToTheKeyring = false; // a change back to the keyring is recorded as under way
        bool leftIsNoCopy = false;       // `left` holds nothing sealed with any key
    } cases[] = {
        {"nothing else sealed with its key", {}, false},
        {"only the key file's key kept for a copy deleted since",
         QStringLiteral("history-corrupt-2026-01-02T03-04-05Z.key"), false, false, false, true},
        {"a history set aside unopened", QStringLiteral("history-corrupt-2026-01-02T03-04-05Z.tmbrl"), true},
        {"a vault set aside unopened", QStringLiteral("passwords-corrupt-2026-01-02T03-04-05Z.tmbrl"), true},
        {"the keyring mode's overlay set aside",
         QStringLiteral("history-keychain-delta-corrupt-2026-01-02T03-04-05Z.sqlite3"), true},
        {"the earlier versions' archive", kLegacy, true},
        {"the vault not moved yet", QStringLiteral("passwords-keychain.tmbrl"), false},
        {"a keyring that fails", {}, false, true},
        {"a change to the keyring under way", {}, true, false, true},
    };
    const auto itemExists = [this] {
        return secrets->read(archive->keyStore.service, archive->keyStore.account).ok();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        secrets->clear();
        // Each case is a run of its own: a keyring an earlier one found locked is asked afresh.
        keys.askAgain();
        archive = std::make_shared<EncryptedArchiveStore>(folder, keys, clock); // no key in use yet
        std::vector<EncryptedArchiveStore::KeyNotice> notices;
        archive->setKeyNoticeHandler([&notices](ArchiveProtectionMode,
                                                EncryptedArchiveStore::KeyNotice notice,
                                                const QString&) { notices.push_back(notice); });
        const ClipItem a = settledClip(QStringLiteral("alpha"));
        writeArchive(ArchiveProtectionMode::keychain, {a});
        ASSERT_TRUE(itemExists());
        const QByteArray removedKey = *secrets->read(archive->keyStore.service, archive->keyStore.account);
        if (!c.left.isEmpty()) {
            ASSERT_TRUE(writeFile(path(c.left), "sealed under the keyring's key"));
        }
        if (c.movingToTheKeyring) {
            ASSERT_TRUE(ProtectionChangeRecord(folder).write(ArchiveProtectionMode::keychain).ok());
        }
        if (c.keyringFails) {
            secrets->setFailure(
                SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("locked")});
        }

        auto moved = archive->migrate({a}, ArchiveProtectionMode::keychain, ArchiveProtectionMode::localFile);
        ASSERT_TRUE(moved.ok()) << describeFailure(moved.error()).toStdString();
        secrets->setFailure(std::nullopt);
        EXPECT_TRUE(QFile::exists(path(kLocalArchive)));
        EXPECT_FALSE(QFile::exists(path(kKeychainArchive)));
        if (c.keptForGood) {
            EXPECT_TRUE(itemExists());
            EXPECT_FALSE(QFile::exists(archive->pendingCleanupURL));
            continue;
        }
        if ((c.left.isEmpty() || c.leftIsNoCopy) && !c.keyringFails && !c.movingToTheKeyring) {
            EXPECT_FALSE(itemExists());
            EXPECT_FALSE(QFile::exists(archive->pendingCleanupURL));
            // Moving to the keyring again in the same run makes a new key: the removed one is not
            // taken for a loss and written back.
            ASSERT_TRUE(
                archive->migrate({a}, ArchiveProtectionMode::localFile, ArchiveProtectionMode::keychain)
                    .ok());
            ASSERT_TRUE(itemExists());
            EXPECT_NE(*secrets->read(archive->keyStore.service, archive->keyStore.account), removedKey);
            EXPECT_TRUE(notices.empty());
            EXPECT_TRUE(archive->load(ArchiveProtectionMode::keychain).ok());
            continue;
        }
        // Retried at the next start, once the vault has moved too or the keyring answers.
        EXPECT_TRUE(itemExists());
        EXPECT_TRUE(QFile::exists(archive->pendingCleanupURL));
        ArchiveKeyProvider nextKeys(secrets);
        EncryptedArchiveStore next(folder, nextKeys, clock);
        if (!c.left.isEmpty()) {
            EXPECT_FALSE(next.finishPendingCleanup(ArchiveProtectionMode::localFile));
            EXPECT_TRUE(itemExists());
            ASSERT_TRUE(QFile::remove(path(c.left)));
        }
        EXPECT_TRUE(next.finishPendingCleanup(ArchiveProtectionMode::localFile));
        EXPECT_FALSE(itemExists());
        EXPECT_EQ(filesIn(folder), (std::set<QString>{kKeyFile, kLocalArchive}));
    }
}

TEST_F(EncryptedArchiveStoreTest, ClipsLostAtQuitAreCountedInTheNameOfAnEmptyFile)
{
    const auto records = [this] {
        return QDir(folder).entryList({QStringLiteral("history-unsaved-count*")},
                                      QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(archive->lostChanges(), 0);

    // A disk with no byte free takes a new name: no record needs a data block.
    ASSERT_TRUE(archive->recordLostChanges(2).ok());
    EXPECT_EQ(records(), QStringList{QStringLiteral("history-unsaved-count-2")});
    EXPECT_EQ(QFileInfo(path(QStringLiteral("history-unsaved-count-2"))).size(), 0);
    EXPECT_EQ(QFileInfo(path(QStringLiteral("history-unsaved-count-2"))).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    // A later quit adds to it by renaming.
    ASSERT_TRUE(archive->recordLostChanges(3).ok());
    EXPECT_EQ(records(), QStringList{QStringLiteral("history-unsaved-count-5")});
    EXPECT_EQ(archive->lostChanges(), 5);
    EXPECT_EQ(archive->takeLostChanges(), 5);
    EXPECT_TRUE(records().isEmpty());

    // The count as earlier versions wrote it is read, and taken into the new form by the next
    // quit that adds to it.
    ASSERT_TRUE(writeFile(path(QStringLiteral("history-unsaved-count")), "4\n"));
    EXPECT_EQ(archive->lostChanges(), 4);
    ASSERT_TRUE(archive->recordLostChanges(1).ok());
    EXPECT_EQ(records(), QStringList{QStringLiteral("history-unsaved-count-5")});
    EXPECT_EQ(QFileInfo(path(QStringLiteral("history-unsaved-count-5"))).size(), 0);
    EXPECT_EQ(archive->takeLostChanges(), 5);

    // Only plain files named with a number count: a folder, a link or another name is left alone.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("history-unsaved-count-7"))));
    ASSERT_TRUE(writeFile(path(QStringLiteral("elsewhere")), ""));
    ASSERT_TRUE(
        QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("history-unsaved-count-8"))));
    ASSERT_TRUE(writeFile(path(QStringLiteral("history-unsaved-count-9x")), ""));
    EXPECT_EQ(archive->lostChanges(), 0);
    EXPECT_EQ(archive->takeLostChanges(), 0);
    EXPECT_EQ(records(), (QStringList{QStringLiteral("history-unsaved-count-7"),
                                      QStringLiteral("history-unsaved-count-8"),
                                      QStringLiteral("history-unsaved-count-9x")}));
}

TEST_F(EncryptedArchiveStoreTest, ChangesKeptAtQuitStandOnTopAndMoveIntoTheOverlayFirst)
{
    using Mode = ArchiveProtectionMode;
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    ClipItem aNewer = settledClip(QStringLiteral("alpha newer"));
    aNewer.id = a.id;
    ClipItem aNewest = settledClip(QStringLiteral("alpha newest"));
    aNewest.id = a.id;
    const ClipItem c = settledClip(QStringLiteral("charlie"));
    writeArchive(Mode::localFile, {a});
    writeOverlay(Mode::localFile, {b}, {});
    // Kept at quit: a newer alpha and bravo's deletion, sealed like the overlay's rows.
    ASSERT_TRUE(archive->keepUnsaved({aNewer}, {b.id}, Mode::localFile).ok());
    const QString unsaved = archive->unsavedURL(Mode::localFile);
    EXPECT_EQ(QFileInfo(unsaved).fileName(), QStringLiteral("history-local-unsaved.sqlite3"));
    auto loaded = archive->load(Mode::localFile);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(titlesOf(loaded->items), std::set<QString>{QStringLiteral("alpha newer")});
    EXPECT_GT(archive->diskSize(Mode::localFile), QFileInfo(unsaved).size());

    // While the overlay takes nothing, a write fails without writing its own rows, and the kept
    // changes stay.
    const QString overlay = archive->overlayURL(Mode::localFile);
    ASSERT_TRUE(QFile::rename(overlay, overlay + QStringLiteral(".away")));
    ASSERT_TRUE(QDir().mkpath(overlay + QStringLiteral("/inside")));
    EXPECT_FALSE(archive->apply({aNewest}, {}, Mode::localFile).ok());
    ASSERT_TRUE(QDir(overlay).removeRecursively());
    ASSERT_TRUE(QFile::rename(overlay + QStringLiteral(".away"), overlay));
    EXPECT_TRUE(QFile::exists(unsaved));

    // The next write moves them into the overlay before its own newer rows.
    writeOverlay(Mode::localFile, {aNewest, c}, {});
    EXPECT_FALSE(QFile::exists(unsaved));
    loaded = archive->load(Mode::localFile);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(titlesOf(loaded->items),
              (std::set<QString>{QStringLiteral("alpha newest"), QStringLiteral("charlie")}));

    // A full save holds everything: kept changes go with the overlay.
    ASSERT_TRUE(archive->keepUnsaved({}, {c.id}, Mode::localFile).ok());
    writeArchive(Mode::localFile, {aNewest});
    EXPECT_FALSE(QFile::exists(unsaved));
    loaded = archive->load(Mode::localFile);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(titlesOf(loaded->items), std::set<QString>{QStringLiteral("alpha newest")});

    // The number of changes lost at quit adds up until a start takes it.
    EXPECT_EQ(archive->takeLostChanges(), 0);
    ASSERT_TRUE(archive->recordLostChanges(2).ok());
    ASSERT_TRUE(archive->recordLostChanges(3).ok());
    EXPECT_EQ(archive->takeLostChanges(), 5);
    EXPECT_EQ(archive->takeLostChanges(), 0);
}

namespace {

using Notice = EncryptedArchiveStore::KeyNotice;

// A secret store that can refuse to store items while it still answers reads, or fail to answer
// reads of any item but the primary one (a busy or half-broken secret service).
class WriteRefusingSecrets final : public SecretItemStore
{
public:
    explicit WriteRefusingSecrets(std::shared_ptr<InMemorySecretItemStore> inner) : m_inner(std::move(inner))
    {
    }
    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override
    {
        if (failingOtherReads && account != KeychainKeyStore::archiveKey().account) {
            return SecretItemStoreError{SecretItemStoreErrorKind::failed, QStringLiteral("no answer")};
        }
        if (answeringEveryAccount && account != KeychainKeyStore::archiveKey().account) {
            // A service that finds an item for any account; one that stops answering after a
            // great many reads keeps a search without an end from running for ever.
            if (++otherReads > 2000) {
                return SecretItemStoreError{SecretItemStoreErrorKind::failed, QStringLiteral("worn out")};
            }
            return QByteArray("held");
        }
        return m_inner->read(service, account);
    }
    std::optional<SecretItemStoreError> write(const QString& service, const QString& account,
                                              const QByteArray& data) override
    {
        if (refusing) {
            return SecretItemStoreError{SecretItemStoreErrorKind::failed, QStringLiteral("refused")};
        }
        return m_inner->write(service, account, data);
    }
    std::optional<SecretItemStoreError> remove(const QString& service, const QString& account) override
    {
        return m_inner->remove(service, account);
    }
    std::atomic<bool> refusing = false;
    std::atomic<bool> failingOtherReads = false;
    std::atomic<bool> answeringEveryAccount = false;
    std::atomic<int> otherReads = 0;

private:
    std::shared_ptr<InMemorySecretItemStore> m_inner;
};

// A data folder whose keyring can refuse writes, with the key notices its file set reported.
struct KeyedFiles : ArchiveFiles
{
    KeyedFiles() : refusing(std::make_shared<WriteRefusingSecrets>(secrets)), refusingKeys(refusing)
    {
        archive = std::make_shared<EncryptedArchiveStore>(folder, refusingKeys, clock);
        archive->setKeyNoticeHandler([this](ArchiveProtectionMode, Notice notice, const QString& kept) {
            notices.push_back(notice);
            noticed.push_back(kept);
        });
    }
    // The mode's key as stored now (key file or item); empty when there is none.
    QByteArray storedKey(ArchiveProtectionMode mode)
    {
        if (mode == ArchiveProtectionMode::localFile) {
            return readFile(path(kKeyFile));
        }
        auto item = secrets->read(archive->keyStore.service, archive->keyStore.account);
        return item.ok() ? *item : QByteArray();
    }
    void removeKey(ArchiveProtectionMode mode)
    {
        if (mode == ArchiveProtectionMode::localFile) {
            ASSERT_TRUE(QFile::remove(path(kKeyFile)));
        } else {
            secrets->clear();
        }
    }
    // Makes the mode's key impossible to write back (a dangling link where the key file's folder
    // was, a keyring that refuses) or possible again.
    void blockKey(ArchiveProtectionMode mode, bool blocked)
    {
        if (mode == ArchiveProtectionMode::keychain) {
            refusing->refusing = blocked;
            return;
        }
        const QString protection = path(QStringLiteral("Local Protection"));
        if (blocked) {
            ASSERT_TRUE(QDir(protection).removeRecursively());
            ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), protection));
        } else {
            ASSERT_TRUE(QFile::remove(protection));
        }
    }
    // The titles of the mode's history as the next start opens it (a new file set over the same
    // folder and keyring); nothing, the failure reported, when it does not open.
    std::optional<std::set<QString>> titlesAtNextStart(ArchiveProtectionMode mode)
    {
        EncryptedArchiveStore next(folder, keys, clock);
        auto loaded = next.load(mode);
        if (!loaded) {
            ADD_FAILURE() << describeFailure(loaded.error()).toStdString();
            return std::nullopt;
        }
        return titlesOf(loaded->items);
    }

    std::shared_ptr<WriteRefusingSecrets> refusing;
    ArchiveKeyProvider refusingKeys;
    std::vector<Notice> notices;
    std::vector<QString> noticed; // the file or item each notice named
};

// Whether a file was set aside as damaged (keys kept beside copies are no such files).
bool anySetAside(const QString& folder)
{
    for (const QString& name : filesIn(folder)) {
        if (name.contains(QStringLiteral("corrupt")) && !name.endsWith(QStringLiteral(".key"))) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(EncryptedArchiveStoreKeyTest, AKeyRemovedWhileInUseIsWrittenBackAndEveryClipOpensAtTheNextStart)
{
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    const ClipItem c = settledClip(QStringLiteral("charlie"));
    for (const ArchiveProtectionMode mode : ArchiveProtectionModes::allCases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        KeyedFiles t;
        t.writeArchive(mode, {a});
        t.writeOverlay(mode, {b}, {});
        const QByteArray original = t.storedKey(mode);
        ASSERT_EQ(original.size(), 32);

        t.removeKey(mode);
        ASSERT_TRUE(t.storedKey(mode).isEmpty());
        // The next write seals under the key in use and puts it back where it was.
        t.writeOverlay(mode, {c}, {});
        EXPECT_EQ(t.notices, std::vector<Notice>{Notice::restored});
        EXPECT_EQ(t.storedKey(mode), original);
        if (mode == ArchiveProtectionMode::localFile) {
            EXPECT_EQ(modeOf(t.path(kKeyFile)), 0600);
            EXPECT_EQ(modeOf(t.path(QStringLiteral("Local Protection"))), 0700);
        }
        // A later write finds it there and says nothing more.
        t.writeOverlay(mode, {a}, {});
        EXPECT_EQ(t.notices.size(), 1u);

        EXPECT_EQ(
            t.titlesAtNextStart(mode),
            (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie")}));
        EXPECT_FALSE(anySetAside(t.folder));
    }
}

TEST(EncryptedArchiveStoreKeyTest, AKeyThatCannotBeWrittenBackKeepsSealingUnderTheKeyInUseNeverANewOne)
{
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    const ClipItem c = settledClip(QStringLiteral("charlie"));
    for (const ArchiveProtectionMode mode : ArchiveProtectionModes::allCases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        KeyedFiles t;
        t.writeArchive(mode, {a});
        const QByteArray original = t.storedKey(mode);

        t.removeKey(mode);
        t.blockKey(mode, true);
        // Writes go on under the key in use; the user is told once that it must be restored.
        t.writeOverlay(mode, {b}, {});
        t.writeOverlay(mode, {c}, {});
        EXPECT_EQ(t.notices, std::vector<Notice>{Notice::notRestored});
        EXPECT_TRUE(t.storedKey(mode).isEmpty()) << "no other key took its place";
        EXPECT_FALSE(QFile::exists(t.path(QStringLiteral("nowhere"))));

        // Once it can be written again, the next write puts it back.
        t.blockKey(mode, false);
        t.writeOverlay(mode, {c}, {});
        EXPECT_EQ(t.notices, (std::vector<Notice>{Notice::notRestored, Notice::restored}));
        EXPECT_EQ(t.storedKey(mode), original);

        EXPECT_EQ(
            t.titlesAtNextStart(mode),
            (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie")}));
    }
}

TEST(EncryptedArchiveStoreKeyTest, AKeyringKeyThatCannotBeStoredAgainIsLeftByMovingToTheKeyFile)
{
    // The way out the user is told of: switched to the key file while Harnix still holds the key,
    // everything sealed under it moves under a new key file and opens at the next start.
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    KeyedFiles t;
    t.writeArchive(ArchiveProtectionMode::keychain, {a});
    t.removeKey(ArchiveProtectionMode::keychain);
    t.blockKey(ArchiveProtectionMode::keychain, true);
    t.writeOverlay(ArchiveProtectionMode::keychain, {b}, {});
    ASSERT_EQ(t.notices, std::vector<Notice>{Notice::notRestored});

    auto moved =
        t.archive->migrate({a, b}, ArchiveProtectionMode::keychain, ArchiveProtectionMode::localFile);
    ASSERT_TRUE(moved.ok()) << describeFailure(moved.error()).toStdString();
    EXPECT_FALSE(QFile::exists(t.path(kKeychainArchive)));
    EXPECT_EQ(t.titlesAtNextStart(ArchiveProtectionMode::localFile),
              (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
}

TEST(EncryptedArchiveStoreKeyTest,
     AStartThatFindsSealedFilesWithoutTheirKeyOpensNothingMovesNothingMakesNoKey)
{
    using Mode = ArchiveProtectionMode;
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    struct Case
    {
        const char* name;
        Mode mode;
        std::function<void(KeyedFiles&)> seal; // leaves files sealed under the mode's key
    };
    const std::vector<Case> cases = {
        {"local archive", Mode::localFile, [&](auto& t) { t.writeArchive(Mode::localFile, {a}); }},
        {"local overlay", Mode::localFile, [&](auto& t) { t.writeOverlay(Mode::localFile, {a}, {}); }},
        {"local vault", Mode::localFile,
         [](auto& t) {
             ASSERT_TRUE(t.archive->key(Mode::localFile).ok());
             ASSERT_TRUE(writeFile(t.path(QStringLiteral("passwords-local.tmbrl")), "sealed vault"));
         }},
        {"keychain archive", Mode::keychain, [&](auto& t) { t.writeArchive(Mode::keychain, {a}); }},
        {"keychain overlay", Mode::keychain, [&](auto& t) { t.writeOverlay(Mode::keychain, {a}, {}); }},
        {"earlier versions' archive", Mode::keychain, [&](auto& t) { t.writeLegacy({a}); }},
        {"keychain vault", Mode::keychain,
         [](auto& t) {
             ASSERT_TRUE(t.archive->key(Mode::keychain).ok());
             ASSERT_TRUE(SecureFiles::createPrivateFolders(t.folder).ok());
             ASSERT_TRUE(writeFile(t.path(QStringLiteral("passwords-keychain.tmbrl")), "sealed vault"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedFiles t;
        c.seal(t);
        t.removeKey(c.mode);
        std::map<QString, QByteArray> before;
        for (const QString& name : filesIn(t.folder)) {
            before[name] = readFile(t.path(name));
        }
        const int secretWrites = t.secrets->writeCount();

        // The next start, and what it would write meanwhile.
        EncryptedArchiveStore next(t.folder, t.keys, t.clock);
        auto loaded = next.load(c.mode);
        ASSERT_FALSE(loaded.ok());
        const auto* missing = std::get_if<ArchiveKeyMissingError>(&loaded.error());
        ASSERT_NE(missing, nullptr) << describeFailure(loaded.error()).toStdString();
        EXPECT_EQ(missing->mode, c.mode);
        EXPECT_EQ(missing->location, c.mode == Mode::localFile ? next.localKeyURL : next.keyStore.service);
        EXPECT_FALSE(next.apply({settledClip(QStringLiteral("new"))}, {}, c.mode).ok());
        EXPECT_FALSE(next.save({settledClip(QStringLiteral("new"))}, c.mode).ok());
        EXPECT_FALSE(next.key(c.mode).ok());

        std::map<QString, QByteArray> after;
        for (const QString& name : filesIn(t.folder)) {
            after[name] = readFile(t.path(name));
        }
        EXPECT_EQ(after, before) << "nothing moved, written or created";
        EXPECT_EQ(t.secrets->writeCount(), secretWrites) << "no key item created";
    }
}

TEST_F(EncryptedArchiveStoreTest, APipeInThePlaceOfASmallRecordIsNeverWaitedOn)
{
    // The record of a full save's fold and the record of a clean-up left to finish are read when
    // the history opens; a pipe at either name would hold the save queue for ever. Each call runs
    // on a thread of its own; one that still waits after a while is freed by opening the pipe's
    // other end, and fails.
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    writeArchive(ArchiveProtectionMode::localFile, {a});
    struct Case
    {
        const char* name;
        QString record;
        std::function<bool()> call;
    };
    const std::vector<Case> cases = {
        {"fold record", archive->foldRecordURL(ArchiveProtectionMode::localFile),
         [&] {
             auto loaded = archive->load(ArchiveProtectionMode::localFile);
             return loaded.ok() && titlesOf(loaded->items) == std::set<QString>{QStringLiteral("alpha")};
         }},
        {"clean-up record", archive->pendingCleanupURL,
         [&] { return !archive->finishPendingCleanup(ArchiveProtectionMode::localFile); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pipe = QFile::encodeName(c.record);
        ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
        std::atomic<bool> done{false};
        bool outcome = false;
        std::thread call([&] {
            outcome = c.call();
            done = true;
        });
        bool waited = false;
        for (int tenth = 0; !done; ++tenth) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (tenth >= 200) {
                if (const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                    waited = true;
                    ::close(fd);
                }
            }
        }
        call.join();
        EXPECT_FALSE(waited) << "the call waited on the pipe";
        EXPECT_TRUE(outcome);
        (void)::unlink(pipe.constData());
    }
}

namespace {

// What can stand in the key's place while Harnix runs, and how the test puts it there.
struct StandIn
{
    const char* name;
    ArchiveProtectionMode mode;
    // The stored key's place is given to something else; returns what a copy of it should hold
    // (for a file) or nothing when it is no file to compare.
    std::function<void(KeyedFiles&)> put;
    // The word the kept name carries ("other-key", "damaged", "unreadable"); empty for nothing
    // kept (an emptied keyring item holds nothing).
    QString kept;
    // Checks what was kept.
    std::function<void(KeyedFiles&, const QString& kept)> check;
};

const QByteArray kOtherKey(32, '\x5a');

std::vector<StandIn> standIns()
{
    using Mode = ArchiveProtectionMode;
    auto keyFile = [](KeyedFiles& t) { return t.path(kKeyFile); };
    auto replaceFile = [keyFile](const QByteArray& bytes) {
        return [keyFile, bytes](KeyedFiles& t) {
            ASSERT_TRUE(QFile::remove(keyFile(t)));
            ASSERT_TRUE(writeFile(keyFile(t), bytes));
        };
    };
    auto holds = [](const QByteArray& bytes) {
        return [bytes](KeyedFiles&, const QString& kept) {
            EXPECT_EQ(readFile(kept), bytes);
            EXPECT_FALSE(QFileInfo(kept).isSymLink());
        };
    };
    auto setItem = [](const QByteArray& secret) {
        return [secret](KeyedFiles& t) {
            ASSERT_FALSE(t.secrets->write(t.archive->keyStore.service, t.archive->keyStore.account, secret));
        };
    };
    auto itemHolds = [](const QByteArray& secret) {
        return [secret](KeyedFiles& t, const QString& account) {
            auto item = t.secrets->read(t.archive->keyStore.service, account);
            ASSERT_TRUE(item.ok()) << account.toStdString();
            EXPECT_EQ(*item, secret);
        };
    };
    return {
        {"key file replaced by another key", Mode::localFile, replaceFile(kOtherKey),
         QStringLiteral("other-key"), holds(kOtherKey)},
        {"key file emptied", Mode::localFile, replaceFile(QByteArray()), QStringLiteral("damaged"),
         holds(QByteArray())},
        {"key file cut short", Mode::localFile, replaceFile("short"), QStringLiteral("damaged"),
         holds("short")},
        {"a folder in the key file's place", Mode::localFile,
         [keyFile](KeyedFiles& t) {
             ASSERT_TRUE(QFile::remove(keyFile(t)));
             ASSERT_TRUE(QDir().mkpath(keyFile(t) + QStringLiteral("/inside")));
         },
         QStringLiteral("unreadable"),
         [](KeyedFiles&, const QString& kept) {
             EXPECT_TRUE(QFileInfo(kept + QStringLiteral("/inside")).isDir());
         }},
        {"a dangling link in the key file's place", Mode::localFile,
         [keyFile](KeyedFiles& t) {
             ASSERT_TRUE(QFile::remove(keyFile(t)));
             ASSERT_TRUE(QFile::link(t.path(QStringLiteral("gone.key")), keyFile(t)));
         },
         QStringLiteral("unreadable"),
         [](KeyedFiles& t, const QString& kept) {
             EXPECT_EQ(QFileInfo(kept).symLinkTarget(), t.path(QStringLiteral("gone.key")));
         }},
        {"keyring item changed to another key", Mode::keychain, setItem(kOtherKey),
         QStringLiteral("other-key"), itemHolds(kOtherKey)},
        {"keyring item changed to something short", Mode::keychain, setItem("short"),
         QStringLiteral("damaged"), itemHolds("short")},
        {"keyring item emptied", Mode::keychain, setItem(QByteArray()), QString(), {}},
    };
}

} // namespace

TEST(EncryptedArchiveStoreKeyTest, WhatStandsInTheKeysPlaceIsKeptAsideAndTheKeyInUsePutBack)
{
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    const ClipItem c = settledClip(QStringLiteral("charlie"));
    for (const StandIn& s : standIns()) {
        SCOPED_TRACE(s.name);
        KeyedFiles t;
        t.writeArchive(s.mode, {a});
        t.writeOverlay(s.mode, {b}, {});
        const QByteArray original = t.storedKey(s.mode);
        ASSERT_EQ(original.size(), 32);

        s.put(t);
        // The next write seals under the key in use, keeps what stood in its place and puts the
        // key back; said once.
        t.writeOverlay(s.mode, {c}, {});
        ASSERT_EQ(t.notices, std::vector<Notice>{Notice::replaced});
        EXPECT_EQ(t.storedKey(s.mode), original);
        const QString kept = t.noticed.front();
        if (s.kept.isEmpty()) {
            EXPECT_TRUE(kept.isEmpty());
        } else if (s.mode == ArchiveProtectionMode::localFile) {
            EXPECT_EQ(QFileInfo(kept).dir().path(), t.path(QStringLiteral("Local Protection")));
            EXPECT_TRUE(QFileInfo(kept).fileName().startsWith(QStringLiteral("archive-") + s.kept + u'-'))
                << kept.toStdString();
            EXPECT_TRUE(kept.endsWith(QStringLiteral(".key")));
            EXPECT_EQ(modeOf(t.path(kKeyFile)), 0600);
            EXPECT_FALSE(QFileInfo(t.path(kKeyFile)).isSymLink());
        } else {
            EXPECT_TRUE(kept.startsWith(QStringLiteral("primary-") + s.kept + u'-')) << kept.toStdString();
        }
        if (s.check) {
            s.check(t, kept);
        }
        t.writeOverlay(s.mode, {a}, {});
        EXPECT_EQ(t.notices.size(), 1u);

        EXPECT_EQ(
            t.titlesAtNextStart(s.mode),
            (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie")}));
        EXPECT_FALSE(anySetAside(t.folder));
    }
}

TEST(EncryptedArchiveStoreKeyTest, AProtectionChangeRemovesTheKeyInUseButKeepsWhatStandsInItsPlace)
{
    // Something took the key's place after the last write read it (a sync tool, a restored
    // backup), and the protection changes before any write reads it again: the clean-up of the
    // move takes the old mode's key away, never what stands in its place.
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    QString stamp = toQDateTime(kFixedNow).toString(Qt::ISODate);
    stamp.replace(u':', u'-');
    for (const StandIn& s : standIns()) {
        SCOPED_TRACE(s.name);
        const ArchiveProtectionMode to = s.mode == ArchiveProtectionMode::localFile
                                             ? ArchiveProtectionMode::keychain
                                             : ArchiveProtectionMode::localFile;
        KeyedFiles t;
        t.writeArchive(s.mode, {a});
        s.put(t);

        auto moved = t.archive->migrate({a}, s.mode, to);
        ASSERT_TRUE(moved.ok()) << describeFailure(moved.error()).toStdString();
        EXPECT_FALSE(QFile::exists(t.archive->pendingCleanupURL));
        QString kept;
        if (s.mode == ArchiveProtectionMode::localFile) {
            EXPECT_FALSE(QFileInfo::exists(t.path(kKeyFile)) || QFileInfo(t.path(kKeyFile)).isSymLink());
            const QString protection = t.path(QStringLiteral("Local Protection"));
            const QStringList names =
                QDir(protection)
                    .entryList({QStringLiteral("archive-") + s.kept + QStringLiteral("-*.key")},
                               QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            if (names.size() != 1) {
                ADD_FAILURE() << "kept: " << names.join(u' ').toStdString();
                continue;
            }
            kept = protection + u'/' + names.front();
        } else {
            EXPECT_TRUE(t.storedKey(s.mode).isEmpty());
            if (!s.kept.isEmpty()) {
                kept = t.archive->keyStore.account + u'-' + s.kept + u'-' + stamp;
            }
        }
        if (s.check) {
            s.check(t, kept);
        }
        EXPECT_EQ(t.titlesAtNextStart(to), (std::set<QString>{QStringLiteral("alpha")}));
    }
}

TEST(EncryptedArchiveStoreKeyTest, AKeyFileThatCannotBePutBackLeavesACopyThatTheNextStartOpensTheHistoryWith)
{
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    const std::set<QString> both = {QStringLiteral("alpha"), QStringLiteral("bravo")};
    const QString protection = QStringLiteral("Local Protection");
    const struct
    {
        const char* name;
        std::function<void(KeyedFiles&)> block; // the key file's folder made unusable
    } cases[] = {
        {"a file in the key file's folder's place",
         [&](KeyedFiles& t) {
             ASSERT_TRUE(QDir(t.path(protection)).removeRecursively());
             ASSERT_TRUE(writeFile(t.path(protection), "not a folder"));
         }},
        {"a dangling link in the key file's folder's place",
         [](KeyedFiles& t) {
             t.removeKey(ArchiveProtectionMode::localFile);
             t.blockKey(ArchiveProtectionMode::localFile, true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedFiles t;
        t.writeArchive(ArchiveProtectionMode::localFile, {a});
        const QByteArray original = t.storedKey(ArchiveProtectionMode::localFile);

        c.block(t);
        t.writeOverlay(ArchiveProtectionMode::localFile, {b}, {});
        t.writeOverlay(ArchiveProtectionMode::localFile, {a}, {});
        // Said once, naming the copy of the key in use kept in the data folder.
        ASSERT_EQ(t.notices, std::vector<Notice>{Notice::notRestored});
        const QString copy = t.noticed.front();
        EXPECT_EQ(QFileInfo(copy).dir().path(), t.folder);
        EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(QStringLiteral("archive-key-in-use-")));
        EXPECT_EQ(readFile(copy), original);
        EXPECT_EQ(modeOf(copy), 0600);
        const std::set<QString> keys = [&] {
            std::set<QString> names;
            for (const QString& name : filesIn(t.folder)) {
                if (name.endsWith(QStringLiteral(".key"))) {
                    names.insert(name);
                }
            }
            return names;
        }();
        EXPECT_EQ(keys.size(), 1u) << "one copy for the whole run";

        // What a next start loads; `notices` gets what it says of the key.
        const auto loadAtNextStart = [&](std::vector<Notice>& notices) {
            EncryptedArchiveStore next(t.folder, t.keys, t.clock);
            next.setKeyNoticeHandler(
                [&](ArchiveProtectionMode, Notice notice, const QString&) { notices.push_back(notice); });
            return next.load(ArchiveProtectionMode::localFile);
        };

        // The next start, its folder still unusable, opens every clip with the copy.
        {
            std::vector<Notice> notices;
            auto loaded = loadAtNextStart(notices);
            ASSERT_TRUE(loaded.ok()) << describeFailure(loaded.error()).toStdString();
            EXPECT_EQ(titlesOf(loaded->items), both);
            EXPECT_EQ(notices, std::vector<Notice>{Notice::notRestored});
        }
        EXPECT_FALSE(anySetAside(t.folder));

        // Once the folder is usable again, the start after puts the key back in its place.
        const QString place = t.path(protection);
        ASSERT_TRUE(QFile::remove(place));
        std::vector<Notice> notices;
        auto loaded = loadAtNextStart(notices);
        ASSERT_TRUE(loaded.ok()) << describeFailure(loaded.error()).toStdString();
        EXPECT_EQ(titlesOf(loaded->items), both);
        EXPECT_EQ(notices, std::vector<Notice>{Notice::recovered});
        EXPECT_EQ(t.storedKey(ArchiveProtectionMode::localFile), original);
    }
}

TEST(EncryptedArchiveStoreKeyTest, AStartWhoseKeyFileOpensNothingTriesTheKeysKeptBesideTheFilesFirst)
{
    using Mode = ArchiveProtectionMode;
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    const struct
    {
        const char* name;
        bool overlay;       // an overlay row beside the archive
        bool vaultOnly;     // only a vault is sealed
        QByteArray keyFile; // what the key file holds at the start ("-" for no file)
        QString keptAt;     // where the right key lies ("" for nowhere)
    } cases[] = {
        {"another key, archive only", false, false, kOtherKey,
         QStringLiteral("Local Protection/archive-other-key-x.key")},
        {"another key, archive and overlay", true, false, kOtherKey,
         QStringLiteral("archive-key-in-use-x.key")},
        {"an emptied key file", true, false, QByteArray(),
         QStringLiteral("Local Protection/archive-damaged-x.key")},
        {"no key file", false, false, "-", QStringLiteral("history-corrupt-x.key")},
        {"another key, only a vault", false, true, kOtherKey, QStringLiteral("archive-key-in-use-x.key")},
        {"another key and no key kept", true, false, kOtherKey, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedFiles t;
        QByteArray original;
        if (c.vaultOnly) {
            auto key = t.archive->key(Mode::localFile);
            ASSERT_TRUE(key.ok());
            original = *key;
            auto sealed = PasswordVaultCipher::seal(PasswordVaultArchive{}, original);
            ASSERT_TRUE(sealed.ok());
            ASSERT_TRUE(writeFile(t.path(QStringLiteral("passwords-local.tmbrl")), *sealed));
        } else {
            t.writeArchive(Mode::localFile, {a});
            if (c.overlay) {
                t.writeOverlay(Mode::localFile, {b}, {});
            }
            original = t.storedKey(Mode::localFile);
        }
        ASSERT_TRUE(QFile::remove(t.path(kKeyFile)));
        if (c.keyFile != "-") {
            ASSERT_TRUE(writeFile(t.path(kKeyFile), c.keyFile));
        }
        // Keys that open nothing lie about too, newer than the right one.
        if (!c.keptAt.isEmpty()) {
            ASSERT_TRUE(writeFile(t.path(c.keptAt), original));
            QFile older(t.path(c.keptAt));
            ASSERT_TRUE(older.open(QIODevice::ReadWrite));
            ASSERT_TRUE(older.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                          QFileDevice::FileModificationTime));
        }
        ASSERT_TRUE(writeFile(t.path(QStringLiteral("Local Protection/archive-other-key-y.key")),
                              QByteArray(32, 'y')));

        EncryptedArchiveStore next(t.folder, t.keys, t.clock);
        std::vector<Notice> notices;
        std::vector<QString> named;
        next.setKeyNoticeHandler([&](ArchiveProtectionMode, Notice notice, const QString& kept) {
            notices.push_back(notice);
            named.push_back(kept);
        });
        auto key = next.key(Mode::localFile);
        if (c.keptAt.isEmpty()) {
            // Nothing opens the files: the key file is the wrong key, not the files damaged. Both
            // stay as they are.
            ASSERT_FALSE(key.ok());
            EXPECT_TRUE(std::holds_alternative<ArchiveWrongKeyError>(key.error()))
                << describeFailure(key.error()).toStdString();
            EXPECT_TRUE(notices.empty());
            EXPECT_EQ(t.storedKey(Mode::localFile), kOtherKey);
            EXPECT_FALSE(next.load(Mode::localFile).ok());
            EXPECT_FALSE(anySetAside(t.folder));
            continue;
        }
        ASSERT_TRUE(key.ok()) << describeFailure(key.error()).toStdString();
        EXPECT_EQ(*key, original);
        EXPECT_EQ(notices, std::vector<Notice>{Notice::recovered});
        EXPECT_EQ(named, std::vector<QString>{t.path(c.keptAt)});
        EXPECT_EQ(t.storedKey(Mode::localFile), original);
        EXPECT_EQ(readFile(t.path(c.keptAt)), original) << "the kept key stays";
        if (c.keyFile != "-") {
            // What stood in the key file's place is kept beside it.
            bool keptAside = false;
            for (const QString& name :
                 QDir(t.path(QStringLiteral("Local Protection"))).entryList(QDir::Files)) {
                keptAside =
                    keptAside ||
                    (name != QStringLiteral("archive-other-key-y.key") &&
                     name != QStringLiteral("archive.key") && name != QFileInfo(c.keptAt).fileName() &&
                     readFile(t.path(QStringLiteral("Local Protection/") + name)) == c.keyFile);
            }
            EXPECT_TRUE(keptAside);
        }
        if (!c.vaultOnly) {
            auto loaded = next.load(Mode::localFile);
            ASSERT_TRUE(loaded.ok()) << describeFailure(loaded.error()).toStdString();
            EXPECT_EQ(loaded->items.size(), c.overlay ? 2u : 1u);
        }
        EXPECT_FALSE(anySetAside(t.folder));
    }
}

namespace {

// Every file of the data folder (the key file's folder too) with its bytes.
std::map<QString, QByteArray> contentsOf(const QString& folder)
{
    std::map<QString, QByteArray> contents;
    for (const QString& name : filesIn(folder)) {
        contents[name] = readFile(folder + u'/' + name);
    }
    return contents;
}

// Flips one bit in the middle of a file: still sealed-looking, no longer authentic.
void damage(const QString& path)
{
    QByteArray bytes = readFile(path);
    ASSERT_GT(bytes.size(), 40);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    ASSERT_TRUE(writeFile(path, bytes));
}

} // namespace

TEST(EncryptedArchiveStoreKeyTest, AKeyThatOpensNoneOfTheSealedFilesIsTheWrongKeyAndTheRightOneOpensThemAgain)
{
    // A key restored from elsewhere or changed while Harnix was stopped seals nothing and sets
    // nothing aside: every file stays as it is, closed, until the key that sealed them is back. A
    // file the key cannot open while another opens with it is damaged, as ever.
    using Mode = ArchiveProtectionMode;
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    const ClipItem b = settledClip(QStringLiteral("bravo"));
    const auto sealVault = [](KeyedFiles& t, Mode mode) {
        auto key = t.archive->key(mode);
        ASSERT_TRUE(key.ok());
        auto sealed = PasswordVaultCipher::seal(PasswordVaultArchive{}, *key);
        ASSERT_TRUE(sealed.ok());
        ASSERT_TRUE(SecureFiles::createPrivateFolders(t.folder).ok());
        ASSERT_TRUE(writeFile(t.path(mode == Mode::keychain ? QStringLiteral("passwords-keychain.tmbrl")
                                                            : QStringLiteral("passwords-local.tmbrl")),
                              *sealed));
    };
    struct Case
    {
        const char* name;
        Mode mode;
        std::function<void(KeyedFiles&)> seal;
        std::set<QString> titles;    // what the files hold
        QString damaged = QString(); // the file damaged instead of the key changed; empty for the key
    };
    const std::vector<Case> cases = {
        {"local: archive only",
         Mode::localFile,
         [&](auto& t) { t.writeArchive(Mode::localFile, {a}); },
         {QStringLiteral("alpha")}},
        {"local: archive and overlay",
         Mode::localFile,
         [&](auto& t) {
             t.writeArchive(Mode::localFile, {a});
             t.writeOverlay(Mode::localFile, {b}, {});
         },
         {QStringLiteral("alpha"), QStringLiteral("bravo")}},
        {"local: overlay only",
         Mode::localFile,
         [&](auto& t) { t.writeOverlay(Mode::localFile, {b}, {}); },
         {QStringLiteral("bravo")}},
        {"local: archive and vault",
         Mode::localFile,
         [&](auto& t) {
             t.writeArchive(Mode::localFile, {a});
             sealVault(t, Mode::localFile);
         },
         {QStringLiteral("alpha")}},
        {"local: vault only", Mode::localFile, [&](auto& t) { sealVault(t, Mode::localFile); }, {}},
        {"keychain: archive only",
         Mode::keychain,
         [&](auto& t) { t.writeArchive(Mode::keychain, {a}); },
         {QStringLiteral("alpha")}},
        {"keychain: archive and overlay",
         Mode::keychain,
         [&](auto& t) {
             t.writeArchive(Mode::keychain, {a});
             t.writeOverlay(Mode::keychain, {b}, {});
         },
         {QStringLiteral("alpha"), QStringLiteral("bravo")}},
        {"keychain: earlier versions' archive",
         Mode::keychain,
         [&](auto& t) { t.writeLegacy({a}); },
         {QStringLiteral("alpha")}},
        {"keychain: vault only", Mode::keychain, [&](auto& t) { sealVault(t, Mode::keychain); }, {}},
        {"local: archive damaged beside an overlay that opens",
         Mode::localFile,
         [&](auto& t) {
             t.writeArchive(Mode::localFile, {a});
             t.writeOverlay(Mode::localFile, {b}, {});
         },
         {QStringLiteral("bravo")},
         kLocalArchive},
        {"keychain: archive damaged beside a vault that opens",
         Mode::keychain,
         [&](auto& t) {
             t.writeArchive(Mode::keychain, {a});
             sealVault(t, Mode::keychain);
         },
         {},
         kKeychainArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedFiles t;
        c.seal(t);
        const QByteArray original = t.storedKey(c.mode);
        ASSERT_EQ(original.size(), 32);
        const auto putKey = [&](const QByteArray& key) {
            if (c.mode == Mode::localFile) {
                ASSERT_TRUE(writeFile(t.path(kKeyFile), key));
            } else {
                ASSERT_FALSE(t.secrets->write(t.archive->keyStore.service, t.archive->keyStore.account, key));
            }
        };

        if (!c.damaged.isEmpty()) {
            damage(t.path(c.damaged));
            EncryptedArchiveStore next(t.folder, t.keys, t.clock);
            QStringList keptAs;
            // Set aside, the damaged archive leaves what the other files hold, in the same opening.
            auto opened = next.load(c.mode, &keptAs);
            ASSERT_TRUE(opened.ok()) << describeFailure(opened.error()).toStdString();
            EXPECT_EQ(titlesOf(opened->items), c.titles);
            ASSERT_EQ(keptAs.size(), 1);
            EXPECT_TRUE(QFileInfo(keptAs.front()).fileName().startsWith(QStringLiteral("history-corrupt-")));
            EXPECT_FALSE(QFile::exists(t.path(c.damaged)));
            auto rest = next.load(c.mode);
            ASSERT_TRUE(rest.ok()) << describeFailure(rest.error()).toStdString();
            EXPECT_EQ(titlesOf(rest->items), c.titles);
            EXPECT_TRUE(next.key(c.mode).ok());
            continue;
        }

        putKey(kOtherKey);
        const std::map<QString, QByteArray> before = contentsOf(t.folder);
        const int secretWrites = t.secrets->writeCount();
        // The next start, and what it would write meanwhile.
        EncryptedArchiveStore next(t.folder, t.keys, t.clock);
        std::vector<Notice> notices;
        next.setKeyNoticeHandler(
            [&](ArchiveProtectionMode, Notice notice, const QString&) { notices.push_back(notice); });
        QStringList keptAs;
        auto loaded = next.load(c.mode, &keptAs);
        ASSERT_FALSE(loaded.ok());
        const auto* wrong = std::get_if<ArchiveWrongKeyError>(&loaded.error());
        ASSERT_NE(wrong, nullptr) << describeFailure(loaded.error()).toStdString();
        EXPECT_EQ(wrong->mode, c.mode);
        EXPECT_EQ(wrong->location, c.mode == Mode::localFile ? next.localKeyURL : next.keyStore.service);
        EXPECT_EQ(wrong->folder, t.folder);
        EXPECT_TRUE(keptAs.isEmpty());
        EXPECT_FALSE(next.apply({settledClip(QStringLiteral("new"))}, {}, c.mode).ok());
        EXPECT_FALSE(next.save({settledClip(QStringLiteral("new"))}, c.mode).ok());
        EXPECT_FALSE(next.key(c.mode).ok());
        EXPECT_FALSE(next.keepUnsaved({settledClip(QStringLiteral("new"))}, {}, c.mode).ok());
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(contentsOf(t.folder), before) << "nothing moved, written or sealed";
        EXPECT_EQ(t.secrets->writeCount(), secretWrites) << "no keyring item written";

        // The key that sealed them put back while that run goes on: everything opens.
        putKey(original);
        if (!c.titles.empty()) {
            auto opened = next.load(c.mode);
            ASSERT_TRUE(opened.ok()) << describeFailure(opened.error()).toStdString();
            EXPECT_EQ(titlesOf(opened->items), c.titles);
        }
        auto key = next.key(c.mode);
        ASSERT_TRUE(key.ok()) << describeFailure(key.error()).toStdString();
        EXPECT_EQ(*key, original);
        EXPECT_FALSE(anySetAside(t.folder));
        EXPECT_TRUE(notices.empty());
    }
}

TEST(EncryptedArchiveStoreKeyTest, AKeyringSecretThatIsNoKeyIsNeverTakenForOne)
{
    // The keyring item holds something that is no key (emptied, or a few bytes) at the start.
    // Beside sealed files it is a key that opens none of them: nothing is set aside or written.
    // With nothing sealed yet, a new key is made, and a secret that was there is kept under an
    // account of its own first.
    using Mode = ArchiveProtectionMode;
    for (const QByteArray& secret : {QByteArray(), QByteArray("abc")}) {
        SCOPED_TRACE(secret.size());
        {
            KeyedFiles t;
            t.writeArchive(Mode::keychain, {settledClip(QStringLiteral("alpha"))});
            t.writeOverlay(Mode::keychain, {settledClip(QStringLiteral("bravo"))}, {});
            ASSERT_FALSE(t.secrets->write(t.archive->keyStore.service, t.archive->keyStore.account, secret));
            const std::map<QString, QByteArray> before = contentsOf(t.folder);
            const int secretWrites = t.secrets->writeCount();
            EncryptedArchiveStore next(t.folder, t.keys, t.clock);
            QStringList keptAs;
            auto loaded = next.load(Mode::keychain, &keptAs);
            ASSERT_FALSE(loaded.ok());
            EXPECT_NE(std::get_if<ArchiveWrongKeyError>(&loaded.error()), nullptr)
                << describeFailure(loaded.error()).toStdString();
            EXPECT_TRUE(keptAs.isEmpty());
            EXPECT_FALSE(next.save({settledClip(QStringLiteral("new"))}, Mode::keychain).ok());
            EXPECT_EQ(contentsOf(t.folder), before) << "nothing moved, written or sealed";
            EXPECT_EQ(t.secrets->writeCount(), secretWrites) << "no keyring item written";
        }
        {
            KeyedFiles t;
            ASSERT_FALSE(t.secrets->write(t.archive->keyStore.service, t.archive->keyStore.account, secret));
            EncryptedArchiveStore first(t.folder, t.keys, t.clock);
            auto key = first.key(Mode::keychain);
            ASSERT_TRUE(key.ok()) << describeFailure(key.error()).toStdString();
            EXPECT_EQ(key->size(), 32);
            EXPECT_EQ(t.storedKey(Mode::keychain), *key);
            const QString kept =
                t.archive->keyStore.account + QStringLiteral("-damaged-") + KeptFileName::stamp(t.clock.now());
            auto keptSecret = t.secrets->read(t.archive->keyStore.service, kept);
            if (secret.isEmpty()) {
                EXPECT_FALSE(keptSecret.ok()) << "an empty item has nothing to keep";
            } else {
                ASSERT_TRUE(keptSecret.ok());
                EXPECT_EQ(*keptSecret, secret);
            }
            EXPECT_TRUE(first.save({settledClip(QStringLiteral("alpha"))}, Mode::keychain).ok());
            EXPECT_EQ(t.titlesAtNextStart(Mode::keychain), std::set<QString>{QStringLiteral("alpha")});
        }
    }
}

TEST(EncryptedArchiveStoreKeyTest, AKeyFileThatIsNoKeyIsKeptAsideAndReplacedWhileNothingIsSealed)
{
    // The key file holds something that is no key (empty, cut short, grown) at the start. With
    // nothing sealed yet it is kept as "archive-damaged-<stamp>.key" and a new key made, so that
    // the history and the vault can be saved; beside sealed files it stays, and nothing is written.
    using Mode = ArchiveProtectionMode;
    for (const QByteArray& bytes : {QByteArray(), QByteArray("short"), QByteArray(40, 'k')}) {
        SCOPED_TRACE(bytes.size());
        {
            KeyedFiles t;
            ASSERT_TRUE(QDir().mkpath(t.path(QStringLiteral("Local Protection"))));
            ASSERT_TRUE(writeFile(t.path(kKeyFile), bytes));
            EncryptedArchiveStore first(t.folder, t.keys, t.clock);
            auto key = first.key(Mode::localFile);
            ASSERT_TRUE(key.ok()) << describeFailure(key.error()).toStdString();
            EXPECT_EQ(key->size(), 32);
            EXPECT_EQ(t.storedKey(Mode::localFile), *key);
            EXPECT_EQ(modeOf(t.path(kKeyFile)), 0600);
            const QString kept = t.path(QStringLiteral("Local Protection/archive-damaged-") +
                                        KeptFileName::stamp(t.clock.now()) + QStringLiteral(".key"));
            ASSERT_TRUE(QFile::exists(kept));
            EXPECT_EQ(readFile(kept), bytes);
            EXPECT_TRUE(first.save({settledClip(QStringLiteral("alpha"))}, Mode::localFile).ok());
            EXPECT_EQ(t.titlesAtNextStart(Mode::localFile), std::set<QString>{QStringLiteral("alpha")});
        }
        {
            KeyedFiles t;
            t.writeArchive(Mode::localFile, {settledClip(QStringLiteral("alpha"))});
            ASSERT_TRUE(QFile::remove(t.path(kKeyFile)));
            ASSERT_TRUE(writeFile(t.path(kKeyFile), bytes));
            const std::map<QString, QByteArray> before = contentsOf(t.folder);
            EncryptedArchiveStore next(t.folder, t.keys, t.clock);
            EXPECT_FALSE(next.key(Mode::localFile).ok());
            EXPECT_FALSE(next.load(Mode::localFile).ok());
            EXPECT_EQ(contentsOf(t.folder), before) << "nothing moved, written or sealed";
        }
    }
}

TEST(EncryptedArchiveStoreKeyTest, AWriteBeforeTheOpeningHasTheKeyCheckedAgainstTheArchiveThatAloneTells)
{
    // With only an archive sealed, the opening of the history is the key's check. A write that
    // comes before it (the vault's, say) has the archive checked first, and seals nothing under a
    // key that does not open it.
    using Mode = ArchiveProtectionMode;
    for (const Mode mode : ArchiveProtectionModes::allCases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        KeyedFiles t;
        t.writeArchive(mode, {settledClip(QStringLiteral("alpha"))});
        if (mode == Mode::localFile) {
            ASSERT_TRUE(writeFile(t.path(kKeyFile), kOtherKey));
        } else {
            ASSERT_FALSE(
                t.secrets->write(t.archive->keyStore.service, t.archive->keyStore.account, kOtherKey));
        }
        EncryptedArchiveStore next(t.folder, t.keys, t.clock);
        auto written = next.apply({settledClip(QStringLiteral("new"))}, {}, mode);
        ASSERT_FALSE(written.ok());
        EXPECT_TRUE(std::holds_alternative<ArchiveWrongKeyError>(written.error()))
            << describeFailure(written.error()).toStdString();
        EXPECT_FALSE(QFile::exists(next.overlayURL(mode)));
        auto loaded = next.load(mode);
        ASSERT_FALSE(loaded.ok());
        EXPECT_TRUE(std::holds_alternative<ArchiveWrongKeyError>(loaded.error()))
            << describeFailure(loaded.error()).toStdString();
        EXPECT_TRUE(QFile::exists(next.archiveURL(mode)));
        EXPECT_FALSE(anySetAside(t.folder));
    }
}

TEST(EncryptedArchiveStoreKeyTest, AChangedKeyringSecretIsKeptOnlyUnderAnAccountTheKeyringSaysIsFree)
{
    // A secret kept aside the same second by an earlier write holds the first dated account. While
    // the keyring cannot say whether an account is free, nothing is written there; once it can,
    // the changed secret goes under the next free one and the key in use is stored again.
    KeyedFiles t;
    const ArchiveProtectionMode mode = ArchiveProtectionMode::keychain;
    t.writeArchive(mode, {settledClip(QStringLiteral("alpha"))});
    const QString service = t.archive->keyStore.service;
    const QString primary = t.archive->keyStore.account;
    const QByteArray original = t.storedKey(mode);
    const QString firstKept = QStringLiteral("primary-other-key-2025-03-01T08-15-30Z");
    const QByteArray earlier(32, '\x11');
    ASSERT_FALSE(t.secrets->write(service, firstKept, earlier));
    ASSERT_FALSE(t.secrets->write(service, primary, kOtherKey));

    t.refusing->failingOtherReads = true;
    t.writeOverlay(mode, {settledClip(QStringLiteral("bravo"))}, {});
    EXPECT_EQ(t.notices, std::vector<Notice>{Notice::notRestored});
    EXPECT_EQ(*t.secrets->read(service, firstKept), earlier) << "the earlier kept secret is not replaced";
    EXPECT_EQ(*t.secrets->read(service, primary), kOtherKey);

    t.refusing->failingOtherReads = false;
    t.writeOverlay(mode, {settledClip(QStringLiteral("charlie"))}, {});
    ASSERT_EQ(t.notices, (std::vector<Notice>{Notice::notRestored, Notice::replaced}));
    EXPECT_EQ(t.noticed.back(), firstKept + QStringLiteral("-2"));
    EXPECT_EQ(*t.secrets->read(service, firstKept + QStringLiteral("-2")), kOtherKey);
    EXPECT_EQ(*t.secrets->read(service, firstKept), earlier);
    EXPECT_EQ(*t.secrets->read(service, primary), original);
}

TEST(EncryptedArchiveStoreKeyTest, AKeyringThatFindsAnItemForEveryAccountEndsTheSearchForAFreeOne)
{
    // A Secret Service that answers every search with an item: the search for a free account to
    // keep a secret under ends, no item is written over, and the keyring's failure is returned
    // (at the start, where the item holds no key) or said (while running, where the item changed).
    using Mode = ArchiveProtectionMode;
    {
        KeyedFiles t;
        const QString service = t.archive->keyStore.service;
        const QString primary = t.archive->keyStore.account;
        ASSERT_FALSE(t.secrets->write(service, primary, "abc"));
        t.refusing->answeringEveryAccount = true;
        const int secretWrites = t.secrets->writeCount();
        EncryptedArchiveStore first(t.folder, t.refusingKeys, t.clock);
        auto key = first.key(Mode::keychain);
        ASSERT_FALSE(key.ok());
        EXPECT_TRUE(std::holds_alternative<KeychainKeyStoreError>(key.error()))
            << describeFailure(key.error()).toStdString();
        EXPECT_LE(t.refusing->otherReads.load(), KeptFileName::kMostCandidates);
        EXPECT_EQ(t.secrets->writeCount(), secretWrites);
        EXPECT_EQ(*t.secrets->read(service, primary), QByteArray("abc"));
    }
    {
        KeyedFiles t;
        t.writeArchive(Mode::keychain, {settledClip(QStringLiteral("alpha"))});
        ASSERT_FALSE(t.secrets->write(t.archive->keyStore.service, t.archive->keyStore.account, kOtherKey));
        t.refusing->answeringEveryAccount = true;
        t.writeOverlay(Mode::keychain, {settledClip(QStringLiteral("bravo"))}, {});
        EXPECT_EQ(t.notices, std::vector<Notice>{Notice::notRestored});
        EXPECT_LE(t.refusing->otherReads.load(), KeptFileName::kMostCandidates);
        EXPECT_EQ(t.storedKey(Mode::keychain), kOtherKey) << "what the item holds is not written over";
    }
}

TEST(EncryptedArchiveStoreKeyTest, WhatTheKeysCustodyFindsBeforeAnyoneListensIsToldToTheFirstListener)
{
    // At start the vault's opening may ask for the key before the history's message line listens:
    // a key recovered then is said all the same, once.
    KeyedFiles t;
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    t.writeArchive(ArchiveProtectionMode::localFile, {a});
    t.writeOverlay(ArchiveProtectionMode::localFile, {settledClip(QStringLiteral("bravo"))}, {});
    const QByteArray original = t.storedKey(ArchiveProtectionMode::localFile);
    const QString keptAt = t.path(QStringLiteral("Local Protection/archive-other-key-x.key"));
    ASSERT_TRUE(writeFile(keptAt, original));
    ASSERT_TRUE(writeFile(t.path(kKeyFile), kOtherKey));

    EncryptedArchiveStore next(t.folder, t.keys, t.clock);
    ASSERT_TRUE(next.key(ArchiveProtectionMode::localFile).ok());
    std::vector<std::pair<Notice, QString>> heard;
    next.setKeyNoticeHandler(
        [&](ArchiveProtectionMode, Notice notice, const QString& kept) { heard.emplace_back(notice, kept); });
    EXPECT_EQ(heard, (std::vector<std::pair<Notice, QString>>{{Notice::recovered, keptAt}}));
    // Told once: a later listener hears only what happens from then on.
    next.setKeyNoticeHandler({});
    std::vector<Notice> later;
    next.setKeyNoticeHandler(
        [&](ArchiveProtectionMode, Notice notice, const QString&) { later.push_back(notice); });
    EXPECT_TRUE(later.empty());
    EXPECT_EQ(t.storedKey(ArchiveProtectionMode::localFile), original);
}

TEST_F(EncryptedArchiveStoreTest, ADamagedRowCostsOnlyItsClipAndTheKeyThatOpensTheOthersStaysTheKey)
{
    // The whole history in the overlay, as ordinary use leaves it (no archive, no vault yet); one
    // bit flipped in one row's sealed payload, the row every key check meets first.
    using Mode = ArchiveProtectionMode;
    for (const Mode mode : ArchiveProtectionModes::allCases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        ArchiveFiles t;
        std::vector<ClipItem> clips;
        for (int i = 0; i < 3; ++i) {
            clips.push_back(settledClip(QStringLiteral("clip %1").arg(i)));
        }
        clips.front().id = QUuid(QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
        t.writeOverlay(mode, clips, {});
        ASSERT_TRUE(damageOverlayRow(t.archive->overlayURL(mode), clips.front().id));
        const QByteArray damagedBytes = readFile(t.archive->overlayURL(mode));

        // A start: the key is checked afresh against the files.
        auto start = std::make_shared<EncryptedArchiveStore>(t.folder, t.keys, t.clock);
        QStringList keptAs;
        int64_t unreadable = 0;
        auto loaded = start->load(mode, &keptAs, &unreadable);
        ASSERT_TRUE(loaded.ok()) << describeFailure(loaded.error()).toStdString();
        EXPECT_EQ(titlesOf(loaded->items), (std::set<QString>{QStringLiteral("clip 1"), QStringLiteral("clip 2")}));
        EXPECT_EQ(unreadable, 1);
        // A copy of the file as it stood is kept; the row leaves the overlay.
        const QString copy = t.folder + QStringLiteral("/history-%1-delta-corrupt-2025-03-01T08-15-30Z.sqlite3")
                                            .arg(mode == Mode::keychain ? QStringLiteral("keychain")
                                                                        : QStringLiteral("local"));
        EXPECT_EQ(keptAs, QStringList{copy});
        EXPECT_EQ(readFile(copy), damagedBytes);
        EXPECT_EQ(OverlayRowCount(copy).count(), 3);
        EXPECT_EQ(OverlayRowCount(t.archive->overlayURL(mode)).count(), 2);

        // The key stays the key: new clips are written and every readable clip opens next time,
        // with nothing more set aside.
        ASSERT_TRUE(start->apply({settledClip(QStringLiteral("new"))}, {}, mode).ok());
        EncryptedArchiveStore next(t.folder, t.keys, t.clock);
        QStringList keptNext;
        int64_t unreadableNext = 0;
        auto again = next.load(mode, &keptNext, &unreadableNext);
        ASSERT_TRUE(again.ok()) << describeFailure(again.error()).toStdString();
        EXPECT_EQ(titlesOf(again->items), (std::set<QString>{QStringLiteral("clip 1"), QStringLiteral("clip 2"),
                                                             QStringLiteral("new")}));
        EXPECT_TRUE(keptNext.isEmpty());
        EXPECT_EQ(unreadableNext, 0);
    }
}

TEST(EncryptedArchiveStoreKeyTest, AKeyThatNothingConfirmedSealsNothingWhileTheArchiveCannotBeRead)
{
    // Another installation's key in the key file's place while Harnix was stopped, and the archive
    // unreadable for the moment (a folder in its place): no file can tell the key is wrong. A
    // write (the vault's first save, a clip) must not seal anything under it, or the next start
    // takes it for the key and the real archive for damage.
    KeyedFiles t;
    t.writeArchive(ArchiveProtectionMode::localFile, {settledClip(QStringLiteral("alpha"))});
    const QByteArray rightKey = readFile(t.path(kKeyFile));
    ASSERT_TRUE(writeFile(t.path(kKeyFile), kOtherKey));
    const QString away = t.path(QStringLiteral("away.tmbrl"));
    ASSERT_TRUE(QFile::rename(t.path(kLocalArchive), away));
    ASSERT_TRUE(QDir().mkpath(t.path(kLocalArchive)));

    EncryptedArchiveStore start(t.folder, t.keys, t.clock);
    EXPECT_FALSE(start.load(ArchiveProtectionMode::localFile).ok());
    auto key = start.key(ArchiveProtectionMode::localFile);
    EXPECT_FALSE(key.ok());
    EXPECT_FALSE(start.apply({settledClip(QStringLiteral("new"))}, {}, ArchiveProtectionMode::localFile).ok());
    EXPECT_FALSE(QFile::exists(t.path(kLocalOverlay)));

    // The archive readable again (same run): the key is found wrong, nothing is set aside.
    ASSERT_TRUE(QDir(t.path(kLocalArchive)).removeRecursively());
    ASSERT_TRUE(QFile::rename(away, t.path(kLocalArchive)));
    auto reopened = start.load(ArchiveProtectionMode::localFile);
    ASSERT_FALSE(reopened.ok());
    EXPECT_TRUE(std::holds_alternative<ArchiveWrongKeyError>(reopened.error()))
        << describeFailure(reopened.error()).toStdString();
    EXPECT_FALSE(anySetAside(t.folder));
    EXPECT_TRUE(QFile::exists(t.path(kLocalArchive)));

    // With the right key back, every clip opens.
    ASSERT_TRUE(writeFile(t.path(kKeyFile), rightKey));
    EXPECT_EQ(t.titlesAtNextStart(ArchiveProtectionMode::localFile), std::set<QString>{QStringLiteral("alpha")});
}
