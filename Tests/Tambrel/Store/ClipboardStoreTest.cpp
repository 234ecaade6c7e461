#include "Store/ClipboardStore.h"

#include "Store/ArchiveKeyMessages.h"

#include "TestSupport/DelayedSyncVfs.h"
#include "TestSupport/HistoryStoreTesting.h"
#include "TestSupport/SmallFilesystem.h"

#include <QRegularExpression>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

const SecretItemStoreError kLocked{SecretItemStoreErrorKind::locked, QStringLiteral("locked")};

// A folder in place of a file the history writes: every write to it fails, as on a full or
// read-only disk (tests run as root, for whom permissions stop nothing). Restored on request.
class BlockedFile
{
public:
    explicit BlockedFile(QString path) : m_path(std::move(path))
    {
        for (const QString& file : companions()) {
            if (QFile::exists(file)) {
                EXPECT_TRUE(QFile::rename(file, file + QStringLiteral(".away")));
            }
        }
        EXPECT_TRUE(QDir().mkpath(m_path + QStringLiteral("/inside")));
    }
    void restore()
    {
        EXPECT_TRUE(QDir(m_path).removeRecursively());
        for (const QString& file : companions()) {
            if (QFile::exists(file + QStringLiteral(".away"))) {
                EXPECT_TRUE(QFile::rename(file + QStringLiteral(".away"), file));
            }
        }
    }

private:
    QStringList companions() const
    {
        return {m_path, m_path + QStringLiteral("-wal"), m_path + QStringLiteral("-shm")};
    }
    QString m_path;
};

class ClipboardStoreTest : public ::testing::Test, public ArchiveFixture
{
protected:
    std::unique_ptr<ClipboardStore> makeStore(ArchiveProtectionMode mode = ArchiveProtectionMode::localFile,
                                              bool persistence = true)
    {
        return std::make_unique<ClipboardStore>(mode, persistence, archive, clock, sleeper);
    }

    // What the mode's overlay holds, read directly.
    EncryptedHistoryOverlay::Changes
    overlayChanges(ArchiveProtectionMode mode = ArchiveProtectionMode::localFile)
    {
        auto key = archive->key(mode);
        EXPECT_TRUE(key.ok());
        auto changes =
            EncryptedHistoryOverlay(archive->overlayURL(mode)).load(key.ok() ? *key : QByteArray());
        EXPECT_TRUE(changes.ok());
        return changes.ok() ? *changes : EncryptedHistoryOverlay::Changes{};
    }

    ScriptedSleeper sleeper;
};

std::set<QUuid> idsOf(const std::vector<ClipItem>& items)
{
    std::set<QUuid> ids;
    for (const ClipItem& item : items) {
        ids.insert(item.id);
    }
    return ids;
}

std::set<QUuid> idsOf(const QSet<QUuid>& ids)
{
    return {ids.begin(), ids.end()};
}

} // namespace

TEST_F(ClipboardStoreTest, ChangesAreVisibleAtOnceAndWrittenAsOverlayRows)
{
    auto store = makeStore();
    int published = 0;
    QObject::connect(store.get(), &ClipboardStore::itemsChanged, [&] { ++published; });
    const QUuid a = store->ingest(settledClip(QStringLiteral("alpha"), 1000), 0);
    const QUuid b = store->ingest(settledClip(QStringLiteral("bravo"), 2000), 0);
    EXPECT_EQ(published, 2);
    ASSERT_EQ(store->items().size(), 2u);
    EXPECT_EQ(store->items().front().id, b);

    // The same content again is the existing clip, moved up and written again.
    const QUuid again = store->ingest(settledClip(QStringLiteral("alpha"), 3000), 0);
    EXPECT_EQ(again, a);
    EXPECT_EQ(store->items().size(), 2u);
    EXPECT_EQ(store->items().front().id, a);

    // A limit prunes the oldest; the pruned clip is written as a deletion with the new clip.
    const QUuid c = store->ingest(settledClip(QStringLiteral("charlie"), 4000), 2);
    EXPECT_EQ(idsOf(store->items()), (std::set<QUuid>{a, c}));

    // Nothing to do: no publication, no write.
    const int before = published;
    store->deleteItems({});
    store->applyRetention(0); // keeps every clip
    EXPECT_EQ(published, before);
    // An unknown clip: the list is published again, nothing is written (see the overlay below).
    store->toggleFavorite(QUuid::createUuid());
    EXPECT_EQ(published, before + 1);

    store->flushPersistence();
    const auto changes = overlayChanges();
    EXPECT_EQ(idsOf(changes.upserts), (std::set<QUuid>{a, c}));
    EXPECT_EQ(idsOf(changes.deletions), std::set<QUuid>{b});
    EXPECT_TRUE(sleeper.pauses().empty());

    // The size reaches the main thread through its event loop.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(store->archiveDiskBytes(), archive->diskSize(ArchiveProtectionMode::localFile));
    EXPECT_GT(store->archiveDiskBytes(), 0);

    // A new start sees the same history.
    auto restarted = makeStore();
    EXPECT_EQ(idsOf(restarted->items()), (std::set<QUuid>{a, c}));
    EXPECT_FALSE(restarted->lastError().has_value());
}

TEST_F(ClipboardStoreTest, FailedWritesWaitInMemoryAndMergeIntoTheNextWrite)
{
    auto store = makeStore(ArchiveProtectionMode::keychain);
    const ClipItem kept = settledClip(QStringLiteral("kept"));
    const ClipItem doomed = settledClip(QStringLiteral("doomed"));
    const ClipItem revived = settledClip(QStringLiteral("revived"));
    store->persist({doomed}, {}, ArchiveProtectionMode::keychain);
    store->flushPersistence();

    // The overlay takes nothing: every attempt of the next jobs fails. The first job waits in its
    // first pause until the three later changes are queued: they go out together in one job.
    BlockedFile overlay(archive->keychainOverlayURL);
    std::promise<void> pausing;
    std::promise<void> queued;
    std::shared_future<void> allQueued = queued.get_future().share();
    sleeper.onPause = [&pausing, allQueued](size_t index) {
        if (index == 0) {
            pausing.set_value();
            allQueued.wait();
        }
    };
    store->persist({kept}, {revived.id}, ArchiveProtectionMode::keychain); // upsert, then a deletion
    EXPECT_EQ(pausing.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    store->persist({}, {doomed.id}, ArchiveProtectionMode::keychain); // deletion of a stored clip
    store->persist({revived}, {kept.id},
                   ArchiveProtectionMode::keychain); // deletion after upsert, upsert after deletion
    store->persist({kept}, {}, ArchiveProtectionMode::keychain); // upsert after deletion
    queued.set_value();
    store->flushPersistence(); // runs after the two jobs; its own three attempts fail too
    EXPECT_EQ(sleeper.pauses(), (std::vector<double>{0.15, 0.6, 0.15, 0.6, 0.15, 0.6}));

    // The next job, once the overlay takes rows again, writes everything that waited with its own
    // change.
    overlay.restore();
    const ClipItem fresh = settledClip(QStringLiteral("fresh"));
    store->persist({fresh}, {}, ArchiveProtectionMode::keychain);
    store->flushPersistence();
    const auto changes = overlayChanges(ArchiveProtectionMode::keychain);
    EXPECT_EQ(idsOf(changes.upserts), (std::set<QUuid>{kept.id, revived.id, fresh.id}));
    EXPECT_EQ(idsOf(changes.deletions), std::set<QUuid>{doomed.id});
}

TEST_F(ClipboardStoreTest, RetriesPauseAndSucceedOnALaterAttempt)
{
    struct Case
    {
        size_t failingAttempts;
        std::vector<double> pauses;
        bool written;
    };
    const std::vector<Case> cases = {
        {0, {}, true},
        {1, {0.15}, true},
        {2, {0.15, 0.6}, true},
        {3, {0.15, 0.6}, false},
    };
    for (const Case& c : cases) {
        ArchiveFixture files;
        ScriptedSleeper pauses;
        ClipboardStore store(ArchiveProtectionMode::keychain, true, files.archive, files.clock, pauses);
        store.flushPersistence();
        // A folder in the overlay's place makes every attempt fail.
        const QString blocker = files.archive->keychainOverlayURL;
        if (c.failingAttempts > 0) {
            ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
        }
        // The world changes during the pause before the attempt that is to succeed.
        pauses.onPause = [&](size_t index) {
            if (c.written && index + 1 == c.failingAttempts) {
                QDir(blocker).removeRecursively();
            }
        };
        const ClipItem clip = settledClip(QStringLiteral("retried"));
        store.persist({clip}, {}, ArchiveProtectionMode::keychain);
        store.flushPersistence();
        QDir(blocker).removeRecursively();
        auto key = files.archive->key(ArchiveProtectionMode::keychain);
        ASSERT_TRUE(key.ok());
        auto changes = EncryptedHistoryOverlay(files.archive->keychainOverlayURL).load(*key);
        ASSERT_TRUE(changes.ok());
        EXPECT_EQ(changes->upserts.size(), c.written ? 1u : 0u) << c.failingAttempts;
        // A failed job adds the flush's own three attempts.
        std::vector<double> expected = c.pauses;
        if (!c.written) {
            expected.insert(expected.end(), {0.15, 0.6});
        }
        EXPECT_EQ(pauses.pauses(), expected) << c.failingAttempts;
    }
}

TEST_F(ClipboardStoreTest, ClearingLeavesOnDiskOnlyWhatStaysAndTheStorageFigureFollows)
{
    // A stored archive and overlay rows of a sizeable history.
    std::vector<ClipItem> stored;
    for (int i = 0; i < 40; ++i) {
        stored.push_back(
            settledClip(QStringLiteral("stored clip %1 ").arg(i) + QString(400, u'x'), 1000 + i));
    }
    ASSERT_TRUE(archive->save(stored, ArchiveProtectionMode::localFile).ok());
    auto store = makeStore();
    const QUuid favourite = store->ingest(settledClip(QStringLiteral("kept favourite"), 5000), 0);
    store->toggleFavorite(favourite);
    store->ingest(settledClip(QStringLiteral("captured ") + QString(400, u'y'), 6000), 0);
    store->flushPersistence();
    QCoreApplication::sendPostedEvents();
    const int64_t full = store->archiveDiskBytes();
    ASSERT_GT(full, 40 * 400);

    struct Step
    {
        bool keepingFavorites;
        std::set<QUuid> left;
    };
    for (const Step& step : {Step{true, {favourite}}, Step{false, {}}}) {
        SCOPED_TRACE(step.keepingFavorites ? "clear non-favourites" : "clear all");
        int sizeChanges = 0;
        const QMetaObject::Connection counting =
            QObject::connect(store.get(), &ClipboardStore::archiveDiskBytesChanged, [&] { ++sizeChanges; });
        store->clear(step.keepingFavorites);
        store->flushPersistence();
        QCoreApplication::sendPostedEvents();
        QObject::disconnect(counting);
        EXPECT_EQ(sizeChanges, 1);
        // The figure is what the files take now, and they hold only what is left.
        EXPECT_EQ(store->archiveDiskBytes(), archive->diskSize(ArchiveProtectionMode::localFile));
        EXPECT_LT(store->archiveDiskBytes(), full / 10);
        EXPECT_FALSE(QFile::exists(archive->localOverlayURL));
        auto reread = archive->load(ArchiveProtectionMode::localFile);
        ASSERT_TRUE(reread.ok());
        EXPECT_EQ(idsOf(reread->items), step.left);
        EXPECT_EQ(idsOf(makeStore()->items()), step.left);
    }
}

TEST_F(ClipboardStoreTest, FlushWaitsForQueuedJobsAndWritesWhatWaited)
{
    auto store = makeStore();
    // The first job is slow: its second attempt comes after a real pause.
    const QString blocker = archive->localOverlayURL;
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
    sleeper.onPause = [&](size_t index) {
        if (index == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QDir(blocker).removeRecursively();
        }
    };
    std::vector<QUuid> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(store->ingest(settledClip(QStringLiteral("clip %1").arg(i), 1000 + i), 0));
    }
    store->flushPersistence();
    EXPECT_EQ(sleeper.pauses(), std::vector<double>{0.15});
    EXPECT_EQ(overlayChanges().upserts.size(), 5u);

    // A folder in the overlay's place: three failed attempts, then the flush tries again and fails
    // too; the change is still in memory and goes out once the folder is gone.
    ASSERT_TRUE(EncryptedHistoryOverlay(blocker).remove().ok());
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
    sleeper.onPause = nullptr;
    store->toggleFavorite(ids[2]);
    store->flushPersistence();
    QDir(blocker).removeRecursively();
    store->flushPersistence();
    const auto changes = overlayChanges();
    ASSERT_EQ(changes.upserts.size(), 1u);
    EXPECT_EQ(changes.upserts.front().id, ids[2]);
    EXPECT_TRUE(changes.upserts.front().isFavorite);
}

TEST_F(ClipboardStoreTest, AFailedWriteIsShownUntilTheNextWriteSucceeds)
{
    auto store = makeStore();
    // A folder in the overlay's place: every attempt fails.
    const QString blocker = archive->localOverlayURL;
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
    const QUuid a = store->ingest(settledClip(QStringLiteral("alpha")), 0);
    store->flushPersistence(); // after the save job's three attempts
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(store->lastError(), ClipboardStore::saveFailedMessage());
    EXPECT_EQ(
        store->lastError(),
        QStringLiteral("Harnix could not save the history. Your changes are kept in memory and will "
                       "be saved with the next change; if Harnix quits before then, they may be lost."));

    // Still failing: the message stays.
    store->toggleFavorite(a);
    store->flushPersistence();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(store->lastError(), ClipboardStore::saveFailedMessage());

    // The next good write takes what waited with it and the message goes.
    QDir(blocker).removeRecursively();
    const QUuid b = store->ingest(settledClip(QStringLiteral("bravo")), 0);
    store->flushPersistence();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(store->lastError().has_value());
    const auto changes = overlayChanges();
    EXPECT_EQ(idsOf(changes.upserts), (std::set<QUuid>{a, b}));
    for (const ClipItem& clip : changes.upserts) {
        EXPECT_EQ(clip.isFavorite, clip.id == a);
    }
}

TEST_F(ClipboardStoreTest, AtQuitAKeyTheKeyringRefusedIsNotAskedForAgain)
{
    // Each key read may wait for the keyring's password prompt until its time-out: at quit, a
    // write that could not get the key is not retried and later writes do not read it again.
    // Other failures are retried as always, and a key-file history writes as before.
    struct Case
    {
        const char* name;
        ArchiveProtectionMode mode;
        std::vector<double> pauses;
        bool written;
    };
    const std::vector<Case> cases = {
        {"keyring locked", ArchiveProtectionMode::keychain, {}, false},
        {"key file, overlay blocked once", ArchiveProtectionMode::localFile, {0.15}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveFixture files;
        ScriptedSleeper pauses;
        ClipboardStore store(c.mode, true, files.archive, files.clock, pauses);
        const QString blocker = files.archive->overlayURL(c.mode);
        if (c.mode == ArchiveProtectionMode::keychain) {
            files.secrets->setFailure(kLocked);
        } else {
            ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
            pauses.onPause = [&](size_t) { QDir(blocker).removeRecursively(); };
        }
        store.prepareToQuit();
        store.ingest(settledClip(QStringLiteral("first")), 0);
        store.ingest(settledClip(QStringLiteral("second")), 0);
        store.flushPersistence();
        EXPECT_EQ(pauses.pauses(), c.pauses);
        unlockKeyring(*files.secrets, files.keys);
        auto key = files.archive->key(c.mode);
        ASSERT_TRUE(key.ok());
        auto changes = EncryptedHistoryOverlay(blocker).load(*key);
        ASSERT_TRUE(changes.ok());
        EXPECT_EQ(changes->upserts.size(), c.written ? 2u : 0u);
    }
}

TEST_F(ClipboardStoreTest, UpgradedClipsAreWrittenBackOnceAtStart)
{
    ClipItem unclassified = textClip(QStringLiteral("password: hunter22hunter22"));
    ASSERT_FALSE(unclassified.credentialClassification.has_value());
    const ClipItem settled = settledClip(QStringLiteral("settled"));
    ASSERT_TRUE(archive->save({unclassified, settled}, ArchiveProtectionMode::localFile).ok());

    auto store = makeStore();
    ASSERT_EQ(store->items().size(), 2u);
    for (const ClipItem& item : store->items()) {
        EXPECT_TRUE(item.credentialClassification.has_value());
    }
    store->flushPersistence();
    const auto changes = overlayChanges();
    EXPECT_EQ(idsOf(changes.upserts), (std::set<QUuid>{unclassified.id, settled.id}));
    for (const ClipItem& item : changes.upserts) {
        EXPECT_TRUE(item.credentialClassification.has_value());
    }

    // Nothing left to upgrade: the next start writes nothing.
    const int64_t size = archive->diskSize(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(archive->save(store->items(), ArchiveProtectionMode::localFile).ok());
    auto next = makeStore();
    next->flushPersistence();
    EXPECT_FALSE(QFile::exists(archive->localOverlayURL));
    EXPECT_GT(size, 0);
}

TEST_F(ClipboardStoreTest, UnreadableRowsAreLeftOutAndEverythingElseOpensAtOnce)
{
    const ClipItem a = settledClip(QStringLiteral("alpha"));
    ASSERT_TRUE(archive->save({a}, ArchiveProtectionMode::localFile).ok());
    // A foreign row in the overlay beside an archive that opens under the key: the row is damage,
    // left out on its own (a copy of the overlay kept); the archive's clips show at once.
    ASSERT_TRUE(EncryptedHistoryOverlay(archive->localOverlayURL)
                    .apply({settledClip(QStringLiteral("foreign"))}, {}, QByteArray(32, 'f'))
                    .ok());
    const QString kept = folder + QStringLiteral("/history-local-delta-corrupt-2025-03-01T08-15-30Z.sqlite3");
    const QString message = ClipboardStore::partlyReadMessage({kept}, 1);
    {
        auto store = makeStore();
        // The message says how many clips were left out and where the copy went.
        EXPECT_EQ(store->lastError(), message);
        EXPECT_TRUE(store->lastError()->contains(QStringLiteral("1 clip could not be read")));
        EXPECT_TRUE(store->lastError()->contains(QStringLiteral("history-local-delta-corrupt-")));
        EXPECT_EQ(titlesOf(store->items()), std::set<QString>{QStringLiteral("alpha")});
        EXPECT_TRUE(store->isHistoryOpen());
        // It stays until the panel has shown it, then goes with the next clip.
        store->ingest(settledClip(QStringLiteral("bravo")), 0);
        EXPECT_EQ(store->lastError(), message);
        store->lastErrorShown();
        store->ingest(settledClip(QStringLiteral("charlie")), 0);
        EXPECT_FALSE(store->lastError().has_value());
        // The shell's own messages are not the history's to clear.
        store->setLastError(QStringLiteral("The shortcut could not be registered."));
        store->lastErrorShown();
        store->ingest(settledClip(QStringLiteral("delta")), 0);
        EXPECT_EQ(store->lastError(), QStringLiteral("The shortcut could not be registered."));
        store->flushPersistence();
    }
    EXPECT_TRUE(QFile::exists(kept));
    auto next = makeStore();
    EXPECT_FALSE(next->lastError().has_value());
    EXPECT_EQ(titlesOf(next->items()), (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo"),
                                                          QStringLiteral("charlie"), QStringLiteral("delta")}));
}

TEST_F(ClipboardStoreTest, WithoutPersistenceNothingIsWritten)
{
    auto store = makeStore(ArchiveProtectionMode::localFile, false);
    const QUuid a = store->ingest(settledClip(QStringLiteral("alpha")), 0);
    store->toggleFavorite(a);
    store->markUsed(*store->item(a));
    store->clear(false);
    store->flushPersistence();
    EXPECT_TRUE(store->items().empty());
    EXPECT_EQ(store->archiveDiskBytes(), 0);
    EXPECT_FALSE(QFile::exists(folder));
}


TEST_F(ClipboardStoreTest, ChangesAQuitCannotWriteComeBackAtTheNextStart)
{
    auto store = makeStore();
    const QUuid a = store->ingest(settledClip(QStringLiteral("alpha"), 1000), 0);
    const QUuid c = store->ingest(settledClip(QStringLiteral("charlie"), 2000), 0);
    store->flushPersistence();

    // The overlay takes nothing more: a new clip, a favourite and a deletion wait in memory, and
    // the quit cannot write them either.
    BlockedFile overlay(archive->localOverlayURL);
    const QUuid b = store->ingest(settledClip(QStringLiteral("bravo"), 3000), 0);
    store->toggleFavorite(a);
    store->deleteItem(c);
    store->prepareToQuit();
    EXPECT_EQ(store->flushPersistence(), 0);
    store.reset();
    const QString unsaved = archive->unsavedURL(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(QFile::exists(unsaved));
    EXPECT_EQ(QFileInfo(unsaved).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // The next start has them all.
    overlay.restore();
    store = makeStore();
    EXPECT_FALSE(store->lastError().has_value());
    ASSERT_EQ(idsOf(store->items()), (std::set<QUuid>{a, b}));
    EXPECT_TRUE(store->item(a)->isFavorite);

    // Its first write moves them into the overlay.
    const QUuid d = store->ingest(settledClip(QStringLiteral("delta"), 4000), 0);
    store->flushPersistence();
    EXPECT_FALSE(QFile::exists(unsaved));
    store.reset();
    store = makeStore();
    EXPECT_EQ(idsOf(store->items()), (std::set<QUuid>{a, b, d}));
    EXPECT_TRUE(store->item(a)->isFavorite);
}

TEST_F(ClipboardStoreTest, WhenAQuitCanKeepNothingTheNextStartSaysHowManyClipsWereLost)
{
    struct Case
    {
        const char* name;
        bool countBlocked;
        std::optional<QString> message;
    };
    const std::vector<Case> cases = {
        {"the count is recorded", false,
         QStringLiteral("2 clips copied or changed before Harnix last quit could not be saved.")},
        // Nothing at all can be written: only standard error and the caller hear of it.
        {"nothing can be written", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveFixture files;
        auto store = std::make_unique<ClipboardStore>(ArchiveProtectionMode::localFile, true, files.archive,
                                                      files.clock, sleeper);
        const QUuid a = store->ingest(settledClip(QStringLiteral("alpha"), 1000), 0);
        store->flushPersistence();
        BlockedFile overlay(files.archive->localOverlayURL);
        BlockedFile unsaved(files.archive->unsavedURL(ArchiveProtectionMode::localFile));
        std::optional<BlockedFile> count;
        if (c.countBlocked) {
            count.emplace(files.archive->lostChangesRecordURL(2));
        }
        store->ingest(settledClip(QStringLiteral("bravo"), 2000), 0);
        store->toggleFavorite(a);
        store->prepareToQuit();
        EXPECT_EQ(store->flushPersistence(), 2);
        store.reset();

        overlay.restore();
        unsaved.restore();
        if (count) {
            count->restore();
        }
        store = std::make_unique<ClipboardStore>(ArchiveProtectionMode::localFile, true, files.archive,
                                                 files.clock, sleeper);
        EXPECT_EQ(idsOf(store->items()), std::set<QUuid>{a});
        EXPECT_EQ(store->lastError(), c.message);
        if (c.message) {
            EXPECT_EQ(*c.message, ClipboardStore::lostAtQuitMessage(2));
            // It goes like any start-up message: once shown, with the next clip; and it is said once.
            store->lastErrorShown();
            store->ingest(settledClip(QStringLiteral("charlie"), 3000), 0);
            EXPECT_FALSE(store->lastError().has_value());
        }
        store->flushPersistence();
        store.reset();
        store = std::make_unique<ClipboardStore>(ArchiveProtectionMode::localFile, true, files.archive,
                                                 files.clock, sleeper);
        EXPECT_FALSE(store->lastError().has_value());
    }
}

TEST_F(ClipboardStoreTest, OnADiskWithNoByteFreeTheNextStartSaysHowManyClipsTheQuitLost)
{
    // The history's folder is a small filesystem of its own, filled to its last byte after the
    // first clip was written.
    SmallFilesystem disk(folder);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why().toStdString();
    }
    auto store = makeStore();
    const QUuid a = store->ingest(settledClip(QStringLiteral("alpha"), 1000), 0);
    store->flushPersistence();
    ASSERT_TRUE(disk.fill()) << disk.bytesFree();
    store->ingest(settledClip(QStringLiteral("bravo"), 2000), 0);
    store->ingest(settledClip(QStringLiteral("charlie"), 3000), 0);
    store->toggleFavorite(a);
    store->prepareToQuit();
    EXPECT_EQ(store->flushPersistence(), 3);
    store.reset();
    // The changes could not be kept; their number is, in a name. Nothing a refused write began is
    // left behind.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("history-local-unsaved*")}, QDir::AllEntries),
              QStringList());
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("history-unsaved-count*")}, QDir::AllEntries),
              QStringList{QStringLiteral("history-unsaved-count-3")});

    ASSERT_TRUE(disk.release());
    store = makeStore();
    EXPECT_EQ(store->lastError(), ClipboardStore::lostAtQuitMessage(3));
    EXPECT_EQ(idsOf(store->items()), std::set<QUuid>{a});
    EXPECT_FALSE(store->item(a)->isFavorite);
}

TEST_F(ClipboardStoreTest, AQuitPausesBetweenAttemptsOnlyUntilItsRetryDeadline)
{
    struct Case
    {
        const char* name;
        std::chrono::milliseconds deadlineIn;
        double longestTotal; // seconds of pauses after the quit began
    };
    const std::vector<Case> cases = {
        {"the usual half second", QuitRetryBudget::retryTimeAtQuit, 0.5},
        {"a deadline already passed", std::chrono::milliseconds(0), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveFixture files;
        ScriptedSleeper pauses;
        auto store = std::make_unique<ClipboardStore>(ArchiveProtectionMode::localFile, true, files.archive,
                                                      files.clock, pauses);
        store->ingest(settledClip(QStringLiteral("alpha"), 1000), 0);
        store->flushPersistence();
        // Nothing is taken any more: the write of the next clip fails its three attempts.
        BlockedFile overlay(files.archive->localOverlayURL);
        BlockedFile unsaved(files.archive->unsavedURL(ArchiveProtectionMode::localFile));
        store->ingest(settledClip(QStringLiteral("bravo"), 2000), 0);
        store->waitForSaveQueue();
        EXPECT_EQ(pauses.pauses(), (std::vector<double>{0.15, 0.6}));

        store->prepareToQuit(std::chrono::steady_clock::now() + c.deadlineIn);
        EXPECT_EQ(store->flushPersistence(), 1);
        const std::vector<double> all = pauses.pauses();
        const std::vector<double> atQuit(all.begin() + 2, all.end());
        double total = 0;
        for (const double pause : atQuit) {
            total += pause;
        }
        EXPECT_LE(total, c.longestTotal);
        store.reset();
        overlay.restore();
        unsaved.restore();
    }
}

TEST_F(ClipboardStoreTest, AStartThatCannotOpenTheHistoryKeepsTheCountOfLostClipsForALaterOne)
{
    const ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    auto store = makeStore(mode);
    store->ingest(settledClip(QStringLiteral("alpha"), 1000), 0);
    store->flushPersistence();
    store.reset();
    ASSERT_TRUE(archive->recordLostChanges(2).ok());
    const auto start = [this, mode] {
        return std::make_unique<ClipboardStore>(
            mode, true, std::make_shared<EncryptedArchiveStore>(folder, keys, clock), clock, sleeper);
    };

    // Without its key the history stays closed: what it says is what is missing, and the count
    // waits for a start that opens it.
    const QString keyFile = archive->localKeyURL;
    ASSERT_TRUE(QFile::rename(keyFile, keyFile + QStringLiteral(".away")));
    store = start();
    EXPECT_FALSE(store->isHistoryOpen());
    EXPECT_EQ(store->lastError(), ArchiveKeyMessages::notOpenMessage(ArchiveKeyMissingError{mode, keyFile}));
    store.reset();

    ASSERT_TRUE(QFile::rename(keyFile + QStringLiteral(".away"), keyFile));
    store = start();
    ASSERT_TRUE(store->isHistoryOpen());
    EXPECT_EQ(store->lastError(), ClipboardStore::lostAtQuitMessage(2));
    store.reset();
    store = start();
    EXPECT_FALSE(store->lastError().has_value());
}

TEST_F(ClipboardStoreTest, ChangesMadeWhileAWriteRunsGoOutTogetherInTheNextWrite)
{
    // A slow disk: the first write is held in its first sync until twenty more clips came in.
    DelayedSyncVfs disk({}, "-delta.sqlite3");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    disk.setSyncHook([released](int number) {
        if (number == 0) {
            released.wait();
        }
    });
    auto store = makeStore();
    store->ingest(settledClip(QStringLiteral("clip 0"), 1000), 0);
    ASSERT_TRUE(disk.waitUntil([](const auto& counts) { return counts.syncsWaiting > 0; }));
    for (int i = 1; i <= 20; ++i) {
        store->ingest(settledClip(QStringLiteral("clip %1").arg(i), 1000 + i), 0);
    }
    release.set_value();
    store->flushPersistence();
    // One write for the first clip, one transaction for the twenty that came in meanwhile.
    EXPECT_EQ(disk.counts().databaseOpens, 2);
    EXPECT_EQ(overlayChanges().upserts.size(), 21u);
}

TEST_F(ClipboardStoreTest, AKillAfterOneSlowWriteLosesNoClipOlderThanThatWrite)
{
    // Every sync takes 150 ms. Clips come in while the first write runs; the process is killed as
    // soon as the write after it has finished, while a later clip's write runs: every clip copied
    // before that write began is on disk.
    // (The child is forked where it stands, so it writes into this test's folder.)
    constexpr int kDuring = 8;
    EXPECT_EXIT(
        {
            DelayedSyncVfs disk(std::chrono::milliseconds(150), "-delta.sqlite3");
            auto store = makeStore();
            store->ingest(settledClip(QStringLiteral("first"), 1000), 0);
            if (!disk.waitUntil([](const auto& counts) { return counts.syncsWaiting > 0; })) {
                std::_Exit(2);
            }
            for (int i = 0; i < kDuring; ++i) {
                store->ingest(settledClip(QStringLiteral("during %1").arg(i), 2000 + i), 0);
            }
            // The second write has begun: one more clip goes to the third.
            if (!disk.waitUntil([](const auto& counts) { return counts.databaseOpens >= 2; })) {
                std::_Exit(3);
            }
            store->ingest(settledClip(QStringLiteral("late"), 3000), 0);
            disk.setSyncHook([&disk](int) {
                if (disk.counts().databaseCloses >= 2) {
                    std::_Exit(0);
                }
            });
            (void)disk.waitUntil([](const auto&) { return false; }, std::chrono::seconds(60));
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");

    auto key = archive->key(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(key.ok());
    auto changes = EncryptedHistoryOverlay(archive->localOverlayURL).load(*key);
    ASSERT_TRUE(changes.ok());
    std::set<QString> expected{QStringLiteral("first")};
    for (int i = 0; i < kDuring; ++i) {
        expected.insert(QStringLiteral("during %1").arg(i));
    }
    std::set<QString> written = titlesOf(changes->upserts);
    written.erase(QStringLiteral("late"));
    EXPECT_EQ(written, expected);
}

TEST_F(ClipboardStoreTest, ARemovedKeyIsWrittenBackAndSaidAndAMissingOneKeepsTheHistoryClosed)
{
    for (const ArchiveProtectionMode mode : ArchiveProtectionModes::allCases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        ArchiveFixture files;
        const bool keychain = mode == ArchiveProtectionMode::keychain;
        const QString location = keychain ? files.archive->keyStore.service : files.archive->localKeyURL;
        auto removeKey = [&] {
            if (keychain) {
                files.secrets->clear();
            } else {
                ASSERT_TRUE(QFile::remove(files.archive->localKeyURL));
            }
        };
        {
            ClipboardStore store(mode, true, files.archive, files.clock, sleeper);
            store.ingest(settledClip(QStringLiteral("alpha")), 0);
            store.flushPersistence();
            removeKey();
            store.ingest(settledClip(QStringLiteral("bravo")), 0);
            store.flushPersistence();
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(store.lastError(), ArchiveKeyMessages::keyRestoredMessage(mode, location));
            if (!keychain) {
                EXPECT_TRUE(store.lastError()->contains(QStringLiteral("Local Protection/archive.key")));
            }
            // Said once: it goes with the next clip after the panel has shown it.
            store.lastErrorShown();
            store.ingest(settledClip(QStringLiteral("charlie")), 0);
            store.flushPersistence();
            QCoreApplication::sendPostedEvents();
            EXPECT_FALSE(store.lastError().has_value());
        }
        const std::set<QString> all = {QStringLiteral("alpha"), QStringLiteral("bravo"),
                                       QStringLiteral("charlie")};
        {
            ClipboardStore next(
                mode, true, std::make_shared<EncryptedArchiveStore>(files.folder, files.keys, files.clock),
                files.clock, sleeper);
            EXPECT_FALSE(next.lastError().has_value()) << next.lastError()->toStdString();
            EXPECT_EQ(titlesOf(next.items()), all);
        }

        // Gone before a start: the history stays closed and says what is missing; nothing changes.
        removeKey();
        const std::set<QString> before = filesIn(files.folder);
        const int secretWrites = files.secrets->writeCount();
        {
            ClipboardStore closed(
                mode, true, std::make_shared<EncryptedArchiveStore>(files.folder, files.keys, files.clock),
                files.clock, sleeper);
            EXPECT_EQ(closed.lastError(),
                      ArchiveKeyMessages::notOpenMessage(ArchiveKeyMissingError{mode, location}));
            EXPECT_TRUE(closed.lastError()->contains(keychain ? location : QStringLiteral("archive.key")));
            EXPECT_FALSE(closed.isHistoryOpen());
            closed.ingest(settledClip(QStringLiteral("while closed")), 0);
            closed.flushPersistence();
        }
        EXPECT_EQ(filesIn(files.folder), before);
        EXPECT_EQ(files.secrets->writeCount(), secretWrites);
    }
}

TEST_F(ClipboardStoreTest, AKeyReplacedWhileRunningIsSaidOnceAndEveryClipOpensAtTheNextStart)
{
    for (const ArchiveProtectionMode mode : ArchiveProtectionModes::allCases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        ArchiveFixture files;
        const bool keychain = mode == ArchiveProtectionMode::keychain;
        const QString location = keychain ? files.archive->keyStore.service : files.archive->localKeyURL;
        const QByteArray other(32, '\x33');
        {
            ClipboardStore store(mode, true, files.archive, files.clock, sleeper);
            store.ingest(settledClip(QStringLiteral("alpha")), 0);
            store.flushPersistence();
            // Another key in its place, as a sync tool or a restored backup leaves it.
            if (keychain) {
                ASSERT_FALSE(files.secrets->write(location, files.archive->keyStore.account, other));
            } else {
                ASSERT_TRUE(QFile::remove(location));
                ASSERT_TRUE(writeFile(location, other));
            }
            store.ingest(settledClip(QStringLiteral("bravo")), 0);
            store.flushPersistence();
            QCoreApplication::sendPostedEvents();
            ASSERT_TRUE(store.lastError().has_value());
            const QString said = *store.lastError();
            EXPECT_TRUE(said.contains(keychain ? QStringLiteral("changed in the keyring")
                                               : QStringLiteral("had been replaced")))
                << said.toStdString();
            EXPECT_TRUE(said.contains(keychain ? QStringLiteral("primary-other-key-")
                                               : QStringLiteral("Local Protection/archive-other-key-")))
                << said.toStdString();
            store.lastErrorShown();
            store.ingest(settledClip(QStringLiteral("charlie")), 0);
            store.flushPersistence();
            QCoreApplication::sendPostedEvents();
            EXPECT_FALSE(store.lastError().has_value());
        }
        ClipboardStore next(mode, true,
                            std::make_shared<EncryptedArchiveStore>(files.folder, files.keys, files.clock),
                            files.clock, sleeper);
        EXPECT_FALSE(next.lastError().has_value()) << next.lastError()->toStdString();
        EXPECT_EQ(titlesOf(next.items()), (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo"),
                                                             QStringLiteral("charlie")}));
    }
}

TEST_F(ClipboardStoreTest, AWrongKeyKeepsTheHistoryClosedAndSaysWhatToDoInEitherMode)
{
    // The key that is there did not seal the history (a dotfile restore, another computer's): the
    // history stays closed and unchanged as with no key, and the line names the key and the two
    // ways out. With the right key back, the next opening shows every clip.
    for (const ArchiveProtectionMode mode : ArchiveProtectionModes::allCases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        ArchiveFixture files;
        const bool keychain = mode == ArchiveProtectionMode::keychain;
        const QString location = keychain ? files.archive->keyStore.service : files.archive->localKeyURL;
        const auto putKey = [&](const QByteArray& key) {
            if (keychain) {
                ASSERT_FALSE(files.secrets->write(location, files.archive->keyStore.account, key));
            } else {
                ASSERT_TRUE(writeFile(location, key));
            }
        };
        {
            ClipboardStore store(mode, true, files.archive, files.clock, sleeper);
            store.ingest(settledClip(QStringLiteral("alpha")), 0);
            store.ingest(settledClip(QStringLiteral("bravo")), 0);
            store.flushPersistence();
        }
        const QByteArray original = *files.archive->key(mode);
        putKey(QByteArray(32, '\x27'));
        const std::set<QString> before = filesIn(files.folder);
        {
            ClipboardStore closed(
                mode, true, std::make_shared<EncryptedArchiveStore>(files.folder, files.keys, files.clock),
                files.clock, sleeper);
            EXPECT_FALSE(closed.isHistoryOpen());
            EXPECT_EQ(closed.lastError(),
                      ArchiveKeyMessages::notOpenMessage(ArchiveWrongKeyError{mode, location, files.folder}));
            const QString said = closed.lastError().value_or(QString());
            EXPECT_TRUE(said.contains(keychain ? location : QStringLiteral("Local Protection/archive.key")))
                << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("does not open it"))) << said.toStdString();
            EXPECT_TRUE(said.contains(QStringLiteral("start afresh"))) << said.toStdString();
            closed.ingest(settledClip(QStringLiteral("while closed")), 0);
            closed.prepareToQuit();
            EXPECT_EQ(closed.flushPersistence(), 1);
        }
        std::set<QString> after = filesIn(files.folder);
        after.erase(QStringLiteral("history-unsaved-count-1"));
        EXPECT_EQ(after, before) << "nothing set aside or sealed";

        putKey(original);
        ClipboardStore next(mode, true,
                            std::make_shared<EncryptedArchiveStore>(files.folder, files.keys, files.clock),
                            files.clock, sleeper);
        ASSERT_TRUE(next.isHistoryOpen());
        EXPECT_EQ(titlesOf(next.items()),
                  (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
        EXPECT_EQ(next.lastError(), ClipboardStore::lostAtQuitMessage(1));
    }
}

TEST_F(ClipboardStoreTest, AKeyRecoveredBeforeTheStoreListensIsSaidOnItsLine)
{
    // The vault's opening asks for the key first and finds the key file replaced; the key kept
    // beside it opens the files and is put back. The history's line says so when it starts.
    {
        auto store = makeStore();
        store->ingest(settledClip(QStringLiteral("alpha")), 0);
        store->flushPersistence();
    }
    const QByteArray original = readFile(archive->localKeyURL);
    const QString keptAt = folder + QStringLiteral("/archive-key-in-use-2025-01-01T00-00-00Z.key");
    ASSERT_TRUE(writeFile(keptAt, original));
    ASSERT_TRUE(writeFile(archive->localKeyURL, QByteArray(32, '\x27')));

    auto files = std::make_shared<EncryptedArchiveStore>(folder, keys, clock);
    ASSERT_TRUE(files->key(ArchiveProtectionMode::localFile).ok()); // as the vault's opening asks
    ClipboardStore store(ArchiveProtectionMode::localFile, true, files, clock, sleeper);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(store.isHistoryOpen());
    EXPECT_EQ(titlesOf(store.items()), std::set<QString>{QStringLiteral("alpha")});
    EXPECT_EQ(store.lastError(), ArchiveKeyMessages::keyRecoveredMessage(archive->localKeyURL, keptAt));
    EXPECT_EQ(readFile(archive->localKeyURL), original);
}

TEST_F(ClipboardStoreTest, AKeyLeftOnlyInMemoryIsSaidBesideFailedWritesAndAgainAtQuit)
{
    // The key file's folder is removed and the data folder takes nothing more (read-only): the key
    // can be neither written back nor copied. The line says so, and what to do, also once writes
    // fail; the quit says it again.
    SmallFilesystem disk(folder);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why().toStdString();
    }
    auto store = makeStore();
    store->ingest(settledClip(QStringLiteral("alpha")), 0);
    store->flushPersistence();
    ASSERT_TRUE(QDir(folder + QStringLiteral("/Local Protection")).removeRecursively());
    ASSERT_TRUE(disk.setReadOnly(true));
    store->ingest(settledClip(QStringLiteral("bravo")), 0);
    store->waitForSaveQueue();
    QCoreApplication::sendPostedEvents();
    const QString said = store->lastError().value_or(QString());
    EXPECT_TRUE(said.contains(QStringLiteral("only in Harnix's memory"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Before you quit Harnix"))) << said.toStdString();
    EXPECT_TRUE(said.contains(ClipboardStore::saveFailedMessage())) << said.toStdString();
    EXPECT_TRUE(archive->isKeyOnlyInMemory(ArchiveProtectionMode::localFile));

    store->prepareToQuit();
    (void)store->flushPersistence();
    EXPECT_EQ(store->keyLostAtQuit(),
              ArchiveKeyMessages::keyLostAtQuitMessage(ArchiveProtectionMode::localFile, archive->localKeyURL));

    // Writable again before the quit: the key is written back and nothing is lost.
    ASSERT_TRUE(disk.setReadOnly(false));
    EXPECT_EQ(store->keyLostAtQuit(), std::nullopt);
    EXPECT_TRUE(QFile::exists(archive->localKeyURL));
}

namespace {

// A keyring that answers a write of the key with a prompt nobody completes, as the desktop's keyring
// does for a write into a locked collection while the user leaves its prompt open: the write waits
// out its time limit, and every later call waits behind it for its own limit and fails, as
// QtKeychainSecretItemStore lets nothing past a request the keyring has not answered.
// completePrompt() is the user answering at last: the key is stored.
class PromptingSecrets final : public SecretItemStore
{
public:
    static constexpr std::chrono::milliseconds kLimit{40};

    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override
    {
        if (promptUp()) {
            return waitedOut();
        }
        return m_inner.read(service, account);
    }
    std::optional<SecretItemStoreError> write(const QString& service, const QString& account,
                                              const QByteArray& data) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_prompting && !m_pending) {
                return m_inner.write(service, account, data);
            }
            if (!m_pending) {
                m_pending = {service, account, data};
            }
        }
        return waitedOut().error();
    }
    std::optional<SecretItemStoreError> remove(const QString& service, const QString& account) override
    {
        return promptUp() ? std::optional(waitedOut().error()) : m_inner.remove(service, account);
    }

    InMemorySecretItemStore& items() { return m_inner; }
    // From now on a write puts up the prompt.
    void promptOnWrite()
    {
        std::lock_guard lock(m_mutex);
        m_prompting = true;
    }
    void completePrompt()
    {
        std::lock_guard lock(m_mutex);
        m_prompting = false;
        if (m_pending) {
            (void)m_inner.write(m_pending->service, m_pending->account, m_pending->data);
            m_pending.reset();
        }
    }

private:
    struct Pending
    {
        QString service;
        QString account;
        QByteArray data;
    };
    bool promptUp()
    {
        std::lock_guard lock(m_mutex);
        return m_pending.has_value();
    }
    static Expected<QByteArray, SecretItemStoreError> waitedOut()
    {
        std::this_thread::sleep_for(kLimit);
        return SecretItemStoreError{SecretItemStoreErrorKind::timedOut,
                                    QStringLiteral("The secret service has not answered an earlier request yet")};
    }

    InMemorySecretItemStore m_inner;
    std::mutex m_mutex;
    bool m_prompting = false;
    std::optional<Pending> m_pending;
};

} // namespace

// The key's item vanishes while Harnix runs; storing it again puts up a prompt that is never
// completed. Every later write waits behind that prompt: what the keyring cannot take is kept sealed
// under the key in use beside the history, the line says what waits and for what, and the quit
// loses nothing. Once the keyring holds the key again, every clip is back.
TEST(ClipboardStoreKeyringTest, ChangesWaitingBehindAPromptThatNeverCompletesAreKeptAndComeBack)
{
    QTemporaryDir scratch;
    const QString folder = scratch.path() + QStringLiteral("/com.pelgrove.Tambrel");
    const KeychainKeyStore item{QStringLiteral("com.pelgrove.Tambrel.archive-key.production.qa.test"),
                                QStringLiteral("primary")};
    FixedClock clock(kFixedNow);
    ScriptedSleeper sleeper;
    auto secrets = std::make_shared<PromptingSecrets>();
    std::set<QString> copied{QStringLiteral("before")};
    QByteArray key;
    {
        ArchiveKeyProvider keys(secrets);
        auto archive = std::make_shared<EncryptedArchiveStore>(folder, keys, clock, item);
        ClipboardStore store(ArchiveProtectionMode::keychain, true, archive, clock, sleeper);
        store.ingest(settledClip(QStringLiteral("before")), 0);
        store.flushPersistence();
        auto stored = secrets->items().read(item.service, item.account);
        ASSERT_TRUE(stored.ok());
        key = *stored;

        ASSERT_FALSE(secrets->items().remove(item.service, item.account).has_value());
        secrets->promptOnWrite();
        for (int i = 1; i <= 7; ++i) {
            const QString text = QStringLiteral("while the prompt is up %1").arg(i);
            copied.insert(text);
            store.ingest(settledClip(text), 0);
            store.waitForSaveQueue();
        }
        QCoreApplication::sendPostedEvents();
        // No retry waits for the keyring again, and the line says what waits, for what, and where.
        EXPECT_TRUE(sleeper.pauses().empty());
        const QString said = store.lastError().value_or(QString());
        EXPECT_TRUE(said.contains(QStringLiteral("waiting for the keyring to be unlocked"))) << said.toStdString();
        EXPECT_TRUE(said.contains(item.service)) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("history-keychain-unsaved.sqlite3"))) << said.toStdString();
        EXPECT_FALSE(said.contains(ClipboardStore::saveFailedMessage())) << said.toStdString();

        // One more clip, then the quit, whose keyring time is short.
        copied.insert(QStringLiteral("at quit"));
        store.ingest(settledClip(QStringLiteral("at quit")), 0);
        keys.stopWaitingAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
        store.prepareToQuit();
        EXPECT_EQ(store.flushPersistence(), 0);
        keys.stopWaiting();
        EXPECT_EQ(archive->lostChanges(), 0);
    }

    // The user answers the prompt: the keyring holds the same key, and the next start has every clip.
    secrets->completePrompt();
    auto stored = secrets->items().read(item.service, item.account);
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(*stored, key);
    ArchiveKeyProvider keys(secrets);
    auto archive = std::make_shared<EncryptedArchiveStore>(folder, keys, clock, item);
    ClipboardStore store(ArchiveProtectionMode::keychain, true, archive, clock, sleeper);
    EXPECT_FALSE(store.lastError().has_value()) << store.lastError()->toStdString();
    EXPECT_EQ(titlesOf(store.items()), copied);
    // Its first write moves what waited into the history.
    store.ingest(settledClip(QStringLiteral("after")), 0);
    store.flushPersistence();
    EXPECT_FALSE(QFile::exists(archive->unsavedURL(ArchiveProtectionMode::keychain)));
}

// A keyring that fails while the history is open is said on the line at the first write it fails,
// within the read's own time (no retry waits for it again), as what it did: no answer, an answer
// Harnix cannot read, or a refusal. Nothing it cannot take is lost meanwhile, and the line goes once
// it answers.
TEST(ClipboardStoreKeyringTest, AKeyringFailingWhileOpenIsSaidAtOnceAsWhatItDid)
{
    struct Case
    {
        SecretItemStoreErrorKind kind;
        const char* said;
    };
    const std::vector<Case> cases = {
        {SecretItemStoreErrorKind::timedOut, "waiting for the keyring to be unlocked"},
        {SecretItemStoreErrorKind::failed, "answered in a way Harnix cannot read"},
        {SecretItemStoreErrorKind::locked, "is locked or refused the key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ArchiveFixture files;
        ScriptedSleeper sleeper;
        ClipboardStore store(ArchiveProtectionMode::keychain, true, files.archive, files.clock, sleeper);
        const QUuid a = store.ingest(settledClip(QStringLiteral("alpha")), 0);
        store.flushPersistence();
        files.secrets->setFailure(SecretItemStoreError{c.kind, QStringLiteral("the keyring's own words")});
        const QUuid b = store.ingest(settledClip(QStringLiteral("bravo")), 0);
        store.waitForSaveQueue();
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(sleeper.pauses().empty());
        EXPECT_EQ(store.lastError(),
                  ArchiveKeyMessages::keyringWaitMessage(
                      KeychainKeyStoreError{KeychainKeyStoreError::Kind::unexpectedStatus, c.kind, QString()},
                      files.archive->keyStore.service,
                      EncryptedArchiveStore::shownPath(files.archive->unsavedURL(ArchiveProtectionMode::keychain))));
        EXPECT_TRUE(store.lastError().value_or(QString()).contains(QString::fromLatin1(c.said)));

        unlockKeyring(*files.secrets, files.keys);
        const QUuid d = store.ingest(settledClip(QStringLiteral("delta")), 0);
        store.waitForSaveQueue();
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(store.lastError().has_value()) << store.lastError()->toStdString();
        ClipboardStore restarted(ArchiveProtectionMode::keychain, true, files.archive, files.clock, sleeper);
        EXPECT_EQ(idsOf(restarted.items()), (std::set<QUuid>{a, b, d}));
    }
}

// Changes kept beside the history while the keyring refused the key are written once it may have
// been unlocked, without a change of their own: the line that waited clears and the kept file
// goes. A start that reads kept changes back moves them into the history as well.
TEST(ClipboardStoreKeyringTest, WhatWaitedForTheKeyringIsWrittenWhenItMayHaveBeenUnlocked)
{
    ArchiveFixture files;
    ScriptedSleeper sleeper;
    const QString unsaved = files.archive->unsavedURL(ArchiveProtectionMode::keychain);
    std::set<QUuid> ids;
    {
        ClipboardStore store(ArchiveProtectionMode::keychain, true, files.archive, files.clock, sleeper);
        ids.insert(store.ingest(settledClip(QStringLiteral("alpha")), 0));
        store.flushPersistence();
        files.secrets->setFailure(
            SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("prompt cancelled")});
        ids.insert(store.ingest(settledClip(QStringLiteral("bravo")), 0));
        store.waitForSaveQueue();
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(store.lastError().value_or(QString()).contains(QStringLiteral("history-keychain-unsaved")));
        ASSERT_TRUE(QFile::exists(unsaved));

        // The keyring is unlocked elsewhere; no clip is copied.
        unlockKeyring(*files.secrets, files.keys);
        store.keyringMayHaveUnlocked();
        store.waitForSaveQueue();
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(store.lastError().has_value()) << store.lastError()->toStdString();
        EXPECT_FALSE(QFile::exists(unsaved));

        // Refused again, and the process ends with the change kept aside.
        files.secrets->setFailure(
            SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("prompt cancelled")});
        ids.insert(store.ingest(settledClip(QStringLiteral("charlie")), 0));
        store.waitForSaveQueue();
        ASSERT_TRUE(QFile::exists(unsaved));
    }
    unlockKeyring(*files.secrets, files.keys);
    ClipboardStore restarted(ArchiveProtectionMode::keychain, true, files.archive, files.clock, sleeper);
    EXPECT_EQ(idsOf(restarted.items()), ids);
    restarted.waitForSaveQueue();
    EXPECT_FALSE(QFile::exists(unsaved)) << "the kept file stays after a start that read it";
    ClipboardStore again(ArchiveProtectionMode::keychain, true, files.archive, files.clock, sleeper);
    EXPECT_EQ(idsOf(again.items()), ids);
}

// The history that does not open says what the keyring did; only a refusal points at a lock.
TEST(ClipboardStoreKeyringTest, AHistoryThatDoesNotOpenSaysWhatTheKeyringDid)
{
    struct Case
    {
        SecretItemStoreErrorKind kind;
        const char* said;
    };
    const std::vector<Case> cases = {
        {SecretItemStoreErrorKind::timedOut, "to be unlocked"},
        {SecretItemStoreErrorKind::failed, "answered in a way Harnix cannot read"},
        {SecretItemStoreErrorKind::unavailable, "is not running"},
        {SecretItemStoreErrorKind::locked, "is the keyring locked?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const KeychainKeyStoreError error{KeychainKeyStoreError::Kind::unexpectedStatus, c.kind, QString()};
        const QString closed = ArchiveKeyMessages::notOpenMessage(error);
        const QString refused = ClipboardStore::refusalMessage(
                                    HistoryNotOpenError{ArchiveProtectionMode::keychain, error})
                                    .value_or(QString());
        for (const QString& message : {closed, refused}) {
            EXPECT_TRUE(message.contains(QString::fromLatin1(c.said))) << message.toStdString();
            // "unlocked" (what Harnix waits for) is no claim that the keyring is locked.
            EXPECT_EQ(message.contains(QRegularExpression(QStringLiteral("\\blocked\\b"))),
                      c.kind == SecretItemStoreErrorKind::locked)
                << message.toStdString();
        }
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
