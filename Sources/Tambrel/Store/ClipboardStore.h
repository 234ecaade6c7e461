#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Foundation/Clock.h"
#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"
#include "Foundation/SerialQueue.h"
#include "Foundation/Sleeper.h"
#include "History/ClipItem.h"
#include "History/HistoryEngine.h"
#include "Shell/QuitRetryBudget.h"
#include "Store/EncryptedArchiveStore.h"
#include "Store/HistoryChange.h"
#include "Store/HistoryLine.h"
#include "Transfer/HistoryTransferCodec.h"
#include "Transfer/HistoryTransferError.h"
#include "Transfer/HistoryTransferMerger.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tambrel {

// The result of a history export.
struct ClipboardHistoryExportReport
{
    int64_t itemCount = 0; // clips written
    int64_t fileBytes = 0; // size of the written file

    bool operator==(const ClipboardHistoryExportReport&) const = default;
};

// An import or protection change refused because the history's files could not be opened (a
// locked keyring, an unreadable key file, a busy database): nothing was written or removed.
struct HistoryNotOpenError
{
    ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    EncryptedArchiveStoreFailure cause;
};

// An import chosen file larger than the import accepts; it was not read.
struct HistoryImportTooLargeError
{
    int64_t fileBytes = 0;
};

// An import chosen file that is no ordinary file (a pipe, a socket, a device, also through a
// link): it was neither opened nor waited on.
struct HistoryImportNotAFileError
{
};

// Why an export, import or protection change failed: the codec's own error (wrong password,
// damaged file, a run already busy, ...), the cipher refusing to seal, a failure reading or
// writing the transfer file, a failure of the history's own files and keys, the history's files
// not open, or an import file too large or no ordinary file. Never holds a password or key.
using HistoryRunError = std::variant<HistoryTransferError, HistoryTransferCipherFailure, FileSystemError,
                                     EncryptedArchiveStoreFailure, HistoryNotOpenError,
                                     HistoryImportTooLargeError, HistoryImportNotAFileError>;

// The one object that changes the clip history. It keeps the history in a HistoryEngine,
// publishes each change (what came in, moved or left) and a few status values to the windows at
// once, and writes every
// change later on its serial save queue as sealed rows of the current mode's change overlay, with
// three attempts; changes whose writes failed wait in memory and go out with the next write. Changes
// made while a write runs go out together in the next one, so a slow disk delays a change by at
// most the write under way and its own.
//
// Threads: every public member is called on the main thread, and signals are emitted there.
// The save queue alone touches the deferred changes and writes the file set; its results come
// back to the main thread as queued calls to this object.
// Lifetime: made once by the shell at launch, lives until the process ends. The destructor runs
// the save jobs still queued before the object goes. The clock and the sleeper must outlive it.
class ClipboardStore : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* saveQueueLabel = "com.pelgrove.Tambrel.save";
    static constexpr const char* transferQueueLabel = "com.pelgrove.Tambrel.history-transfer";
    // Names the export's file while it is written, beside the destination:
    // "<name>.unfinished-Harnix-export-<random>".
    static constexpr const char* exportTemporaryLabel = "unfinished-Harnix-export";
    // The largest history export an import reads (1 GiB); a larger file is refused unread.
    static constexpr int64_t maximumImportBytes = int64_t{1} << 30;
    // Shown in lastError when an opening of the history set unreadable files aside, naming where
    // they were kept.
    static QString unreadableArchiveMessage(const QStringList& keptAs = {});
    // Shown instead when an opening left out what it could not read and opened the rest: how many
    // clips were left out (rows that did not open) and where the damaged files or their copies were
    // kept.
    static QString partlyReadMessage(const QStringList& keptAs, int64_t unreadableClips);
    // Shown in lastError when a write of the history failed after its retries; the changes wait in
    // memory for the next write, whose success clears it.
    static QString saveFailedMessage();
    // Shown at the start after a quit that could neither write nor keep `count` changed clips.
    static QString lostAtQuitMessage(int64_t count);
    // Said as the process ends when `count` changed clips could be neither written nor kept.
    static QString lostAtThisQuitMessage(int64_t count);
    // Shown at the start after a quit that gave up an import before its clips were saved.
    static QString importGivenUpMessage();
    // Written by a quit that gives up an import (its clips shown but not saved yet, or the file
    // still being read): "history-import-given-up" in the data folder, empty, so that a disk with
    // no byte free still takes it. Said and removed by the next start whose history opens.
    QString importGivenUpRecordURL() const;
    // Shown in lastError while the history is being opened in the background at start-up.
    static QString openingMessage();
    // The sentence for the user of a refused or failed run that says why, or none for errors the
    // callers word themselves.
    static std::optional<QString> refusalMessage(const HistoryRunError& error);

    // With persistence on, loads the mode's history synchronously from `archive`.
    ClipboardStore(ArchiveProtectionMode protectionMode, bool persistenceEnabled,
                   std::shared_ptr<EncryptedArchiveStore> archive, const Clock& clock = SystemClock::shared(),
                   const Sleeper& sleeper = ThreadSleeper::shared(), QObject* parent = nullptr);
    // Persistence on, the history opened on the save queue: the key read (which may wait for a
    // keyring prompt) never blocks the caller. Until openingFinished, the list holds only what is
    // captured meanwhile; when the files open, their clips join it.
    struct OpenInBackground
    {
    };
    ClipboardStore(OpenInBackground, ArchiveProtectionMode protectionMode,
                   std::shared_ptr<EncryptedArchiveStore> archive, const Clock& clock = SystemClock::shared(),
                   const Sleeper& sleeper = ThreadSleeper::shared(), QObject* parent = nullptr);
    ~ClipboardStore() override;

    // A copy of the history in history order, equal to the engine's clips; made when first asked
    // for after a change, so a change costs no copy of a large history. Followers of every change
    // read engine().items() and the change instead.
    const std::vector<ClipItem>& items() const;
    // The application's one-line status message; this store sets it while the history is being
    // opened or cannot be opened, when unreadable files were set aside and while its changes could
    // not be written. The shell also shows its own failures here.
    const std::optional<QString>& lastError() const { return m_lastError; }
    void setLastError(std::optional<QString> message);
    // Puts `message` on the line to be said once: it stays (and the line returns to it whenever
    // another message is cleared) until it has been seen and a clip has come in since. Said beside
    // any such message still waiting, never in its place: what the start found, files set aside,
    // clips a quit lost, a key put back.
    void sayOnce(const QString& message);
    // The history panel has shown the message line. The start-up message of an unreadable history
    // then goes with the next clip that comes in; other messages stay until their owner clears
    // them.
    void lastErrorShown();
    // The messages said once (sayOnce), among them the one naming the unreadable files an opening
    // of the history set aside, whichever attempt ended the opening, until the user has seen them
    // (in the panel's line or the History settings) and a clip has come in since.
    const std::optional<QString>& unreadableFilesMessage() const { return m_loadMessage; }
    // The History settings have shown unreadableFilesMessage.
    void unreadableFilesMessageShown();
    bool isChangingProtection() const { return m_isChangingProtection; }
    bool isTransferringHistory() const { return m_isTransferringHistory; }
    // Bytes on disk of the current mode's archive and overlay; 0 without persistence.
    int64_t archiveDiskBytes() const { return m_archiveDiskBytes; }

    // Whether the history's files have been read (always, without persistence). Until they are,
    // nothing that replaces or removes them runs: an import or protection change opens them first
    // and is refused, with HistoryNotOpenError, when they still cannot be read.
    bool isHistoryOpen() const { return m_historyOpen; }
    using OpenCompletion = std::function<void(Expected<std::monostate, HistoryRunError>)>;
    // Opens the files on the save queue when they are not open yet (asking for the key again) and
    // merges their clips with those captured meanwhile; the completion is called on the main
    // thread, at once when the history is already open. Also called without a completion whenever
    // the keyring may have been unlocked or the panel is shown.
    void openHistory(OpenCompletion completion);
    // Whether the files are not open because the keyring did not give their key (it is locked, its
    // unlock prompt was cancelled, it did not answer). The keyring is not asked again on its own
    // after a refusal: see unlockHistory.
    bool isWaitingForKeyring() const;
    // The user asks to unlock: the keyring is asked for the key again (its unlock prompt may show)
    // and the files are opened. Nothing when they are open.
    void unlockHistory();
    // The keyring may have been unlocked (by Harnix's prompt, another program or the keyring
    // itself): files not open yet are opened, and changes kept aside for the keyring (the mode's
    // unsaved file) are written into the history, which ends the line that waits for it.
    void keyringMayHaveUnlocked();

    HistoryEngine& engine() { return m_engine; }
    const EncryptedArchiveStore& archive() const { return *m_archive; }
    ArchiveProtectionMode protectionMode() const { return m_protectionMode; }
    bool persistenceEnabled() const { return m_persistenceEnabled; }

    // Takes in a captured clip; returns the id of the stored clip (the existing one for content
    // already stored). Clips pruned by the limit are written as deletions in the same write.
    QUuid ingest(ClipItem clip, int64_t limit);
    std::optional<ClipItem> item(const QUuid& id) const;
    void markUsed(const ClipItem& clip);
    void toggleFavorite(const QUuid& id);
    void deleteItem(const QUuid& id);
    // Deletes every given id, present or not; nothing at all for an empty set.
    void deleteItems(const QSet<QUuid>& ids);
    // Clears the history, favourites too unless kept. What stays is written as the whole archive
    // and the overlay is dropped, so the cleared clips leave the disk and the storage figures show
    // what is left. Files not open yet are opened first, so that
    // their clips are cleared as well instead of coming back; when they cannot be opened nothing
    // is cleared and the completion gets HistoryNotOpenError. The completion is called on the
    // main thread, at once when the history is open.
    void clear(bool keepingFavorites, OpenCompletion completion = {});
    void applyRetention(int64_t days);
    // The limit the history is kept within (0 or less: none). Applied at once as ingesting applies
    // it (favourites stay, the least recently used others go, written as deletions), and again when
    // an import ends, whose report then counts the clips it did not keep, so that what is shown is
    // what is kept. Captures prune with the limit they are given.
    void setHistoryLimit(int64_t limit);
    int64_t historyLimit() const { return m_historyLimit; }

    // The last synchronous write at termination: waits for every queued save job, then writes
    // what still waits in memory, with three attempts. What the overlay still does not take is
    // kept sealed in the mode's unsaved file beside it, read back at the next start; when that
    // cannot be written either, their number is recorded for the next start's message (when even
    // that fails, only standard error says it). An import that a quit gave up before its clips
    // were saved is recorded for the next start's message too. Returns the number of changed clips
    // neither written nor kept.
    int64_t flushPersistence();
    // Called at quit before the last flush: from then on a write that could not get the keyring's
    // key is not retried, and later writes do not ask for it again (each read may wait for the
    // keyring's password prompt until its time-out). An import under way is given up (at its
    // next clip, its completion never called), so it does not hold up the end. Retries from
    // then on pause only as long as they still end by `retryDeadline` (a pause under way ends
    // early), so that a disk that takes nothing does not hold up the end either.
    void prepareToQuit(QuitRetryBudget::TimePoint retryDeadline = std::chrono::steady_clock::now() +
                                                                  QuitRetryBudget::retryTimeAtQuit);
    // At quit, after the last flush: when the key of the history's mode exists only in memory,
    // tries once more to put it back; when it still cannot be, says on standard error that it is
    // lost with this quit and returns that sentence (keyLostAtQuitMessage) for the quit's notice.
    std::optional<QString> keyLostAtQuit();
    // Returns once every job queued so far on the save queue has run: the opening of the files
    // and the writes (an opening's result then waits as a queued call on the main thread). For
    // tests and measurements.
    void waitForSaveQueue();

    // Publishes the change of the engine's clips and queues its write. Ids of upserts no longer in
    // the history are skipped. Clips named in neither set must have kept their content and order.
    // `replaced`: the whole list changed for the windows (the files opened late).
    void publishAndPersist(const QSet<QUuid>& upsertIDs, const QSet<QUuid>& deleting, bool replaced = false);
    // Publishes the engine's clips as a new whole, after the engine was replaced; writes nothing.
    void publishReplaced();
    // Hands one change to the save queue; the caller does not wait.
    void persist(std::vector<ClipItem> upserts, QSet<QUuid> deleting, ArchiveProtectionMode mode);

    using ExportCompletion = std::function<void(Expected<ClipboardHistoryExportReport, HistoryRunError>)>;
    using ImportCompletion = std::function<void(Expected<HistoryTransferMergeReport, HistoryRunError>)>;
    using ProtectionCompletion = std::function<void(Expected<std::monostate, HistoryRunError>)>;

    // The long runs below each call their completion exactly once, on the main thread, after
    // their busy flag has been reset, as long as the store exists. The password is used on the
    // transfer queue and this store's copy of it is wiped afterwards.
    //
    // Writes the current history to `path` as a password-protected export: atomically, mode
    // 0600, so a failed write leaves whatever was at the path. Refused with operationInProgress
    // (completion called before returning) while a transfer or protection change runs. Files not
    // open yet are opened first, so that the export holds their clips too; when they cannot be
    // opened nothing is written and the completion gets HistoryNotOpenError.
    void exportHistory(const QString& path, QString password, std::optional<QString> sourceAppVersion,
                       ExportCompletion completion);
    // Opens the export at `path` and merges its clips into the history, pruned to the history's
    // limit, which is then saved in full. Refused like exportHistory while busy. A failed save keeps the merged history in
    // memory and the files as they were.
    void importHistory(const QString& path, QString password, ImportCompletion completion);
    // Merges decoded clips into the history on the transfer queue, then, back on the main thread,
    // shows the merged history and saves it in full on the save queue; internal step of
    // importHistory, called with isTransferringHistory set. Clips changed or deleted while the
    // merge ran keep those changes.
    void commitImportedHistory(std::vector<ClipItem> imported, ImportCompletion completion);
    // Moves the history's files to the other protection mode on the save queue. Success at once
    // for the current mode; refused with operationInProgress while a run is busy. Changes made
    // while it runs are kept and written to whichever mode holds the history afterwards.
    void changeProtection(ArchiveProtectionMode to, ProtectionCompletion completion);

    // The export's key-derivation rounds (the default unless a test lowers them to the codec's
    // minimum to stay fast).
    void setTransferRounds(int64_t rounds) { m_transferCodec = HistoryTransferCodec(rounds); }

signals:
    // An opening of the history's files ended: opened (their clips are now in items) or not.
    void openingFinished(bool opened);
    void itemsChanged(const tambrel::HistoryChange& change);
    void lastErrorChanged();
    void archiveDiskBytesChanged();
    void isChangingProtectionChanged();
    void isTransferringHistoryChanged();

private:
    ClipboardStore(ArchiveProtectionMode protectionMode, bool persistenceEnabled, bool openNow,
                   std::shared_ptr<EncryptedArchiveStore> archive, const Clock& clock, const Sleeper& sleeper,
                   QObject* parent);
    // Reads the mode's files (finishing a protection change that stopped before its setting was
    // written); any thread, in the save queue's order.
    // `keptAs` receives the names unreadable files were kept under, `unreadableRows` the number of
    // clips left out.
    static Expected<BrelArchive, EncryptedArchiveStoreFailure> readFiles(const EncryptedArchiveStore& archive,
                                                                        ArchiveProtectionMode mode,
                                                                        QStringList* keptAs,
                                                                        int64_t* unreadableRows);
    // The clips of the files, upgraded and in history order, and, when an upgrade changed any, the
    // upgraded clips to write back.
    struct OpenedHistory
    {
        HistoryEngine engine;
        std::vector<ClipItem> upgraded;
    };
    using Opening = Expected<std::shared_ptr<OpenedHistory>, EncryptedArchiveStoreFailure>;
    // Any thread: turns what readFiles gave into the history, so that sorting and upgrading a large
    // history happens beside the main thread when the files open in the background.
    static Opening prepareOpening(Expected<BrelArchive, EncryptedArchiveStoreFailure> loaded);
    // Main thread: takes in what prepareOpening gave.
    void adoptOpening(Opening opened, const QStringList& keptAs, int64_t unreadableRows);
    // Main thread: what the archive store reported about a removed key.
    void takeKeyNotice(ArchiveProtectionMode mode, EncryptedArchiveStore::KeyNotice notice,
                       const QString& kept);
    // Where the mode's key is kept: the key file's path, or the keyring item's service.
    QString keyLocation(ArchiveProtectionMode mode) const;
    // Main thread: the words of a line of this store's own: the one place they are made.
    QString lineText(const HistoryLine& line) const;
    // Main thread: puts a line of this store's own on the message line; none leaves the line to
    // the messages said once, while they wait.
    void showLine(std::optional<HistoryLine> line);
    bool lineShows(HistoryLine::Cause cause) const { return m_line && m_line->cause == cause; }
    void publishLine(std::optional<QString> text);
    // Main thread: the line while a write failed after its retries (beside the message of a key
    // that could not be put back), and its end once a write succeeds.
    void sayWriteFailed();
    void sayWriteSucceeded();
    // Main thread: the line while changes wait for the keyring in the unsaved file.
    void sayWaitingForKeyring(const KeychainKeyStoreError& error);
    void startOpening();
    // Queues a write of what waits beside the history (the unsaved file, changes deferred after
    // failed writes), when anything does; it clears the line that waits for the keyring.
    void writeKeptChanges();
    // Puts the message naming files set aside and clips left out on the line; false when there
    // were none. `restOpened`: the history opened with what could be read.
    bool announceFilesSetAside(bool restOpened);
    // The export's encoding and writing on the transfer queue, over the opened history.
    void writeExport(const QString& path, QString password, std::optional<QString> sourceAppVersion,
                     ExportCompletion completion);
    void publishItems(HistoryChange change);
    void setArchiveDiskBytes(int64_t bytes);
    void setTransferringHistory(bool busy);
    void setChangingProtection(bool busy);
    // Whether an export, import or protection change runs.
    bool isBusy() const { return m_isTransferringHistory || m_isChangingProtection; }
    // Takes the changes held back during a protection change: the ids of held upserts still in
    // the history, and the held deletions together with held upserts no longer in it.
    std::pair<QSet<QUuid>, QSet<QUuid>> takeHeldChanges();
    // Replaces the history by the migrated clips with the held changes applied, and writes those
    // changes in the current mode.
    void adoptMigratedHistory(std::vector<ClipItem> migrated);
    // What an import's merge made on the transfer queue.
    struct MergedHistory
    {
        HistoryEngine engine;
        std::vector<ClipItem> items; // the engine's clips, for the full save
        HistoryTransferMergeReport report;
    };
    // Main thread: replaces the history by the merged one with the changes made meanwhile, then
    // saves it in full (the rest of commitImportedHistory).
    void adoptMergedHistory(MergedHistory merged, ImportCompletion completion);
    QSet<QUuid> currentIds() const;
    // Writes the history as it is now as the whole archive on the save queue, dropping the
    // overlay; when that fails, `removed` is written as deletions instead.
    void rewriteArchive(const QSet<QUuid>& removed);
    // On the save queue: writes the pending changes with three attempts; false when all failed.
    bool writeWithRetries(const QHash<QUuid, ClipItem>& upserts, const QSet<QUuid>& deletions,
                          ArchiveProtectionMode mode);
    // On the save queue, after the keyring did not give the key of a write (`error`; none at quit
    // once it did not): keeps the changes sealed under the key in use in the mode's unsaved file.
    // False when there is no key in use to seal them under, or the file did not take them.
    bool keepForKeyring(const std::vector<ClipItem>& rows, const QSet<QUuid>& deletions,
                        ArchiveProtectionMode mode, const std::optional<KeychainKeyStoreError>& error);
    // Changes handed to the save queue that no save job has taken yet. The save job queued last
    // takes every change made until it starts, so that what comes in while a write runs goes out
    // in one transaction with the next write, however slow the disk.
    struct GatheredChanges
    {
        QHash<QUuid, ClipItem> upserts;
        QSet<QUuid> deletions;
        ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    };
    // Folds a later change into pending ones: the last change of a clip decides.
    static void mergeChange(QHash<QUuid, ClipItem>& upserts, QSet<QUuid>& deletions,
                            std::vector<ClipItem> later, const QSet<QUuid>& laterDeletions);
    // Queues a job that is not a save job. Changes persisted after it are written after it (a full
    // save or a migration must not be overtaken by a change made after it was queued).
    void queueInOrder(SerialQueue::Job job);
    // On the save queue.
    void runSaveJob(const std::shared_ptr<GatheredChanges>& gathered);
    // On the save queue at quit: records that an import was given up (importGivenUpRecordURL).
    void recordImportGivenUp() const;
    // Main thread: says what a quit could not save, once the history is open (with the message of
    // files set aside, when there is one); it goes like that message.
    void showLostChanges();

    int64_t m_historyLimit = 0;
    mutable std::vector<ClipItem> m_items;
    mutable bool m_itemsCurrent = false;
    // The words on the message line, as shown.
    std::optional<QString> m_lastError;
    // What the line says while it holds one of this store's own lines; none while it holds a
    // message of the application's or nothing.
    std::optional<HistoryLine> m_line;
    // The message said once (unreadable files set aside, a removed key written back, changes lost
    // at the last quit), and whether the user has seen it; the names of files set aside by attempts
    // of the opening under way.
    std::optional<QString> m_loadMessage;
    bool m_loadMessageShown = false;
    QStringList m_keptAs;
    int64_t m_unreadableRows = 0;
    // Why the last opening failed, while the files are not open.
    std::optional<EncryptedArchiveStoreFailure> m_notOpenCause;
    // The line of a removed key that could not be written back, until it is.
    std::optional<HistoryLine> m_keyNotRestored;
    // The line while changes wait for the keyring (sayWaitingForKeyring), until a write gets the key.
    std::optional<HistoryLine> m_keyringWait;
    bool m_isChangingProtection = false;
    bool m_isTransferringHistory = false;
    int64_t m_archiveDiskBytes = 0;
    HistoryEngine m_engine;
    std::shared_ptr<EncryptedArchiveStore> m_archive;
    const Clock& m_clock;
    const Sleeper& m_sleeper;
    // The changes the save job queued last will take, while it has not started; guarded by the
    // mutex (persist adds to them on the main thread, the job takes them on the save queue).
    std::mutex m_gatherMutex;
    std::shared_ptr<GatheredChanges> m_gathering;
    // Main thread: the message of changes a quit lost or an import it gave up, until the history
    // is open to show it (their records stay on disk until then).
    std::optional<QString> m_lostMessage;
    // An import was started, and its clips are not saved yet and its completion not called: what
    // a quit finds set, it gave up. Set and read on the main thread, cleared on the save queue too.
    std::atomic<bool> m_importUnsettled = false;
    // Touched only on the save queue.
    QHash<QUuid, ClipItem> m_deferredUpserts;
    QSet<QUuid> m_deferredDeletions;
    // Save queue: why the last write's changes were kept for the keyring (keepForKeyring), until
    // it is said.
    std::optional<KeychainKeyStoreError> m_keptForKeyring;
    ArchiveProtectionMode m_protectionMode;
    bool m_persistenceEnabled;
    HistoryTransferCodec m_transferCodec;
    // Main thread: while an import's merge runs on the transfer queue, the changes of the history
    // since the merge took its copy.
    std::optional<HistoryChange> m_changesDuringMerge;
    // Main thread: changes made while a protection change runs, held back from the save queue
    // until the history's mode is settled; the last change of a clip decides where it stands.
    QSet<QUuid> m_heldUpsertIDs;
    QSet<QUuid> m_heldDeletions;
    // Main thread: whether the files were read; an opening under way and who waits for it; the
    // ids shown before the files opened (their stored copies are older than the ones in memory).
    bool m_historyOpen = true;
    bool m_opening = false;
    bool m_openAgain = false; // asked to open while an attempt was under way
    std::vector<OpenCompletion> m_openWaiters;
    QSet<QUuid> m_seenBeforeOpen;
    // Set by prepareToQuit; then whether a write found the keyring's key unavailable (read on
    // the save queue).
    std::atomic<bool> m_quitting = false;
    // Set at quit and in the destructor, read on the transfer queue: an import stops reading.
    std::atomic<bool> m_abandonTransfers = false;
    std::atomic<bool> m_keyRefusedAtQuit = false;
    // Set once the files opened (read on the save queue): from then on changes the keyring cannot
    // take are kept beside the history (keepForKeyring).
    std::atomic<bool> m_openForKeeping = false;
    // Started by prepareToQuit; read by the retries on the save queue.
    QuitRetryBudget m_quitBudget;
    // Save queue: the mode a finished migration moved the files to, for a flush that comes
    // before its completion reached the main thread.
    std::optional<ArchiveProtectionMode> m_migratedMode;
    // Declared last so that they are destroyed first: their jobs still see every member above.
    std::unique_ptr<SerialQueue> m_transferQueue;
    std::unique_ptr<SerialQueue> m_saveQueue;
};

} // namespace tambrel
