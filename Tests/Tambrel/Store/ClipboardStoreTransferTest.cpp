#include "Store/ClipboardStore.h"

#include "Store/ArchiveKeyMessages.h"

#include "History/ContentClassifier.h"
#include "Store/ProtectionChangeRecord.h"
#include "TestSupport/CreatedNames.h"
#include "TestSupport/DelayedSyncVfs.h"
#include "TestSupport/HistoryStoreTesting.h"
#include "Vault/PasswordVaultCipher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace tambrel;
using namespace tambrel::testing;

namespace {

const SecretItemStoreError kLocked{SecretItemStoreErrorKind::locked, QStringLiteral("locked")};
const QString kPassword = QStringLiteral("correct horse battery");

// A clip as capture makes it, with the content hash computed from its representations.
ClipItem capturedClip(const QString& text, Date at)
{
    ClipItem clip = settledClip(text, at);
    clip.contentHash = ContentClassifier::hash(clip.representations);
    return clip;
}

// Runs the main thread's event loop until `done` holds; completions arrive through it.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 60000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Writes the archive of the mode with the clips alpha and bravo.
void storeAlphaAndBravo(ArchiveFixture& files, ArchiveProtectionMode mode)
{
    ASSERT_TRUE(
        files.archive->save({settledClip(QStringLiteral("alpha")), settledClip(QStringLiteral("bravo"))}, mode)
            .ok());
}

template <class T> struct Outcome
{
    std::optional<Expected<T, HistoryRunError>> result;
    int calls = 0;
    // The busy flags as the completion saw them.
    bool transferringSeen = true;
    bool changingSeen = true;
};

template <class T>
std::function<void(Expected<T, HistoryRunError>)> record(Outcome<T>& outcome, ClipboardStore& store)
{
    return [&outcome, &store](Expected<T, HistoryRunError> result) {
        ++outcome.calls;
        outcome.transferringSeen = store.isTransferringHistory();
        outcome.changingSeen = store.isChangingProtection();
        outcome.result.emplace(std::move(result));
    };
}

template <class T> std::optional<HistoryTransferError> transferErrorOf(const Outcome<T>& outcome)
{
    if (!outcome.result || outcome.result->ok()) {
        return std::nullopt;
    }
    if (const auto* error = std::get_if<HistoryTransferError>(&outcome.result->error())) {
        return *error;
    }
    return std::nullopt;
}

// Holds the first sync of the next change overlay write until released, so that a save queued
// after that write waits behind it. Released at the latest when it goes.
class HeldOverlayWrite
{
public:
    HeldOverlayWrite()
    {
        m_disk.setSyncHook([this, released = m_released](int number) {
            if (number == 0) {
                m_holding.set_value();
                released.wait();
            }
        });
    }
    ~HeldOverlayWrite() { release(); }
    HeldOverlayWrite(const HeldOverlayWrite&) = delete;
    HeldOverlayWrite& operator=(const HeldOverlayWrite&) = delete;

    // Whether a write is held now.
    [[nodiscard]] bool waitUntilHeld()
    {
        return m_held.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    void release()
    {
        if (!std::exchange(m_releasedOnce, true)) {
            m_release.set_value();
        }
    }

private:
    std::promise<void> m_holding;
    std::future<void> m_held = m_holding.get_future();
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    bool m_releasedOnce = false;
    // Last, so that it goes first: no sync reaches the hook afterwards.
    DelayedSyncVfs m_disk{{}, "-delta.sqlite3"};
};

class ClipboardStoreTransferTest : public ::testing::Test, public ArchiveFixture
{
protected:
    std::unique_ptr<ClipboardStore> makeStore(ArchiveFixture& files,
                                              ArchiveProtectionMode mode = ArchiveProtectionMode::localFile)
    {
        auto store = std::make_unique<ClipboardStore>(mode, true, files.archive, files.clock, sleeper);
        store->setTransferRounds(HistoryTransferCodec::minimumPBKDF2Rounds);
        return store;
    }

    Outcome<ClipboardHistoryExportReport> exportFrom(ClipboardStore& store, const QString& path,
                                                     const QString& password = kPassword)
    {
        Outcome<ClipboardHistoryExportReport> outcome;
        store.exportHistory(path, password, QStringLiteral("2.4.1"), record(outcome, store));
        EXPECT_TRUE(waitUntil([&] { return outcome.calls > 0; }));
        return outcome;
    }

    Outcome<HistoryTransferMergeReport> importInto(ClipboardStore& store, const QString& path,
                                                   const QString& password = kPassword)
    {
        Outcome<HistoryTransferMergeReport> outcome;
        store.importHistory(path, password, record(outcome, store));
        EXPECT_TRUE(store.isTransferringHistory());
        EXPECT_TRUE(waitUntil([&] { return outcome.calls > 0; }));
        return outcome;
    }

    Outcome<std::monostate> changeProtection(ClipboardStore& store, ArchiveProtectionMode to)
    {
        Outcome<std::monostate> outcome;
        store.changeProtection(to, record(outcome, store));
        EXPECT_TRUE(waitUntil([&] { return outcome.calls > 0; }));
        return outcome;
    }

    QString exportPath() const { return scratch.path() + QStringLiteral("/out.tambrel-history"); }

    // Writes an export of `count` clips "imported 0", "imported 1"… at exportPath().
    void writeExportOfImportedClips(int count)
    {
        std::vector<ClipItem> exported;
        for (int i = 0; i < count; ++i) {
            exported.push_back(capturedClip(QStringLiteral("imported %1").arg(i), 1000 + i));
        }
        const auto file = HistoryTransferCodec(HistoryTransferCodec::minimumPBKDF2Rounds)
                              .encode(exported, kPassword, std::nullopt, 9000);
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(writeFile(exportPath(), *file));
    }

    ScriptedSleeper sleeper;
};

} // namespace

TEST_F(ClipboardStoreTransferTest, ExportThenImportMergesIntoAnotherHistory)
{
    auto source = makeStore(*this);
    source->ingest(capturedClip(QStringLiteral("alpha"), 1000), 0);
    source->ingest(capturedClip(QStringLiteral("bravo"), 2000), 0);
    source->toggleFavorite(source->ingest(capturedClip(QStringLiteral("shared"), 3000), 0));

    const auto exported = exportFrom(*source, exportPath());
    ASSERT_TRUE(exported.result && exported.result->ok());
    EXPECT_EQ(exported.calls, 1);
    EXPECT_FALSE(exported.transferringSeen);
    EXPECT_EQ((*exported.result)->itemCount, 3);
    EXPECT_EQ((*exported.result)->fileBytes, QFileInfo(exportPath()).size());
    EXPECT_EQ(modeOf(exportPath()), 0600);

    // Another history that already holds one of the clips (not a favourite there) and one of its own.
    ArchiveFixture other;
    auto target = makeStore(other);
    target->ingest(capturedClip(QStringLiteral("shared"), 3000), 0);
    target->ingest(capturedClip(QStringLiteral("own"), 500), 0);
    target->flushPersistence();
    ASSERT_TRUE(QFile::exists(other.archive->localOverlayURL));

    const auto imported = importInto(*target, exportPath());
    ASSERT_TRUE(imported.result && imported.result->ok());
    EXPECT_FALSE(imported.transferringSeen);
    EXPECT_EQ(**imported.result, (HistoryTransferMergeReport{2, 1, 0, 4}));
    const std::set<QString> merged{QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("shared"),
                                   QStringLiteral("own")};
    EXPECT_EQ(titlesOf(target->items()), merged);
    EXPECT_EQ(target->items().front().title, QStringLiteral("shared"));
    EXPECT_TRUE(target->items().front().isFavorite);

    // Saved in full: the archive holds everything and the overlay is gone.
    EXPECT_TRUE(QFile::exists(other.archive->localArchiveURL));
    EXPECT_FALSE(QFile::exists(other.archive->localOverlayURL));
    EXPECT_EQ(target->archiveDiskBytes(), other.archive->diskSize(ArchiveProtectionMode::localFile));
    target.reset();
    EXPECT_EQ(titlesOf(makeStore(other)->items()), merged);

    // Importing the same file again finds everything present and still writes the archive anew.
    auto again = makeStore(other);
    QFile::remove(other.archive->localArchiveURL);
    const auto repeated = importInto(*again, exportPath());
    ASSERT_TRUE(repeated.result && repeated.result->ok());
    EXPECT_EQ(**repeated.result, (HistoryTransferMergeReport{0, 0, 3, 4}));
    EXPECT_TRUE(QFile::exists(other.archive->localArchiveURL));
}

// The history's limit holds for what an import brings and for a lowered limit at once: the
// favourites and the most recently used clips stay, in memory and on disk, and the report counts
// what was not kept.
TEST_F(ClipboardStoreTransferTest, AnImportBeyondTheLimitKeepsOnlyWhatTheLimitKeepsAndSaysHowMany)
{
    auto store = makeStore(*this);
    store->toggleFavorite(store->ingest(capturedClip(QStringLiteral("favourite"), 10), 0));
    for (int i = 0; i < 3; ++i) {
        store->ingest(capturedClip(QStringLiteral("own %1").arg(i), 2000 + i), 0);
    }
    store->setHistoryLimit(4);
    EXPECT_EQ(store->items().size(), 4u);
    writeExportOfImportedClips(5); // last used 1000 to 1004: older than the own clips

    const auto imported = importInto(*store, exportPath());
    ASSERT_TRUE(imported.result && imported.result->ok());
    HistoryTransferMergeReport expected{5, 0, 0, 4};
    expected.removedByLimit = 5;
    EXPECT_EQ(**imported.result, expected);
    const std::set<QString> kept{QStringLiteral("favourite"), QStringLiteral("own 0"), QStringLiteral("own 1"),
                                 QStringLiteral("own 2")};
    EXPECT_EQ(titlesOf(store->items()), kept);
    store.reset();
    EXPECT_EQ(titlesOf(makeStore(*this)->items()), kept);

    // A lower limit trims at once, and the trimmed clips stay gone.
    auto reopened = makeStore(*this);
    reopened->setHistoryLimit(2);
    const std::set<QString> fewer{QStringLiteral("favourite"), QStringLiteral("own 2")};
    EXPECT_EQ(titlesOf(reopened->items()), fewer);
    reopened->flushPersistence();
    reopened.reset();
    EXPECT_EQ(titlesOf(makeStore(*this)->items()), fewer);
}

TEST_F(ClipboardStoreTransferTest, AnExportIsWrittenUnderANameThatSaysWhatItIsUntilItIsComplete)
{
    auto store = makeStore(*this);
    store->ingest(capturedClip(QStringLiteral("alpha"), 1000), 0);
    CreatedNames created(scratch.path());
    ASSERT_TRUE(created.watching());
    const auto exported = exportFrom(*store, exportPath());
    ASSERT_TRUE(exported.result && exported.result->ok());
    // What a kill during the write would leave beside the export is visible and named for what it is.
    const QStringList names = created.take();
    ASSERT_EQ(names.size(), 2) << names.join(u' ').toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^out\\.tambrel-history\\.unfinished-Harnix-export-[0-9a-f]{16}$"))
            .match(names[0])
            .hasMatch())
        << names[0].toStdString();
    EXPECT_EQ(names[1], QStringLiteral("out.tambrel-history"));
}

TEST_F(ClipboardStoreTransferTest, FailedTransfersReportTheErrorAndChangeNothing)
{
    auto store = makeStore(*this);
    store->ingest(settledClip(QStringLiteral("alpha")), 0);
    ASSERT_TRUE(exportFrom(*store, exportPath()).result->ok());
    store->ingest(settledClip(QStringLiteral("bravo")), 0);
    store->flushPersistence();
    const QString garbage = scratch.path() + QStringLiteral("/garbage.tambrel-history");
    ASSERT_TRUE(writeFile(garbage, QByteArray("not an export at all")));

    struct Case
    {
        const char* name;
        QString path;
        QString password;
        std::optional<HistoryTransferError> error; // none: a file-system error
    };
    const std::vector<Case> cases = {
        {"wrong password", exportPath(), QStringLiteral("wrong horse battery"),
         HistoryTransferError::invalidPasswordOrCorruptArchive()},
        {"short password", exportPath(), QStringLiteral("short"), HistoryTransferError::invalidPassword()},
        {"not an export", garbage, kPassword, HistoryTransferError::unsupportedFormat()},
        {"missing file", scratch.path() + QStringLiteral("/missing"), kPassword, std::nullopt},
        {"a folder", scratch.path(), kPassword, std::nullopt},
    };
    const auto before = store->items();
    const auto filesBefore = filesIn(folder);
    for (const Case& c : cases) {
        const auto outcome = importInto(*store, c.path, c.password);
        ASSERT_TRUE(outcome.result.has_value()) << c.name;
        ASSERT_FALSE(outcome.result->ok()) << c.name;
        EXPECT_FALSE(outcome.transferringSeen) << c.name;
        if (c.error) {
            EXPECT_EQ(transferErrorOf(outcome), c.error) << c.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<FileSystemError>(outcome.result->error())) << c.name;
        }
        EXPECT_EQ(store->items(), before) << c.name;
        EXPECT_EQ(filesIn(folder), filesBefore) << c.name;
    }

    // An export that cannot be written leaves what was at the destination.
    const QByteArray previous = readFile(exportPath());
    const auto shortPassword = exportFrom(*store, exportPath(), QStringLiteral("short"));
    EXPECT_EQ(transferErrorOf(shortPassword), HistoryTransferError::invalidPassword());
    EXPECT_EQ(readFile(exportPath()), previous);
    const auto noFolder = exportFrom(*store, scratch.path() + QStringLiteral("/absent/out.tambrel-history"));
    ASSERT_TRUE(noFolder.result && !noFolder.result->ok());
    EXPECT_TRUE(std::holds_alternative<FileSystemError>(noFolder.result->error()));
    EXPECT_FALSE(noFolder.transferringSeen);
    const QString occupied = scratch.path() + QStringLiteral("/occupied");
    ASSERT_TRUE(QDir().mkpath(occupied + QStringLiteral("/inside")));
    const auto onFolder = exportFrom(*store, occupied);
    ASSERT_TRUE(onFolder.result && !onFolder.result->ok());
    EXPECT_TRUE(QFileInfo(occupied + QStringLiteral("/inside")).isDir());
    EXPECT_EQ(
        QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden),
        (QStringList{QStringLiteral("garbage.tambrel-history"), QStringLiteral("out.tambrel-history")}));
}

TEST_F(ClipboardStoreTransferTest, ImportWhoseSaveFailsKeepsTheMergeInMemoryAndTheFilesAsTheyWere)
{
    auto source = makeStore(*this);
    source->ingest(settledClip(QStringLiteral("imported")), 0);
    ASSERT_TRUE(exportFrom(*source, exportPath()).result->ok());

    ArchiveFixture other;
    auto target = makeStore(other, ArchiveProtectionMode::keychain);
    target->ingest(settledClip(QStringLiteral("own")), 0);
    target->flushPersistence();
    const auto filesBefore = filesIn(other.folder);
    other.secrets->setFailure(kLocked);
    const auto outcome = importInto(*target, exportPath());
    ASSERT_TRUE(outcome.result && !outcome.result->ok());
    EXPECT_TRUE(std::holds_alternative<EncryptedArchiveStoreFailure>(outcome.result->error()));
    EXPECT_FALSE(outcome.transferringSeen);
    EXPECT_EQ(titlesOf(target->items()),
              (std::set<QString>{QStringLiteral("imported"), QStringLiteral("own")}));
    EXPECT_EQ(filesIn(other.folder), filesBefore);

    unlockKeyring(*other.secrets, other.keys);
    target.reset();
    EXPECT_EQ(titlesOf(makeStore(other, ArchiveProtectionMode::keychain)->items()),
              std::set<QString>{QStringLiteral("own")});
}

TEST_F(ClipboardStoreTransferTest, ASecondRunIsRefusedAtOnceWhileOneIsBusy)
{
    auto store = makeStore(*this);
    store->ingest(settledClip(QStringLiteral("alpha")), 0);
    ASSERT_TRUE(exportFrom(*store, exportPath()).result->ok());

    // While an import runs: export, import and protection change are refused before returning.
    Outcome<HistoryTransferMergeReport> running;
    store->importHistory(exportPath(), kPassword, record(running, *store));
    ASSERT_TRUE(store->isTransferringHistory());
    Outcome<ClipboardHistoryExportReport> secondExport;
    store->exportHistory(scratch.path() + QStringLiteral("/second"), kPassword, std::nullopt,
                         record(secondExport, *store));
    Outcome<HistoryTransferMergeReport> secondImport;
    store->importHistory(exportPath(), kPassword, record(secondImport, *store));
    Outcome<std::monostate> change;
    store->changeProtection(ArchiveProtectionMode::keychain, record(change, *store));
    EXPECT_EQ(transferErrorOf(secondExport), HistoryTransferError::operationInProgress());
    EXPECT_EQ(transferErrorOf(secondImport), HistoryTransferError::operationInProgress());
    EXPECT_EQ(transferErrorOf(change), HistoryTransferError::operationInProgress());
    EXPECT_TRUE(secondExport.transferringSeen); // the running import still holds the flag
    EXPECT_EQ(running.calls, 0);
    ASSERT_TRUE(waitUntil([&] { return running.calls > 0; }));
    EXPECT_TRUE(running.result->ok());
    EXPECT_EQ(store->protectionMode(), ArchiveProtectionMode::localFile);
    EXPECT_FALSE(QFile::exists(scratch.path() + QStringLiteral("/second")));

    // While a protection change runs: both transfers are refused.
    Outcome<std::monostate> moving;
    store->changeProtection(ArchiveProtectionMode::keychain, record(moving, *store));
    ASSERT_TRUE(store->isChangingProtection());
    Outcome<HistoryTransferMergeReport> refusedImport;
    store->importHistory(exportPath(), kPassword, record(refusedImport, *store));
    Outcome<std::monostate> refusedChange;
    store->changeProtection(ArchiveProtectionMode::localFile, record(refusedChange, *store));
    EXPECT_EQ(transferErrorOf(refusedImport), HistoryTransferError::operationInProgress());
    EXPECT_EQ(transferErrorOf(refusedChange), HistoryTransferError::operationInProgress());
    EXPECT_FALSE(store->isTransferringHistory());
    ASSERT_TRUE(waitUntil([&] { return moving.calls > 0; }));
    EXPECT_TRUE(moving.result->ok());
    EXPECT_EQ(moving.calls, 1);
    EXPECT_EQ(store->protectionMode(), ArchiveProtectionMode::keychain);
}

TEST_F(ClipboardStoreTransferTest, ProtectionChangeMovesTheFilesBothWays)
{
    auto store = makeStore(*this);
    store->ingest(settledClip(QStringLiteral("alpha"), 1000), 0);
    store->ingest(settledClip(QStringLiteral("bravo"), 2000), 0);
    store->flushPersistence();
    const auto before = store->items();

    // The mode in use: success at once, no file touched.
    const auto filesBefore = filesIn(folder);
    Outcome<std::monostate> same;
    store->changeProtection(ArchiveProtectionMode::localFile, record(same, *store));
    ASSERT_EQ(same.calls, 1);
    EXPECT_TRUE(same.result->ok());
    EXPECT_EQ(filesIn(folder), filesBefore);

    struct Case
    {
        ArchiveProtectionMode to;
        std::set<QString> files;
    };
    const std::vector<Case> cases = {
        {ArchiveProtectionMode::keychain, {QStringLiteral("history-keychain.tmbrl")}},
        {ArchiveProtectionMode::localFile,
         {QStringLiteral("history-local.tmbrl"), QStringLiteral("Local Protection/archive.key")}},
    };
    for (const Case& c : cases) {
        const auto outcome = changeProtection(*store, c.to);
        ASSERT_TRUE(outcome.result && outcome.result->ok());
        EXPECT_FALSE(outcome.changingSeen);
        EXPECT_EQ(store->protectionMode(), c.to);
        EXPECT_EQ(store->items(), before);
        EXPECT_EQ(filesIn(folder), c.files);
        EXPECT_EQ(store->archiveDiskBytes(), archive->diskSize(c.to));
        auto reopened = std::make_unique<ClipboardStore>(c.to, true, archive, clock, sleeper);
        EXPECT_EQ(reopened->items(), before);
    }
}

TEST_F(ClipboardStoreTransferTest, FailedProtectionChangeKeepsTheModeHistoryAndFiles)
{
    auto store = makeStore(*this);
    store->ingest(settledClip(QStringLiteral("alpha")), 0);
    store->flushPersistence();
    const auto before = store->items();
    const auto filesBefore = filesIn(folder);

    secrets->setFailure(kLocked);
    const auto outcome = changeProtection(*store, ArchiveProtectionMode::keychain);
    ASSERT_TRUE(outcome.result && !outcome.result->ok());
    EXPECT_TRUE(std::holds_alternative<EncryptedArchiveStoreFailure>(outcome.result->error()));
    EXPECT_FALSE(outcome.changingSeen);
    EXPECT_EQ(store->protectionMode(), ArchiveProtectionMode::localFile);
    EXPECT_EQ(store->items(), before);
    EXPECT_EQ(filesIn(folder), filesBefore);

    // Later changes go to the mode still in use.
    store->ingest(settledClip(QStringLiteral("bravo")), 0);
    store->flushPersistence();
    EXPECT_EQ(titlesOf(makeStore(*this)->items()),
              (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
}

TEST_F(ClipboardStoreTransferTest, ChangesMadeDuringAProtectionChangeReachTheModeThatHoldsTheHistory)
{
    struct Case
    {
        bool migrationFails;
        ArchiveProtectionMode settled;
    };
    for (const Case& c :
         {Case{false, ArchiveProtectionMode::keychain}, Case{true, ArchiveProtectionMode::localFile}}) {
        ArchiveFixture files;
        auto store = makeStore(files);
        const QUuid doomed = store->ingest(settledClip(QStringLiteral("doomed"), 1000), 0);
        const QUuid kept = store->ingest(settledClip(QStringLiteral("kept"), 2000), 0);
        store->flushPersistence();

        // The migration waits behind a save job that blocks the save queue until released.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        sleeper.onPause = [released](size_t) { released.wait(); };
        ASSERT_TRUE(EncryptedHistoryOverlay(files.archive->localOverlayURL).remove().ok());
        ASSERT_TRUE(QDir().mkpath(files.archive->localOverlayURL + QStringLiteral("/inside")));
        store->ingest(settledClip(QStringLiteral("blocker"), 1500), 0);
        Outcome<std::monostate> outcome;
        store->changeProtection(ArchiveProtectionMode::keychain, record(outcome, *store));
        store->ingest(settledClip(QStringLiteral("captured"), 3000), 0);
        store->deleteItem(doomed);
        store->toggleFavorite(kept);
        if (c.migrationFails) {
            files.secrets->setFailure(kLocked);
        }
        QDir(files.archive->localOverlayURL).removeRecursively();
        release.set_value();
        ASSERT_TRUE(waitUntil([&] { return outcome.calls > 0; }));
        sleeper.onPause = nullptr;
        unlockKeyring(*files.secrets, files.keys);
        EXPECT_EQ(outcome.result->ok(), !c.migrationFails);
        EXPECT_EQ(store->protectionMode(), c.settled);
        const std::set<QString> expected{QStringLiteral("kept"), QStringLiteral("captured"),
                                         QStringLiteral("blocker")};
        EXPECT_EQ(titlesOf(store->items()), expected);
        ASSERT_TRUE(store->item(kept).has_value());
        EXPECT_TRUE(store->item(kept)->isFavorite);
        store->flushPersistence();
        store.reset();
        auto reopened =
            std::make_unique<ClipboardStore>(c.settled, true, files.archive, files.clock, sleeper);
        EXPECT_EQ(titlesOf(reopened->items()), expected) << c.migrationFails;
        ASSERT_TRUE(reopened->item(kept).has_value());
        EXPECT_TRUE(reopened->item(kept)->isFavorite);
        if (!c.migrationFails) {
            EXPECT_FALSE(QFile::exists(files.archive->localOverlayURL));
            EXPECT_FALSE(QFile::exists(files.archive->localKeyURL));
        }
    }
}

TEST_F(ClipboardStoreTransferTest, AFlushBeforeTheProtectionChangeCompletesWritesHeldChangesToTheNewMode)
{
    auto store = makeStore(*this);
    store->ingest(settledClip(QStringLiteral("alpha"), 1000), 0);
    store->flushPersistence();

    Outcome<std::monostate> outcome;
    store->changeProtection(ArchiveProtectionMode::keychain, record(outcome, *store));
    store->ingest(settledClip(QStringLiteral("captured"), 2000), 0);
    // Termination: the flush waits for the migration, whose completion never reaches this thread.
    store->flushPersistence();
    EXPECT_EQ(outcome.calls, 0);
    store.reset();

    EXPECT_FALSE(QFile::exists(archive->localOverlayURL));
    auto reopened =
        std::make_unique<ClipboardStore>(ArchiveProtectionMode::keychain, true, archive, clock, sleeper);
    EXPECT_EQ(titlesOf(reopened->items()),
              (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("captured")}));
}

TEST_F(ClipboardStoreTransferTest, ARunOverFilesThatWereNeverOpenedOpensThemFirstOrIsRefused)
{
    // Keychain protection, autostart with the keyring still locked: the history starts empty.
    // Neither a protection change nor an import may then replace or remove the files it never
    // read; once the keyring is open they are read first and keep every clip.
    auto source = makeStore(*this);
    source->ingest(settledClip(QStringLiteral("imported")), 0);
    ASSERT_TRUE(exportFrom(*source, exportPath()).result->ok());

    struct Case
    {
        const char* name;
        std::function<std::optional<HistoryRunError>(ClipboardStore&)> run;
        ArchiveProtectionMode modeAfter;
        std::set<QString> titlesAfter;
    };
    const std::vector<Case> cases = {
        {"protection change",
         [this](ClipboardStore& store) -> std::optional<HistoryRunError> {
             auto outcome = changeProtection(store, ArchiveProtectionMode::localFile);
             return outcome.result->ok() ? std::nullopt : std::optional(outcome.result->error());
         },
         ArchiveProtectionMode::localFile,
         {QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("while locked")}},
        {"import",
         [this](ClipboardStore& store) -> std::optional<HistoryRunError> {
             auto outcome = importInto(store, exportPath());
             return outcome.result->ok() ? std::nullopt : std::optional(outcome.result->error());
         },
         ArchiveProtectionMode::keychain,
         {QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("while locked"),
          QStringLiteral("imported")}},
        // An export of the clips copied since the start alone would pass for the whole history.
        {"export",
         [this](ClipboardStore& store) -> std::optional<HistoryRunError> {
             const QString path = scratch.path() + QStringLiteral("/while-locked.tambrel-history");
             auto outcome = exportFrom(store, path);
             EXPECT_EQ(outcome.calls, 1);
             EXPECT_FALSE(outcome.transferringSeen);
             if (!outcome.result->ok()) {
                 EXPECT_FALSE(QFile::exists(path));
                 return outcome.result->error();
             }
             EXPECT_EQ(outcome.result->value().itemCount, 3);
             // Read back into an empty history, the export holds every clip.
             ArchiveFixture elsewhere;
             auto target = makeStore(elsewhere);
             EXPECT_TRUE(importInto(*target, path).result->ok());
             EXPECT_EQ(titlesOf(target->items()),
                       (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo"),
                                          QStringLiteral("while locked")}));
             return std::nullopt;
         },
         ArchiveProtectionMode::keychain,
         {QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("while locked")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveFixture files;
        ASSERT_NO_FATAL_FAILURE(storeAlphaAndBravo(files, ArchiveProtectionMode::keychain));
        files.secrets->setFailure(kLocked);
        auto store = makeStore(files, ArchiveProtectionMode::keychain);
        EXPECT_FALSE(store->isHistoryOpen());
        EXPECT_EQ(store->lastError(), ArchiveKeyMessages::notOpenMessage(KeychainKeyStoreError{
                      KeychainKeyStoreError::Kind::unexpectedStatus, SecretItemStoreErrorKind::locked, {}}));
        store->ingest(settledClip(QStringLiteral("while locked")), 0);
        const std::set<QString> filesBefore = filesIn(files.folder);
        const QByteArray archiveBefore = readFile(files.archive->keychainArchiveURL);

        const std::optional<HistoryRunError> refused = c.run(*store);
        ASSERT_TRUE(refused.has_value());
        ASSERT_TRUE(std::holds_alternative<HistoryNotOpenError>(*refused));
        EXPECT_TRUE(ClipboardStore::refusalMessage(*refused)->contains(QStringLiteral("keyring is not available")));
        EXPECT_EQ(filesIn(files.folder), filesBefore);
        EXPECT_EQ(readFile(files.archive->keychainArchiveURL), archiveBefore);
        EXPECT_EQ(store->protectionMode(), ArchiveProtectionMode::keychain);
        EXPECT_EQ(titlesOf(store->items()), std::set<QString>{QStringLiteral("while locked")});

        unlockKeyring(*files.secrets, files.keys);
        const std::optional<HistoryRunError> again = c.run(*store);
        EXPECT_FALSE(again.has_value());
        EXPECT_TRUE(store->isHistoryOpen());
        EXPECT_FALSE(store->lastError().has_value());
        EXPECT_EQ(store->protectionMode(), c.modeAfter);
        EXPECT_EQ(titlesOf(store->items()), c.titlesAfter);
        store->flushPersistence();
        store.reset();
        EXPECT_EQ(titlesOf(makeStore(files, c.modeAfter)->items()), c.titlesAfter);
    }
}

TEST_F(ClipboardStoreTransferTest, AnImportFileAboveTheLimitIsRefusedUnread)
{
    auto store = makeStore(*this);
    store->ingest(settledClip(QStringLiteral("alpha")), 0);
    const QString huge = scratch.path() + QStringLiteral("/huge.tambrel-history");
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(ClipboardStore::maximumImportBytes + 1)); // sparse: no disk used
    file.close();
    const auto outcome = importInto(*store, huge);
    ASSERT_TRUE(outcome.result && !outcome.result->ok());
    ASSERT_TRUE(std::holds_alternative<HistoryImportTooLargeError>(outcome.result->error()));
    EXPECT_EQ(ClipboardStore::refusalMessage(outcome.result->error()),
              QStringLiteral("This file is 1025 MB; Harnix imports history archives of up to 1024 MB. "
                             "Nothing was imported."));
    EXPECT_FALSE(outcome.transferringSeen);
    EXPECT_EQ(titlesOf(store->items()), std::set<QString>{QStringLiteral("alpha")});
}

TEST_F(ClipboardStoreTransferTest, ChangesMadeWhileAnImportRunsAreKept)
{
    // An export of many clips, so that the import's merge takes a while beside the main thread.
    ASSERT_NO_FATAL_FAILURE(writeExportOfImportedClips(3000));

    ArchiveFixture other;
    auto target = makeStore(other);
    const QUuid doomed = target->ingest(capturedClip(QStringLiteral("doomed"), 10), 0);
    const QUuid starred = target->ingest(capturedClip(QStringLiteral("starred"), 20), 0);
    Outcome<HistoryTransferMergeReport> outcome;
    target->importHistory(exportPath(), kPassword, record(outcome, *target));
    // Changes keep coming on the main thread while the file is read and merged.
    target->deleteItem(doomed);
    int captured = 0;
    QElapsedTimer spacing;
    spacing.start();
    ASSERT_TRUE(waitUntil([&] {
        if (captured < 150 && spacing.hasExpired(20)) {
            spacing.restart();
            (void)target->ingest(capturedClip(QStringLiteral("captured %1").arg(captured), 5000 + captured),
                                 0);
            if (++captured % 5 == 0) {
                target->toggleFavorite(starred);
            }
        }
        return outcome.calls > 0;
    }));
    ASSERT_TRUE(outcome.result && outcome.result->ok());
    EXPECT_EQ((*outcome.result)->inserted, 3000);
    const bool starredAtTheEnd = (captured / 5) % 2 == 1;

    const auto check = [&](const std::vector<ClipItem>& items) {
        std::set<QString> expected{QStringLiteral("starred")};
        for (int i = 0; i < 3000; ++i) {
            expected.insert(QStringLiteral("imported %1").arg(i));
        }
        for (int i = 0; i < captured; ++i) {
            expected.insert(QStringLiteral("captured %1").arg(i));
        }
        EXPECT_EQ(titlesOf(items), expected);
        const auto star =
            std::find_if(items.begin(), items.end(), [&](const ClipItem& c) { return c.id == starred; });
        ASSERT_NE(star, items.end());
        EXPECT_EQ(star->isFavorite, starredAtTheEnd);
    };
    check(target->items());
    // And so they are on disk.
    target->flushPersistence();
    target.reset();
    check(makeStore(other)->items());
}

TEST_F(ClipboardStoreTransferTest, AQuitGivesUpTheFullSaveOfAnImportAndKeepsTheHistoryAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(writeExportOfImportedClips(200));
    ArchiveFixture other;
    auto target = makeStore(other);
    target->ingest(capturedClip(QStringLiteral("stored"), 10), 0);
    target->flushPersistence();

    // A slow disk holds the next write in its first sync, so that the import's full save waits
    // behind it when the quit comes.
    HeldOverlayWrite disk;
    target->ingest(capturedClip(QStringLiteral("copied before the quit"), 20), 0);
    ASSERT_TRUE(disk.waitUntilHeld());
    Outcome<HistoryTransferMergeReport> outcome;
    target->importHistory(exportPath(), kPassword, record(outcome, *target));
    // The merged history is shown; its whole archive is still to be written.
    ASSERT_TRUE(waitUntil([&] { return target->items().size() == 200 + 2; }));

    target->prepareToQuit();
    disk.release();
    target->flushPersistence();
    target.reset();
    EXPECT_EQ(outcome.calls, 0);
    // Nothing of the import reached the files, which hold the history as it was and the copy.
    EXPECT_EQ(titlesOf(makeStore(other)->items()),
              (std::set<QString>{QStringLiteral("stored"), QStringLiteral("copied before the quit")}));
    EXPECT_FALSE(QFile::exists(other.archive->localArchiveURL));
}

TEST_F(ClipboardStoreTransferTest, AnImportAQuitGaveUpIsSaidOnceAtTheNextStart)
{
    // A quit gives an import up wherever it stands, and the history stays as it was before it: the
    // next start says so, and that the import can be run again. An import whose clips were saved
    // is not given up.
    enum class QuitWhile
    {
        theFileIsRead,     // its clips not shown yet
        itsFullSaveRuns,   // its clips shown
        nothingIsLeftToDo, // saved and told
    };
    struct Case
    {
        const char* name;
        QuitWhile quit;
    };
    ASSERT_NO_FATAL_FAILURE(writeExportOfImportedClips(200));
    for (const Case& c : {Case{"while the file is read", QuitWhile::theFileIsRead},
                          Case{"while its clips are saved", QuitWhile::itsFullSaveRuns},
                          Case{"after it was saved", QuitWhile::nothingIsLeftToDo}}) {
        SCOPED_TRACE(c.name);
        ArchiveFixture other;
        auto target = makeStore(other);
        target->ingest(capturedClip(QStringLiteral("stored"), 10), 0);
        target->flushPersistence();

        // A slow disk holds the next write in its first sync, so that the import's full save waits
        // behind it when the quit comes.
        std::optional<HeldOverlayWrite> disk;
        if (c.quit == QuitWhile::itsFullSaveRuns) {
            disk.emplace();
            target->ingest(capturedClip(QStringLiteral("copied before the quit"), 20), 0);
            ASSERT_TRUE(disk->waitUntilHeld());
        }
        Outcome<HistoryTransferMergeReport> outcome;
        target->importHistory(exportPath(), kPassword, record(outcome, *target));
        std::set<QString> kept{QStringLiteral("stored")};
        switch (c.quit) {
        case QuitWhile::theFileIsRead:
            // Nothing of it can reach the history: that takes the main thread, which quits now.
            break;
        case QuitWhile::itsFullSaveRuns:
            ASSERT_TRUE(waitUntil([&] { return target->items().size() == 200 + 2; }));
            kept.insert(QStringLiteral("copied before the quit"));
            break;
        case QuitWhile::nothingIsLeftToDo:
            ASSERT_TRUE(waitUntil([&] { return outcome.calls > 0; }));
            ASSERT_TRUE(outcome.result && outcome.result->ok());
            for (int i = 0; i < 200; ++i) {
                kept.insert(QStringLiteral("imported %1").arg(i));
            }
            break;
        }
        target->prepareToQuit();
        if (disk) {
            disk->release();
        }
        target->flushPersistence();
        target.reset();
        disk.reset();
        EXPECT_EQ(outcome.calls, c.quit == QuitWhile::nothingIsLeftToDo ? 1 : 0);

        const bool givenUp = c.quit != QuitWhile::nothingIsLeftToDo;
        auto next = makeStore(other);
        EXPECT_EQ(titlesOf(next->items()), kept);
        EXPECT_EQ(next->lastError(),
                  givenUp ? std::optional(ClipboardStore::importGivenUpMessage()) : std::nullopt);
        // Said once: the start after it has nothing to say.
        next.reset();
        EXPECT_FALSE(makeStore(other)->lastError().has_value());
    }
}

TEST_F(ClipboardStoreTransferTest, AnImportOfAPipeOrDeviceIsRefusedAtOnceAndTheStoreStaysFree)
{
    auto store = makeStore(*this);
    store->ingest(settledClip(QStringLiteral("alpha")), 0);
    const QString fifo = scratch.path() + QStringLiteral("/pipe.tambrel-history");
    const QString link = scratch.path() + QStringLiteral("/link.tambrel-history");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, link));
    for (const QString& path : {fifo, link, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        Outcome<HistoryTransferMergeReport> outcome;
        store->importHistory(path, kPassword, record(outcome, *store));
        if (!waitUntil([&] { return outcome.calls > 0; }, 20000)) {
            // The transfer waits for a writer: give it one (and nothing to read) so the test ends.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            ASSERT_TRUE(waitUntil([&] { return outcome.calls > 0; }));
            ::close(writer);
            ADD_FAILURE() << "the import waited on a pipe";
        }
        ASSERT_TRUE(outcome.result && !outcome.result->ok());
        EXPECT_TRUE(std::holds_alternative<HistoryImportNotAFileError>(outcome.result->error()));
        EXPECT_EQ(
            ClipboardStore::refusalMessage(outcome.result->error()),
            QStringLiteral("This is not an ordinary file but a pipe, a socket or a device, so Harnix did "
                           "not read it. Choose an exported history archive; nothing was imported."));
        EXPECT_FALSE(outcome.transferringSeen);
        EXPECT_FALSE(store->isTransferringHistory());
        EXPECT_EQ(titlesOf(store->items()), std::set<QString>{QStringLiteral("alpha")});
    }
    // Free for the next run.
    const auto exported = exportFrom(*store, exportPath());
    EXPECT_TRUE(exported.result && exported.result->ok());
}

TEST_F(ClipboardStoreTransferTest, AHistoryLeftInTheOtherModeByAnInterruptedChangeIsOpenedNotReplaced)
{
    // The process died after the history moved to the keychain mode and before the setting said
    // so: the key-file mode it starts in has no files at all.
    struct Case
    {
        const char* name;
        bool keyringLocked;
    };
    for (const Case& c : {Case{"keyring open", false}, Case{"keyring locked", true}}) {
        SCOPED_TRACE(c.name);
        ArchiveFixture files;
        ASSERT_NO_FATAL_FAILURE(storeAlphaAndBravo(files, ArchiveProtectionMode::keychain));
        ASSERT_TRUE(ProtectionChangeRecord(files.folder).write(ArchiveProtectionMode::keychain).ok());
        if (c.keyringLocked) {
            files.secrets->setFailure(kLocked);
        }
        const QByteArray archiveBefore = readFile(files.archive->keychainArchiveURL);
        auto store = makeStore(files, ArchiveProtectionMode::localFile);
        if (c.keyringLocked) {
            // Nothing is made up: no fresh key, no empty archive, the moved history untouched.
            EXPECT_FALSE(store->isHistoryOpen());
            EXPECT_EQ(filesIn(files.folder),
                      (std::set<QString>{QStringLiteral("history-keychain.tmbrl"),
                                         QStringLiteral("history-protection-change")}));
            EXPECT_EQ(readFile(files.archive->keychainArchiveURL), archiveBefore);
            unlockKeyring(*files.secrets, files.keys);
            bool opened = false;
            store->openHistory([&](auto result) { opened = result.ok(); });
            ASSERT_TRUE(waitUntil([&] { return store->isHistoryOpen(); }));
            EXPECT_TRUE(opened);
        }
        EXPECT_FALSE(store->lastError().has_value());
        EXPECT_EQ(titlesOf(store->items()), (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
        EXPECT_EQ(filesIn(files.folder), (std::set<QString>{QStringLiteral("Local Protection/archive.key"),
                                                            QStringLiteral("history-local.tmbrl"),
                                                            QStringLiteral("history-protection-change")}));
    }
}

TEST_F(ClipboardStoreTransferTest, AHistoryInTheOtherModeWithoutAChangeUnderWayIsNeverMoved)
{
    // No protection change was under way: a setting that names the key file over a history in the
    // keyring (a settings file reset to the defaults) takes nothing out of the keyring.
    ASSERT_NO_FATAL_FAILURE(storeAlphaAndBravo(*this, ArchiveProtectionMode::keychain));
    const QByteArray archiveBefore = readFile(archive->keychainArchiveURL);
    {
        auto store = makeStore(*this, ArchiveProtectionMode::localFile);
        EXPECT_TRUE(store->isHistoryOpen());
        store->flushPersistence();
    }
    EXPECT_EQ(readFile(archive->keychainArchiveURL), archiveBefore);
    EXPECT_FALSE(QFile::exists(archive->localArchiveURL));
    // Still there for a start in the mode that holds it.
    EXPECT_EQ(titlesOf(makeStore(*this, ArchiveProtectionMode::keychain)->items()),
              (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
}

TEST_F(ClipboardStoreTransferTest, ACopyWhileTheMovedHistoryIsLockedAwayDoesNotHideItAtTheNextStart)
{
    // The move to the keychain mode stopped before the setting was written, and the keyring is
    // locked at the next start. A copy then writes the key-file mode's overlay (and its key file):
    // that mode still holds no history of its own, only what came after.
    ASSERT_NO_FATAL_FAILURE(storeAlphaAndBravo(*this, ArchiveProtectionMode::keychain));
    ASSERT_TRUE(ProtectionChangeRecord(folder).write(ArchiveProtectionMode::keychain).ok());
    const QByteArray keyringKey = *archive->key(ArchiveProtectionMode::keychain);
    secrets->setFailure(kLocked);
    {
        auto store = makeStore(*this, ArchiveProtectionMode::localFile);
        EXPECT_FALSE(store->isHistoryOpen());
        store->ingest(capturedClip(QStringLiteral("charlie"), 800000000), 0);
        store->flushPersistence();
    }
    ASSERT_TRUE(QFile::exists(archive->localOverlayURL));
    const std::set<QString> all = {QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie")};
    {
        // Still locked: the moved history is not given up for the copy alone.
        auto store = makeStore(*this, ArchiveProtectionMode::localFile);
        EXPECT_FALSE(store->isHistoryOpen());
        EXPECT_TRUE(QFile::exists(archive->keychainArchiveURL));
    }

    unlockKeyring(*secrets, keys);
    auto store = makeStore(*this, ArchiveProtectionMode::localFile);
    EXPECT_TRUE(store->isHistoryOpen());
    EXPECT_FALSE(store->lastError().has_value());
    EXPECT_EQ(titlesOf(store->items()), all);
    // The recorded change to the keyring is still under way: its key stays.
    EXPECT_EQ(*archive->key(ArchiveProtectionMode::keychain), keyringKey);
    EXPECT_EQ(filesIn(folder), (std::set<QString>{QStringLiteral("Local Protection/archive.key"),
                                                  QStringLiteral("history-local.tmbrl"),
                                                  QStringLiteral("history-protection-change")}));
    store.reset();
    EXPECT_EQ(titlesOf(makeStore(*this, ArchiveProtectionMode::localFile)->items()), all);
}

TEST_F(ClipboardStoreTransferTest, OpeningInTheBackgroundReturnsAtOnceAndShowsTheHistoryWhenTheKeyArrives)
{
    ASSERT_TRUE(archive->save({settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    auto gated = std::make_shared<GatedSecrets>(secrets);
    gated->close();
    ArchiveKeyProvider gatedKeys(gated);
    auto files = std::make_shared<EncryptedArchiveStore>(folder, gatedKeys, clock);

    ClipboardStore store(ClipboardStore::OpenInBackground{}, ArchiveProtectionMode::keychain, files, clock,
                         sleeper);
    // Here while the key read still waits: the caller (the main thread) goes on answering.
    EXPECT_FALSE(store.isHistoryOpen());
    EXPECT_EQ(store.lastError(), ClipboardStore::openingMessage());
    store.ingest(settledClip(QStringLiteral("copied meanwhile")), 0);
    EXPECT_EQ(titlesOf(store.items()), std::set<QString>{QStringLiteral("copied meanwhile")});
    std::optional<bool> finished;
    QObject::connect(&store, &ClipboardStore::openingFinished, [&](bool opened) { finished = opened; });

    gated->open();
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    EXPECT_TRUE(*finished);
    EXPECT_FALSE(store.lastError().has_value());
    const std::set<QString> both = {QStringLiteral("stored"), QStringLiteral("copied meanwhile")};
    EXPECT_EQ(titlesOf(store.items()), both);
    store.flushPersistence();
    EXPECT_EQ(titlesOf(makeStore(*this, ArchiveProtectionMode::keychain)->items()), both);
}

// At a locked start the vault asks the keyring first, and its read waits on the unlock prompt with
// the key's custody held. Making the history's store meanwhile must not wait for that read: the
// main thread goes on answering (the single-instance socket, the panel, a quit) while the prompt
// waits.
TEST_F(ClipboardStoreTransferTest, MakingTheStoreNeverWaitsForAKeyReadThatWaitsOnThePrompt)
{
    ASSERT_TRUE(archive->save({settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    auto gated = std::make_shared<GatedSecrets>(secrets);
    gated->close();
    ArchiveKeyProvider gatedKeys(gated);
    auto files = std::make_shared<EncryptedArchiveStore>(folder, gatedKeys, clock);
    // The vault's read, under way on its own queue when the history's store is made.
    std::thread vaultRead([&] { (void)files->key(ArchiveProtectionMode::keychain); });
    ASSERT_TRUE(waitUntil([&] { return gated->reads() == 1; }));
    // Should the store wait after all, the prompt is answered after a while so the test ends.
    std::mutex answering;
    std::condition_variable made;
    bool storeMade = false;
    std::thread answerLater([&] {
        std::unique_lock lock(answering);
        made.wait_for(lock, 10s, [&] { return storeMade; });
        gated->open();
    });
    std::optional<bool> finished;
    {
        ClipboardStore store(ClipboardStore::OpenInBackground{}, ArchiveProtectionMode::keychain, files, clock,
                             sleeper);
        const bool promptStillUp = !gated->isOpen();
        {
            std::lock_guard lock(answering);
            storeMade = true;
        }
        made.notify_all();
        EXPECT_TRUE(promptStillUp) << "the store was made only once the prompt was answered";
        QObject::connect(&store, &ClipboardStore::openingFinished, [&](bool opened) { finished = opened; });
        answerLater.join();
        vaultRead.join();
        ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
        EXPECT_TRUE(*finished);
        EXPECT_EQ(titlesOf(store.items()), std::set<QString>{QStringLiteral("stored")});
    }
}

TEST_F(ClipboardStoreTransferTest, AnAskToOpenWhileAnAttemptIsUnderWayIsNotLost)
{
    // The keyring is unlocked while an attempt that found it locked is still on its way back; the
    // ask that the unlock brings (or the panel being shown) runs one more attempt after it.
    ASSERT_TRUE(archive->save({settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    secrets->setFailure(kLocked);
    auto held = std::make_shared<GatedSecrets>(secrets, GatedSecrets::Hold::afterAnswer);
    held->close();
    ArchiveKeyProvider heldKeys(held);
    auto files = std::make_shared<EncryptedArchiveStore>(folder, heldKeys, clock);
    ClipboardStore store(ClipboardStore::OpenInBackground{}, ArchiveProtectionMode::keychain, files, clock,
                         sleeper);
    ASSERT_TRUE(waitUntil([&] { return held->reads() == 1; })); // "locked", not yet back
    unlockKeyring(*secrets, heldKeys);
    std::optional<bool> opened;
    store.openHistory([&](const Expected<std::monostate, HistoryRunError>& result) { opened = result.ok(); });
    held->open();
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }));
    EXPECT_TRUE(*opened);
    EXPECT_TRUE(store.isHistoryOpen());
    EXPECT_EQ(titlesOf(store.items()), std::set<QString>{QStringLiteral("stored")});
    EXPECT_FALSE(store.lastError().has_value());
}

TEST_F(ClipboardStoreTransferTest, AHistoryThatCouldNotBeOpenedSaysWhatOpensItAndOpensWhenAskedAgain)
{
    // Nothing is damaged: the key is only out of reach for now. The message says what opens the
    // history and stays while clips come in; an attempt while the key is still out of reach changes
    // nothing; once the key can be read, the next attempt brings the stored clips in beside those
    // copied meanwhile and the message goes.
    struct Case
    {
        const char* name;
        ArchiveProtectionMode mode;
        bool inBackground;
        QString hint; // what the message tells the user
    };
    const std::vector<Case> cases = {
        {"keyring locked", ArchiveProtectionMode::keychain, false, QStringLiteral("when the keyring is unlocked")},
        {"keyring locked, opened in the background", ArchiveProtectionMode::keychain, true,
         QStringLiteral("when the keyring is unlocked")},
        {"key file unreadable", ArchiveProtectionMode::localFile, false, QStringLiteral("key file could not be read")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveFixture files;
        ASSERT_NO_FATAL_FAILURE(storeAlphaAndBravo(files, c.mode));
        const QByteArray keyFile = readFile(files.archive->localKeyURL);
        const auto lockKey = [&] {
            if (c.mode == ArchiveProtectionMode::keychain) {
                files.secrets->setFailure(kLocked);
            } else {
                ASSERT_TRUE(writeFile(files.archive->localKeyURL, QByteArray(7, 'x')));
                // Found so at a start: a key file spoilt while its key is in use is put back.
                files.archive =
                    std::make_shared<EncryptedArchiveStore>(files.folder, files.keys, files.clock);
            }
        };
        const auto unlockKey = [&] {
            if (c.mode == ArchiveProtectionMode::keychain) {
                unlockKeyring(*files.secrets, files.keys);
            } else {
                ASSERT_TRUE(writeFile(files.archive->localKeyURL, keyFile));
            }
        };
        ASSERT_NO_FATAL_FAILURE(lockKey());
        const std::set<QString> filesBefore = filesIn(files.folder);
        std::vector<bool> openings;
        std::unique_ptr<ClipboardStore> store;
        if (c.inBackground) {
            store = std::make_unique<ClipboardStore>(ClipboardStore::OpenInBackground{}, c.mode, files.archive,
                                                     files.clock, sleeper);
            QObject::connect(store.get(), &ClipboardStore::openingFinished,
                             [&](bool opened) { openings.push_back(opened); });
            ASSERT_TRUE(waitUntil([&] { return !openings.empty(); }));
        } else {
            store = makeStore(files, c.mode);
            QObject::connect(store.get(), &ClipboardStore::openingFinished,
                             [&](bool opened) { openings.push_back(opened); });
        }
        ASSERT_FALSE(store->isHistoryOpen());
        const std::optional<QString> closed = store->lastError();
        ASSERT_TRUE(closed.has_value());
        EXPECT_TRUE(closed->contains(c.hint)) << closed->toStdString();
        EXPECT_FALSE(closed->contains(QStringLiteral("unreadable"))) << closed->toStdString();
        EXPECT_NE(closed, ClipboardStore::unreadableArchiveMessage());

        // Shown and followed by clips, it stays.
        store->lastErrorShown();
        store->ingest(settledClip(QStringLiteral("copied meanwhile")), 0);
        store->ingest(settledClip(QStringLiteral("copied later")), 0);
        EXPECT_EQ(store->lastError(), closed);

        // Asked again while the key is still out of reach: still closed, nothing touched.
        const size_t before = openings.size();
        store->openHistory({});
        ASSERT_TRUE(waitUntil([&] { return openings.size() > before; }));
        EXPECT_FALSE(openings.back());
        EXPECT_FALSE(store->isHistoryOpen());
        EXPECT_EQ(store->lastError(), closed);
        EXPECT_EQ(filesIn(files.folder), filesBefore);

        ASSERT_NO_FATAL_FAILURE(unlockKey());
        store->openHistory({});
        ASSERT_TRUE(waitUntil([&] { return store->isHistoryOpen(); }));
        EXPECT_TRUE(openings.back());
        EXPECT_FALSE(store->lastError().has_value());
        const std::set<QString> all = {QStringLiteral("alpha"), QStringLiteral("bravo"),
                                       QStringLiteral("copied meanwhile"), QStringLiteral("copied later")};
        EXPECT_EQ(titlesOf(store->items()), all);
        store->flushPersistence();
        store.reset();
        EXPECT_EQ(titlesOf(makeStore(files, c.mode)->items()), all);
    }
}

TEST_F(ClipboardStoreTransferTest, ClearingAHistoryThatIsNotOpenOpensItFirstOrIsRefused)
{
    // Cleared in memory only, the stored clips would come back when the files open.
    ClipItem kept = settledClip(QStringLiteral("stored favourite"));
    kept.isFavorite = true;
    ASSERT_TRUE(archive->save({kept, settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    secrets->setFailure(kLocked);
    auto store = makeStore(*this, ArchiveProtectionMode::keychain);
    ASSERT_FALSE(store->isHistoryOpen());
    store->ingest(settledClip(QStringLiteral("copied meanwhile")), 0);
    const std::set<QString> filesBefore = filesIn(folder);
    const QByteArray archiveBefore = readFile(archive->keychainArchiveURL);

    Outcome<std::monostate> refused;
    store->clear(true, record(refused, *store));
    ASSERT_TRUE(waitUntil([&] { return refused.calls > 0; }));
    ASSERT_FALSE(refused.result->ok());
    ASSERT_TRUE(std::holds_alternative<HistoryNotOpenError>(refused.result->error()));
    EXPECT_TRUE(ClipboardStore::refusalMessage(refused.result->error())->contains(QStringLiteral("Nothing was changed")));
    EXPECT_EQ(titlesOf(store->items()), std::set<QString>{QStringLiteral("copied meanwhile")});
    EXPECT_EQ(filesIn(folder), filesBefore);
    EXPECT_EQ(readFile(archive->keychainArchiveURL), archiveBefore);

    unlockKeyring(*secrets, keys);
    Outcome<std::monostate> cleared;
    store->clear(true, record(cleared, *store));
    ASSERT_TRUE(waitUntil([&] { return cleared.calls > 0; }));
    EXPECT_TRUE(cleared.result->ok());
    EXPECT_TRUE(store->isHistoryOpen());
    EXPECT_EQ(titlesOf(store->items()), std::set<QString>{QStringLiteral("stored favourite")});
    store->flushPersistence();
    store.reset();
    EXPECT_EQ(titlesOf(makeStore(*this, ArchiveProtectionMode::keychain)->items()),
              std::set<QString>{QStringLiteral("stored favourite")});
}

TEST_F(ClipboardStoreTransferTest, ADamagedArchiveOpenedInTheBackgroundIsKeptAndNamedInTheMessage)
{
    ASSERT_TRUE(archive->save({settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::localFile).ok());
    const QByteArray damaged = QByteArray("not a sealed archive").repeated(8);
    ASSERT_TRUE(writeFile(archive->localArchiveURL, damaged));
    const QString kept = folder + QStringLiteral("/history-corrupt-2025-03-01T08-15-30Z.tmbrl");

    ClipboardStore store(ClipboardStore::OpenInBackground{}, ArchiveProtectionMode::localFile, archive, clock,
                         sleeper);
    std::optional<bool> finished;
    QObject::connect(&store, &ClipboardStore::openingFinished, [&](bool opened) { finished = opened; });
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    // Nothing else held clips: the history starts afresh at once.
    EXPECT_TRUE(*finished);
    EXPECT_EQ(store.lastError(), ClipboardStore::unreadableArchiveMessage({kept}));
    EXPECT_TRUE(store.lastError()->contains(QStringLiteral("history-corrupt-"))) << store.lastError()->toStdString();
    EXPECT_EQ(readFile(kept), damaged);
    EXPECT_FALSE(QFile::exists(archive->localArchiveURL));

    // Opened again (the panel is shown), the message naming the kept file stays until it has been
    // shown.
    store.openHistory({});
    ASSERT_TRUE(waitUntil([&] { return store.isHistoryOpen(); }));
    EXPECT_EQ(store.lastError(), ClipboardStore::unreadableArchiveMessage({kept}));
    store.lastErrorShown();
    store.ingest(settledClip(QStringLiteral("new")), 0);
    EXPECT_FALSE(store.lastError().has_value());
}

TEST_F(ClipboardStoreTransferTest, FilesSetAsideAreNamedWhicheverAttemptEndsTheOpening)
{
    // The first attempt waits for the keyring while the panel asks to open the history again; the
    // first attempt sets the damaged archive aside, the second opens what is left. The message
    // naming the kept file is the one the line keeps, also after the shell's own message. (A
    // change row beside the archive opens under the key: the archive is damaged, not sealed
    // under another key.)
    ASSERT_TRUE(archive->save({settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    ASSERT_TRUE(
        archive->apply({settledClip(QStringLiteral("changed"))}, {}, ArchiveProtectionMode::keychain).ok());
    const QByteArray damaged = QByteArray("not a sealed archive").repeated(8);
    ASSERT_TRUE(writeFile(archive->keychainArchiveURL, damaged));
    const QString kept = folder + QStringLiteral("/history-corrupt-2025-03-01T08-15-30Z.tmbrl");
    auto gated = std::make_shared<GatedSecrets>(secrets);
    gated->close();
    ArchiveKeyProvider gatedKeys(gated);
    auto files = std::make_shared<EncryptedArchiveStore>(folder, gatedKeys, clock);
    ClipboardStore store(ClipboardStore::OpenInBackground{}, ArchiveProtectionMode::keychain, files, clock,
                         sleeper);
    ASSERT_TRUE(waitUntil([&] { return gated->reads() == 1; }));
    std::optional<bool> opened;
    store.openHistory([&](const Expected<std::monostate, HistoryRunError>& result) { opened = result.ok(); });
    gated->open();
    ASSERT_TRUE(waitUntil([&] { return opened.has_value(); }));
    EXPECT_TRUE(*opened);
    EXPECT_EQ(readFile(kept), damaged);
    // The change row opened: the rest of the history is shown, and the message says so.
    EXPECT_EQ(titlesOf(store.items()), std::set<QString>{QStringLiteral("changed")});
    const QString message = ClipboardStore::partlyReadMessage({kept}, 0);
    EXPECT_EQ(store.lastError(), message);
    EXPECT_EQ(store.unreadableFilesMessage(), message);

    // The shell's own message takes the line for a while; when it goes, the line names the kept
    // file again, and the settings still do meanwhile.
    store.setLastError(QStringLiteral("The shortcut could not be registered."));
    EXPECT_EQ(store.unreadableFilesMessage(), message);
    store.setLastError(std::nullopt);
    EXPECT_EQ(store.lastError(), message);

    // A clip before the user has seen it leaves it; seen (here in the settings), the next clip
    // takes it away everywhere.
    store.ingest(settledClip(QStringLiteral("first")), 0);
    EXPECT_EQ(store.lastError(), message);
    int lineChanges = 0;
    QObject::connect(&store, &ClipboardStore::lastErrorChanged, [&] { ++lineChanges; });
    store.unreadableFilesMessageShown();
    store.ingest(settledClip(QStringLiteral("second")), 0);
    EXPECT_FALSE(store.lastError().has_value());
    EXPECT_FALSE(store.unreadableFilesMessage().has_value());
    EXPECT_EQ(lineChanges, 1);
}

TEST_F(ClipboardStoreTransferTest, ABackgroundStartOverDamagedFilesShowsWhatOpensAndAddsOnlyToAnOverlayItRead)
{
    // A start at login (the history opened in the background, the panel never shown) over damaged
    // files: what still opens is shown in that run, the message says what was set aside, and the
    // clips copied in that run are in the next start's history.
    using Mode = ArchiveProtectionMode;
    const QString archiveCopy = QStringLiteral("history-corrupt-2025-03-01T08-15-30Z.tmbrl");
    const QString overlayCopy = QStringLiteral("history-local-delta-corrupt-2025-03-01T08-15-30Z.sqlite3");
    const ClipItem damagedRow = settledClip(QStringLiteral("damaged row"));
    struct Case
    {
        const char* name;
        bool damageArchive;
        enum { badRow, notADatabase, truncated } overlay;
        std::set<QString> shown; // what the run that finds the damage shows
        QStringList kept;
        int64_t unreadable;
        bool fresh; // nothing could be read: a fresh history
        bool vault = false; // a vault beside them opens under the key, as a first quit leaves it
    };
    const std::vector<Case> cases = {
        {"archive damaged, one overlay row damaged", true, Case::badRow,
         {QStringLiteral("changed 0"), QStringLiteral("changed 1")}, {archiveCopy, overlayCopy}, 1, false},
        // Only the vault tells the key is right: the archive and the overlay are damage.
        {"archive damaged, overlay no database", true, Case::notADatabase, {}, {archiveCopy, overlayCopy}, 0,
         true, true},
        {"overlay alone truncated", false, Case::truncated, {QStringLiteral("alpha"), QStringLiteral("bravo")},
         {overlayCopy}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveFixture files;
        storeAlphaAndBravo(files, Mode::localFile);
        std::vector<ClipItem> changes = {settledClip(QStringLiteral("changed 0")),
                                         settledClip(QStringLiteral("changed 1")), damagedRow};
        if (c.overlay == Case::truncated) {
            // Large enough to span many pages of the database.
            for (int i = 0; i < 40; ++i) {
                changes.push_back(settledClip(QStringLiteral("large %1 ").arg(i).repeated(400)));
            }
        }
        ASSERT_TRUE(files.archive->apply(changes, {}, Mode::localFile).ok());
        const QString overlay = files.archive->localOverlayURL;
        switch (c.overlay) {
        case Case::badRow:
            ASSERT_TRUE(damageOverlayRow(overlay, damagedRow.id));
            break;
        case Case::notADatabase:
            ASSERT_TRUE(writeFile(overlay, QByteArray(8192, 'z')));
            break;
        case Case::truncated:
            ASSERT_GT(QFileInfo(overlay).size(), 65536);
            ASSERT_TRUE(QFile::resize(overlay, QFileInfo(overlay).size() / 3));
            break;
        }
        if (c.damageArchive) {
            ASSERT_TRUE(writeFile(files.archive->localArchiveURL, QByteArray("not a sealed archive").repeated(8)));
        }
        if (c.vault) {
            auto key = files.archive->key(Mode::localFile);
            ASSERT_TRUE(key.ok());
            auto vault = PasswordVaultCipher::seal(PasswordVaultArchive{}, *key);
            ASSERT_TRUE(vault.ok());
            ASSERT_TRUE(writeFile(files.folder + QStringLiteral("/passwords-local.tmbrl"), *vault));
        }
        {
            auto start = std::make_shared<EncryptedArchiveStore>(files.folder, files.keys, files.clock);
            ClipboardStore store(ClipboardStore::OpenInBackground{}, Mode::localFile, start, files.clock, sleeper);
            std::optional<bool> finished;
            QObject::connect(&store, &ClipboardStore::openingFinished, [&](bool opened) { finished = opened; });
            ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
            EXPECT_TRUE(*finished);
            EXPECT_EQ(titlesOf(store.items()), c.shown);
            QStringList kept;
            for (const QString& name : c.kept) {
                kept << files.folder + u'/' + name;
            }
            EXPECT_EQ(store.lastError(), c.fresh ? ClipboardStore::unreadableArchiveMessage(kept)
                                                 : ClipboardStore::partlyReadMessage(kept, c.unreadable));
            for (const QString& path : kept) {
                EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
            }
            store.ingest(settledClip(QStringLiteral("copied in that run")), 0);
            store.flushPersistence();
        }
        auto next = std::make_shared<EncryptedArchiveStore>(files.folder, files.keys, files.clock);
        ClipboardStore again(Mode::localFile, true, next, files.clock, sleeper);
        std::set<QString> expected = c.shown;
        expected.insert(QStringLiteral("copied in that run"));
        EXPECT_EQ(titlesOf(again.items()), expected);
        EXPECT_FALSE(again.lastError().has_value()) << again.lastError()->toStdString();
    }
}
