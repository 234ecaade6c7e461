#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Archive/BrelCipher.h"
#include "Archive/EncryptedHistoryOverlay.h"
#include "Archive/LocalKeyFileStore.h"
#include "Foundation/Clock.h"
#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"
#include "Foundation/SecureFiles.h"
#include "History/BrelArchive.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/KeychainKeyStore.h"
#include "Store/ArchiveKeyCustody.h"
#include "Store/EncryptedArchiveStoreFailure.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <QString>
#include <QUuid>

#include <optional>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tambrel {

// The history's files in the data folder: per protection mode a sealed archive and its change
// overlay, the key file of the local mode (shared with the password vault), the secret-service
// item of the keychain mode (shared too), the archive of earlier versions, and copies of files
// that could not be opened, kept under dated names.
//
// Every call reads the disk afresh. The keys are in the custody of an ArchiveKeyCustody: each
// mode's key in use, checked against the files sealed under it, put back where it went.
// Threads: the file operations are not synchronised: the history store calls load and diskSize
// on the main thread at start-up and every writing call on its serial save queue, which orders
// all writes. key() may be called from any thread (the password vault's queue too) and is
// serialised. Key calls block (the secret service answers asynchronously). Lifetime: made once
// by the application and shared by the history and the vault; the key provider and the clock must
// outlive it.
class EncryptedArchiveStore
{
public:
    using Done = SecureFiles::Done;

    // `directory` is the data folder; the key provider serves the keychain mode, whose key is kept
    // in `item` (a test run's own item, or the user's).
    EncryptedArchiveStore(QString directory, ArchiveKeyProvider& keys,
                          const Clock& clock = SystemClock::shared(),
                          KeychainKeyStore item = KeychainKeyStore::archiveKey());
    ~EncryptedArchiveStore();
    EncryptedArchiveStore(const EncryptedArchiveStore&) = delete;
    EncryptedArchiveStore& operator=(const EncryptedArchiveStore&) = delete;

    // "$XDG_DATA_HOME/com.pelgrove.Tambrel" ("~/.local/share/com.pelgrove.Tambrel" by default).
    static QString defaultDirectory();

    const QString directoryURL;
    const QString localArchiveURL;          // "history-local.tmbrl"
    const QString keychainArchiveURL;       // "history-keychain.tmbrl"
    const QString legacyKeychainArchiveURL; // "history.tmbrl", read in keychain mode only
    const QString localOverlayURL;          // "history-local-delta.sqlite3"
    const QString keychainOverlayURL;       // "history-keychain-delta.sqlite3"
    const QString localKeyURL;              // "Local Protection/archive.key"
    // By default service "com.pelgrove.Tambrel.archive-key.production", account "primary".
    const KeychainKeyStore keyStore;
    // Written after a migration whose clean-up left files behind; names the mode migrated to.
    const QString pendingCleanupURL; // "history-migration-cleanup"

    QString archiveURL(ArchiveProtectionMode mode) const;
    QString overlayURL(ArchiveProtectionMode mode) const;
    // Changes a quit could not write to the overlay, kept sealed in the overlay's own format:
    // "history-<local|keychain>-unsaved.sqlite3". Read on top of the overlay and moved into it by
    // the next write.
    QString unsavedURL(ArchiveProtectionMode mode) const;
    // The password vault beside the history, sealed under the same key: "passwords-local.tmbrl"
    // or "passwords-keychain.tmbrl".
    static QString vaultFileName(ArchiveProtectionMode mode);
    QString vaultURL(ArchiveProtectionMode mode) const;
    // The password vault's latest state while the keyring could not take it, sealed under the
    // mode's key in use like the vault: "passwords-<local|keychain>-unsaved.tmbrl". Newer than the
    // vault: read in its place, and moved into its place by the next write that gets the key.
    QString vaultUnsavedURL(ArchiveProtectionMode mode) const;
    // How many changed clips a quit could neither write nor keep, said at the next start: an empty
    // file whose name carries the number ("history-unsaved-count-<n>"), so that a disk with no
    // byte free still takes it.
    QString lostChangesRecordURL(int64_t count) const;
    // The same number as earlier versions wrote it: "history-unsaved-count", holding it as decimal
    // text. Still read, and turned into the empty form when a count is added.
    QString unsavedCountURL() const;
    // Written by a full save before its archive replaces the old one, while the overlay still
    // holds the rows being folded in: the SHA-256 of the new archive's bytes. When that archive is
    // in place, the overlay's rows are already in it; otherwise they still count. Settled (and
    // removed) before the overlay is next read or written.
    QString foldRecordURL(ArchiveProtectionMode mode) const; // "history-<local|keychain>-folded"

    // The mode whose files hold the history when `mode` has no archive of its own: the other mode,
    // when it holds any (its archive, or only its overlay; with the key file, for the local mode).
    // A protection change that stopped after writing the new mode's files and before the setting
    // was written leaves this, possibly with an overlay of `mode` that its clean-up had not reached
    // yet or that was written afterwards; migrating back merges such files in. So does one that
    // stopped before the history's move began. Nothing without the record of a change under way
    // (ProtectionChangeRecord).
    std::optional<ArchiveProtectionMode> interruptedMoveSource(ArchiveProtectionMode mode) const;

    // The mode a change into `mode` is moving the history from, when that change (recorded as
    // under way) wrote the mode's archive and stopped before removing what the old mode held:
    // its archive, overlay or unsaved changes, or its key file. Migrating from it again merges
    // nothing the move did not write already and removes what is left, so that nothing cleared
    // afterwards can come back from there.
    std::optional<ArchiveProtectionMode> unfinishedMoveSource(ArchiveProtectionMode mode) const;

    // A change into `target` that moved nothing was given up at start, the files staying in the
    // other mode: the copy of the vault it wrote in `target` and `target`'s key, once nothing
    // sealed under it is left, are removed as a move back removes them. False when something of
    // it could not be removed (logged; the next give-up or change takes it).
    bool discardChangeInto(ArchiveProtectionMode target) const;

    // Called between the steps of a full save and of a migration with the name of the step just
    // done ("foldRecorded", "archiveReplaced"; "migrationWritten" once the new mode's archive reads
    // back, "oldArchiveRemoved" during the clean-up), so that a test can stop the process there.
    using StepHook = std::function<void(std::string_view step)>;
    void setStepHook(StepHook hook) { m_stepHook = std::move(hook); }

    // After the keyring refused the key, lets the next key call ask it again.
    void askKeyringAgain() const { m_custody.askKeyringAgain(); }

    // The mode's key in use (ArchiveKeyCustody::key): the first one obtained, checked against the
    // files sealed under it, and put back where it went. A key is created only for a mode with
    // nothing sealed (hasSealedFiles); a missing one is an ArchiveKeyMissingError, one that opens
    // none of the files (and no key kept beside them does) an ArchiveWrongKeyError. Any thread.
    [[nodiscard]] Expected<QByteArray, EncryptedArchiveStoreFailure> key(ArchiveProtectionMode mode) const
    {
        return m_custody.key(mode);
    }

    // Whether any file sealed under the mode's key is in the folder: its archive (in keychain mode
    // also the earlier versions' one), its overlay, its unsaved changes, or its password vault.
    bool hasSealedFiles(ArchiveProtectionMode mode) const { return m_custody.hasSealedFiles(mode); }

    // Whether the mode has a key in use that keepUnsaved seals under without asking the keyring.
    bool holdsKey(ArchiveProtectionMode mode) const { return m_custody.heldKey(mode).has_value(); }
    // That key, for the password vault's changes kept the same way (ArchiveKeyCustody::heldKey).
    // The caller wipes it.
    std::optional<QByteArray> heldKey(ArchiveProtectionMode mode) const { return m_custody.heldKey(mode); }

    // Whether the mode's key in use exists only in this process's memory (ArchiveKeyCustody).
    bool isKeyOnlyInMemory(ArchiveProtectionMode mode) const { return m_custody.isKeyOnlyInMemory(mode); }

    using KeyNotice = ArchiveKeyCustody::Notice;
    using KeyNoticeHandler = ArchiveKeyCustody::NoticeHandler;
    // What the custody reports of the keys (ArchiveKeyCustody::setNoticeHandler).
    void setKeyNoticeHandler(KeyNoticeHandler handler) { m_custody.setNoticeHandler(std::move(handler)); }

    // The mode's history: its archive (in keychain mode the earlier versions' archive when the
    // mode's own is missing) with the overlay's changes on top, and the changes a quit kept in the
    // unsaved file on top of those. Damage costs only what is damaged: an archive that cannot be
    // opened is set aside under a dated name, and so is an overlay or unsaved file whose database
    // cannot be read (with its companions); the history is then what the other files hold. Rows
    // that do not open are left out one by one: a copy of their file is kept under a dated name
    // first, then they are removed from it. Nothing is deleted unkept. The load fails only for
    // what may open later (the key, a file that cannot be read for now), after every readable
    // file was read. `keptAs` (when given) gets the path of each file set aside or copy kept,
    // `unreadableRows` (when given) is raised by the number of rows left out.
    [[nodiscard]] Expected<BrelArchive, EncryptedArchiveStoreFailure>
    load(ArchiveProtectionMode mode, QStringList* keptAs = nullptr, int64_t* unreadableRows = nullptr) const;

    // Bytes of the mode's archive (0 when missing) plus its overlay and companions.
    int64_t diskSize(ArchiveProtectionMode mode) const;

    // Adds the changes to the mode's overlay in one transaction. Changes kept by keepUnsaved are
    // moved into the overlay first, in a transaction of their own; the call fails, writing nothing
    // of its own, while they cannot be (so that they never stand on top of newer rows).
    [[nodiscard]] Expected<Done, EncryptedArchiveStoreFailure> apply(const std::vector<ClipItem>& upserts,
                                                                     const QSet<QUuid>& deleting,
                                                                     ArchiveProtectionMode mode) const;

    // Keeps changes the overlay did not take in the mode's unsaved file (added to what was kept
    // there before), sealed under the mode's key like the overlay's rows: at quit, and while the
    // keyring cannot give the key. The key in use is taken as held, so a keyring that is slow,
    // silent or locked is not asked; only a mode without one asks for its key. The next apply
    // that gets the key moves them into the overlay, and a start reads them on top of it.
    [[nodiscard]] Expected<Done, EncryptedArchiveStoreFailure>
    keepUnsaved(const std::vector<ClipItem>& upserts, const QSet<QUuid>& deleting,
                ArchiveProtectionMode mode) const;
    // Adds `count` to the number of changed clips lost at quit (beside the history). No data is
    // written: the record is created empty or renamed to the new number.
    [[nodiscard]] Expected<Done, FileSystemError> recordLostChanges(int64_t count) const;
    // The number recorded by recordLostChanges; 0 when there is none. The record stays until
    // takeLostChanges, so that a start that cannot say it (the history does not open) leaves it
    // for one that can.
    int64_t lostChanges() const;
    // The number recorded by recordLostChanges, removing the record; 0 when there is none.
    int64_t takeLostChanges() const;

    // Writes the whole history as the mode's archive (atomically, 0600, folder 0700), then drops
    // the mode's overlay. Fails when the overlay cannot be removed, though the archive was written.
    // A crash between the two steps loses nothing and replays nothing: see foldRecordURL.
    // With `stop`, read while the archive is sealed and written, the save is given up with the
    // file set as it was (the cipher's stopped, or ECANCELED from the write) once `stop` is true
    // before the new archive is in place.
    [[nodiscard]] Expected<Done, EncryptedArchiveStoreFailure>
    save(const std::vector<ClipItem>& items, ArchiveProtectionMode mode,
         const std::atomic<bool>* stop = nullptr) const;

    // Moves the history from one mode to the other and returns the clips written. Moving to the
    // keychain mode merges the earlier versions' archive in; history files the new mode already
    // has (left by an interrupted change) are opened and merged in too, never overwritten unread:
    // when they cannot be opened, nothing is changed and the error is returned. Succeeds once the new archive is
    // written and reads back; removing the old mode's files afterwards is clean-up: a failure is
    // logged and retried by finishPendingCleanup, never reported as a failed migration.
    //
    // `targetFiles` says what history files the new mode holds before the move are: the move's
    // own (merged), or leftovers that predate it (replaced: never read, and gone once the new
    // archive is written), as when the user changes the protection of a history that is open.
    enum class TargetFiles
    {
        merged,
        replaced,
    };
    [[nodiscard]] Expected<std::vector<ClipItem>, EncryptedArchiveStoreFailure>
    migrate(const std::vector<ClipItem>& items, ArchiveProtectionMode from, ArchiveProtectionMode to,
            TargetFiles targetFiles = TargetFiles::merged) const;

    // At start, before anything reads or writes the folder: removes the hidden temporary files
    // that writes stopped by a crash or a kill left in the data folder and the key file's folder
    // (see SecureFiles::removeStaleTemporaries). Returns their paths.
    QStringList removeStaleTemporaries() const;

    // Retries the clean-up of an earlier migration to `current`. A record for another mode is
    // outdated (the mode changed since) and is dropped without removing anything. Returns whether
    // nothing is left to clean up.
    bool finishPendingCleanup(ArchiveProtectionMode current) const;

    // Moves the file at `url` to a free dated name, never replacing an entry, and returns the new
    // path: "<stem>-corrupt-<UTC date and time, ':' as '-'><suffix>" with "-2", "-3"… before the
    // suffix when that name is taken (the corrupt archive keeps its established name
    // "history-corrupt-<stamp>.tmbrl"). The password vault sets its unopened files aside this way
    // too.
    [[nodiscard]] Expected<QString, FileSystemError> setAside(const QString& url, const QString& stem,
                                                              const QString& suffix) const;

    // Where the key file is kept for a copy set aside while it was in use, once the history moves
    // to the keychain: beside the copy, under its name (with its date and time) and ".key", as in
    // "history-corrupt-2025-03-01T08-15-30Z.key".
    static QString keptKeyName(const QString& copy);

    // The sentence of a message that names where unreadable files were kept ("The damaged file was
    // kept as “~/…/history-corrupt-….tmbrl”."), the home folder written "~"; empty for no file.
    static QString keptFilesSentence(const QStringList& paths);
    // A path as messages show it: the home folder written "~".
    static QString shownPath(const QString& path);

private:
    // Reads and opens one archive file. One that does not open is set aside, unless `keyUnconfirmed`
    // and it did not authenticate: then whether it is damaged or sealed under another key is the
    // custody's to tell, and it stays.
    [[nodiscard]] Expected<BrelArchive, EncryptedArchiveStoreFailure>
    openArchive(const QString& url, const QByteArray& key, QStringList* keptAs,
                bool keyUnconfirmed = false) const;
    // Opens the mode's archive at `url` with the key the custody gives for opening, which the
    // opening confirms or refuses.
    [[nodiscard]] Expected<BrelArchive, EncryptedArchiveStoreFailure>
    openModeArchive(ArchiveProtectionMode mode, const QString& url, QStringList* keptAs) const;
    // Sets the archive at `url` aside as damaged, its new name added to keptAs.
    void setAsideArchive(const QString& url, QStringList* keptAs) const;
    // One record of clips lost at quit: the old form with the number as text, or the empty form.
    struct LostChangesRecord
    {
        QString path;
        int64_t count = 0;
    };
    // Counts beyond this are not told apart.
    static constexpr int64_t kMostLostChanges = 999'999'999'999'999;
    // Every record of lost clips in the folder; only regular files count.
    std::vector<LostChangesRecord> lostChangesRecords() const;
    // `count` and the records' counts added up, no further than kMostLostChanges.
    static int64_t totalOf(const std::vector<LostChangesRecord>& records, int64_t count = 0);

    // Moves the mode's unsaved changes into its overlay, then removes the unsaved file.
    [[nodiscard]] Expected<Done, EncryptedArchiveStoreFailure> settleUnsaved(ArchiveProtectionMode mode,
                                                                             const QByteArray& key) const;
    // The overlay's changes; an unreadable overlay is set aside first (its names added to keptAs).
    // Rows that do not open are left out, counted in `unreadableRows`, and removed from the overlay
    // once a copy of it is kept (keepCopyOfOverlay).
    [[nodiscard]] Expected<EncryptedHistoryOverlay::Changes, EncryptedArchiveStoreFailure>
    loadOverlay(const EncryptedHistoryOverlay& overlay, const QByteArray& key, QStringList* keptAs,
                int64_t* unreadableRows = nullptr) const;
    // Copies the overlay at `url` and its journal to matching dated names, never replacing
    // anything, the copy's path added to keptAs; false when no whole copy could be kept.
    bool keepCopyOfOverlay(const QString& url, QStringList* keptAs) const;
    // Moves the overlay and its companions to matching dated names, database first.
    void setAsideOverlay(const QString& url, QStringList* keptAs) const;
    // Before the key file goes: writes the key file's key (given by `localKey`) beside every dated
    // copy it sealed, unless a key is there already, so those copies stay readable: the key file's
    // mode's overlay and unsaved changes, and the archives and vaults it opens (never a copy of the
    // keychain mode's files). False when a key could not be kept.
    bool keepKeyBesideSetAsideCopies(const ArchiveKeyCustody::LocalKeyReader& localKey) const;
    // Removes what a migration to `to` leaves of the other mode (for the key file's mode also the
    // keyring's item, once nothing sealed with its key is left); false when something remains.
    // The other mode's key goes only as the key in use: what stands in its place instead is kept
    // aside, as a write would keep it.
    bool removeFilesLeftBy(ArchiveProtectionMode to) const;
    // Whether the keyring's item must stay for the earlier versions' archive or a copy set aside
    // unopened, which does not say what sealed it.
    bool keyringKeyKeptForCopies() const;
    // Settles a full save of the mode that stopped after recording its fold: drops the overlay
    // when the recorded archive is in place, then the record. Fails when the overlay must go and
    // cannot; its rows must then not be read or added to.
    [[nodiscard]] Expected<Done, EncryptedArchiveStoreFailure> settleFold(ArchiveProtectionMode mode) const;
    void step(std::string_view name) const
    {
        if (m_stepHook) {
            m_stepHook(name);
        }
    }

    const Clock& m_clock;
    StepHook m_stepHook;
    mutable ArchiveKeyCustody m_custody;
};

} // namespace tambrel
