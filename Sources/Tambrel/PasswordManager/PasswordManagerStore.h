#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Capture/MainThreadScheduler.h"
#include "Credentials/CredentialCorrelationEngine.h"
#include "Credentials/CredentialFragment.h"
#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"
#include "Foundation/Clock.h"
#include "Foundation/Expected.h"
#include "Foundation/SerialQueue.h"
#include "Foundation/Sleeper.h"
#include "History/ClipItem.h"
#include "OneTimeCodes/OTPConfiguration.h"
#include "OneTimeCodes/OTPImportCandidate.h"
#include "PasswordManager/PasswordArchiveStore.h"
#include "PasswordManager/PasswordVaultLine.h"
#include "Shell/QuitRetryBudget.h"
#include "Vault/PasswordVaultEngine.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace tambrel {

// The one object that changes the password vault. It turns captured clips into login suggestions
// and one-time-code offers, scans the whole history for logins in batches, carries out the user's
// confirmations, edits, attachments, deletions and dismissals, and writes the vault through its
// archive store 0.2 s after the last change (or at once), with three attempts. It also moves the
// vault between the two protection modes when the archive protection changes.
//
// Access: the password manager acts only while `canModify` answers true and the vault is open.
// A vault whose key could not be had at launch (a locked keyring, a secret service not yet running)
// is not open: nothing is moved or written, a message says so, and every reconcileAccess() tries
// again; once it opens, the controller continues as if access had just been granted.
//
// Connecting it (the shell, right after construction):
//     passwords.setCanModify([&preferences] { return preferences.passwordManagerEnabled(); });
//     passwords.setHistoryItems([&history] { return history.isHistoryOpen() ? history.items() : none; });
//     monitor.setPasswordHandoff(passwords.captureHandoff());
//     ImageTextRecognitionCoordinator(history, shouldAnalyzeOTP, passwords.recognitionHandoff(), ...);
// then reconcileAccess() for the preference's value at launch, after each of its changes and
// whenever the history's files have opened, and
// flushPersistence() at termination after the history store's flush.
//
// Threads: every public member is called on the main thread and every signal is emitted there.
// Fragment reading, scan batches and repairs run on the serial parser queue on copies; vault
// writes, moves and load retries on the serial save queue on snapshots. Their results come back
// as queued calls to this object and are dropped when the scan generation moved on.
// Lifetime: made once by the shell at launch, lives until the process ends. The destructor runs
// the queued jobs before the object goes (their results are then dropped). The archive store is
// shared; the scheduler, clock and sleeper must outlive it.
class PasswordManagerStore : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* parseQueueLabel = "com.pelgrove.Tambrel.password-parser";
    static constexpr const char* saveQueueLabel = "com.pelgrove.Tambrel.password-save";
    static constexpr int64_t historyScanVersion = 5;
    // The scan version of a vault that this program started and has not scanned with yet.
    static constexpr int64_t neverScannedVersion = 0;
    static constexpr size_t scanBatchSize = 128;
    static constexpr double saveDebounceSeconds = 0.2;
    static constexpr double migrationBatchLifetime = 300.0; // seconds after the latest page

    // Texts of the message line.
    // Names where the vault that did not open was kept, when it was moved aside.
    static QString unreadableVaultMessage(const QString& keptAs = {});
    // The vault stays closed because the key could not be read: for a keyring that is locked or
    // refused (or a key file that cannot be read), a lock is pointed at; for one that did not
    // answer or answered in a way Harnix cannot read, that is said.
    static QString keyUnavailableMessage(const std::optional<KeychainKeyStoreError>& keyring = std::nullopt);
    // The vault stays closed because the key it is sealed under is gone: which key, and what the
    // user can do. `current` is the protection in use, which differs from the key's mode when an
    // earlier change left the vault behind.
    static QString keyMissingMessage(const PasswordArchiveStoreError::MissingKey& key,
                                     ArchiveProtectionMode current);
    // The sentence added to the failure of a protection change whose vault move failed with
    // `error`: why, when the move knows (a locked keyring, its prompt cancelled, a missing key),
    // and what to do; empty otherwise.
    QString migrationFailureCause(const PasswordArchiveStoreError& error) const;
    static QString saveFailedMessage();
    // The vault could not be written because the keyring did not give its key (`keyring`), and its
    // latest state was kept sealed under the key in use in `kept`: the change is not saved yet, why,
    // and that it is saved once the keyring gives the key.
    static QString keptForKeyringMessage(const KeychainKeyStoreError& keyring, const QString& kept);
    static QString rollbackFailedMessage();
    static QString incompleteSuggestionMessage();
    static QString missingLoginMessage();
    static QString hotpMessage();
    static QString inconsistentPagesMessage();
    static QString pageCountMismatchMessage();
    // "Authenticator export page <index + 1> of <size> received. Copy the remaining QR page(s)."
    static QString pageReceivedMessage(int64_t index, int64_t size);

    using CanModify = std::function<bool()>;
    // The history's clips, or none while its files have not been read (a scan waits for them).
    using HistoryItems = std::function<std::optional<std::vector<ClipItem>>()>;
    using MigrationResult = Expected<std::monostate, PasswordArchiveStoreError>;
    using MigrationCompletion = std::function<void(MigrationResult)>;

    // With persistence on, opens the mode's vault synchronously (the other mode's file when only
    // that one exists, which is then moved to this mode). A vault that cannot be opened gives an
    // empty vault and a message; construction never fails.
    PasswordManagerStore(ArchiveProtectionMode protectionMode, bool persistenceEnabled,
                         std::shared_ptr<PasswordArchiveStore> archive, MainThreadScheduler& scheduler,
                         const Clock& clock = SystemClock::shared(),
                         const Sleeper& sleeper = ThreadSleeper::shared(), QObject* parent = nullptr);
    // Persistence on, the vault opened on the save queue (the key read may wait for a keyring
    // prompt); closed until then, as while its key is not available.
    struct OpenInBackground
    {
    };
    PasswordManagerStore(OpenInBackground, ArchiveProtectionMode protectionMode,
                         std::shared_ptr<PasswordArchiveStore> archive, MainThreadScheduler& scheduler,
                         const Clock& clock = SystemClock::shared(),
                         const Sleeper& sleeper = ThreadSleeper::shared(), QObject* parent = nullptr);
    ~PasswordManagerStore() override;
    PasswordManagerStore(const PasswordManagerStore&) = delete;
    PasswordManagerStore& operator=(const PasswordManagerStore&) = delete;

    // Hooks. canModify answers false and historyItems the empty list until set.
    void setCanModify(CanModify canModify);
    void setHistoryItems(HistoryItems historyItems);

    // Ready-made hand-offs for the clipboard monitor and the recognition coordinator. They do
    // nothing once this object is gone.
    std::function<void(const ClipItem&, bool)> captureHandoff();
    std::function<void(const std::vector<OTPImportCandidate>&, const QUuid&)> recognitionHandoff();

    // Published state.
    const std::vector<PasswordRecord>& records() const { return m_records; }
    const std::vector<PasswordSuggestion>& suggestions() const { return m_suggestions; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    // While the vault is closed because its key is missing, the sentence that says so
    // (keyMissingMessage); nothing otherwise.
    std::optional<QString> keyMissing() const;
    // Puts a message of the application's own on the line (or clears the line).
    void setLastError(std::optional<QString> message);
    bool isScanningHistory() const { return m_isScanningHistory; }
    int64_t scannedHistoryCount() const { return m_scannedHistoryCount; }
    int64_t historyScanTotal() const { return m_historyScanTotal; }
    bool hasScannedHistory() const { return m_hasScannedHistory; }

    ArchiveProtectionMode protectionMode() const { return m_protectionMode; }
    bool persistenceEnabled() const { return m_persistenceEnabled; }
    // Whether the vault is open (false while its key could not be had).
    bool isVaultOpen() const { return m_vaultOpen; }
    // Whether an attempt to open the vault again is under way (openingEnded follows it).
    bool isOpening() const { return m_retryingOpen || m_retryAgain; }
    // Whether the password manager may change the vault now.
    bool hasAccess() const;
    const PasswordVaultEngine& engine() const { return m_engine; }

    // A clip the history has just stored. Nothing when `enabled` or access is off.
    void process(const ClipItem& clip, bool enabled);
    // One-time-code setups found in a clip or an image, or imported by the user (no clip id).
    void offerOTP(const std::vector<OTPImportCandidate>& candidates, std::optional<QUuid> sourceClipID);

    // The user's changes. confirm, attach, add, updateSuggestion, deleteRecord and dismiss publish
    // at once.
    std::optional<PasswordRecord> confirm(const PasswordSuggestion& suggestion);
    // Gives the login this generator in place of any it had (the views ask before replacing one),
    // and drops the pending offers to attach the same setup (same secret, issuer and account).
    bool attach(const OTPConfiguration& configuration, const QUuid& recordID);
    void add(const PasswordRecord& record);
    void updateSuggestion(PasswordSuggestion suggestion);
    void deleteRecord(const QUuid& id);
    // Takes its argument by value: callers pass elements of suggestions(), which this replaces.
    void dismiss(PasswordSuggestion suggestion);

    // Compares access with the value seen at the previous call and acts on a change; retries
    // opening a vault whose key was not available, and writing changes kept beside the vault
    // while the keyring did not give its key. With access, a scan that waited for the
    // history's files starts once they are open.
    void reconcileAccess();
    // Scans the history for logins in batches; unless forced, only when the vault has not been
    // scanned with the current scan version. Only an opened history is scanned: until its files
    // have been read the scan waits for the next reconcileAccess (a scan over the clips copied
    // since the start would count the vault as scanned).
    void scanHistory(bool force);

    // Moves the vault to the other protection mode; the completion gets the outcome on the main
    // thread. A rollback is the same move back, after the history's own move failed: its failure
    // also sets the message line, and the vault keeps its moved-to mode.
    void migrateProtection(ArchiveProtectionMode to, MigrationCompletion completion);
    void rollbackProtection(ArchiveProtectionMode to, MigrationCompletion completion);

    // At termination: writes the vault synchronously with three attempts; a key the keyring did
    // not give is not asked for again (each read may wait for the keyring). With a deadline, the
    // retries of this write and of one under way pause only as long as they still end by it.
    // Returns whether changes not written before are lost with it (said on standard error too).
    bool flushPersistence(std::optional<QuitRetryBudget::TimePoint> retryDeadline = std::nullopt);
    // Said as the process ends when flushPersistence lost changes.
    static QString lostAtThisQuitMessage();

    // Return once every job queued so far on the queue has run (its result then waits as a queued
    // call on the main thread). For tests and measurements.
    void waitForParseQueue();
    void waitForSaveQueue();

signals:
    void recordsChanged();
    void suggestionsChanged();
    void lastErrorChanged();
    // isScanningHistory, scannedHistoryCount, historyScanTotal or hasScannedHistory changed.
    void scanProgressChanged();
    void protectionModeChanged();
    void vaultOpenChanged();
    // An attempt to open the vault again ended, whether it opened or not.
    void openingEnded();

private:
    // The words of a line of this store's own: the one place they are made.
    static QString lineText(const PasswordVaultLine& line);
    // Puts a line of this store's own on the message line.
    void showLine(PasswordVaultLine line);
    // Whether the message line shows a line of this store's own for `cause`.
    bool lineShows(PasswordVaultLine::Cause cause) const { return m_line && m_line->cause == cause; }
    void publishLine(std::optional<QString> text);
    // Drops the message of a refused confirmation or attachment once one succeeds.
    void clearRefusalMessage();
    struct MigrationBatch
    {
        int64_t size = 0;
        std::map<int64_t, std::vector<OTPImportCandidate>> pages;
        Date updatedAt = 0;
    };
    // What the parser queue read of one clip.
    struct ClipReading
    {
        QUuid clipID;
        std::vector<CredentialFragment> fragments;
        std::vector<OTPImportCandidate> candidates;
    };
    // What opening the vault gave: the vault, or the reason it is not open (none for an unreadable
    // one, which counts as open and empty).
    struct Opening
    {
        std::optional<PasswordVaultArchive> vault;
        std::optional<PasswordArchiveStoreError> failure;
    };
    struct SaveTicket
    {
        std::atomic<bool> cancelled{false};
    };

    // Opening the vault, on the main thread at start-up or on the save queue for a retry.
    Opening openVault(ArchiveProtectionMode mode);
    void adoptOpening(Opening opening, bool atLaunch);
    void retryOpening();

    void publish();
    void publishAndSave(bool immediately);
    void queueSave(PasswordVaultArchive snapshot, std::shared_ptr<SaveTicket> ticket);
    // Save queue: the changes up to `change` (a count of m_changesMade) are on disk.
    void noteSaved(uint64_t change);
    void cancelPendingSave();
    // On the save queue: moves an unopened file of the mode aside first; false on failure.
    bool clearWayFor(ArchiveProtectionMode mode);
    // The snapshot kept beside the vault because the keyring did not give the key.
    struct KeptForKeyring
    {
        KeychainKeyStoreError keyring;
        QString path;
    };
    // On the save queue: one write of the snapshot to where the vault lives now, or, when the
    // keyring did not give the key, the snapshot kept under the key in use (`kept` says where).
    // `keyUnavailable` (when given) is set when the write failed for want of the mode's key.
    // `quiet`: the vault on disk already holds the snapshot, so a failure is neither logged nor kept.
    bool writeOrKeep(const PasswordVaultArchive& snapshot, std::optional<KeptForKeyring>& kept,
                     bool* keyUnavailable = nullptr, bool quiet = false);
    // Main thread: what the last write did, said on the message line.
    void sayWritten(bool done, const std::optional<KeptForKeyring>& kept);
    // `reopened`: a closed vault was asked to open for this move already.
    void runMigration(ArchiveProtectionMode to, bool rollback, MigrationCompletion completion,
                      bool reopened = false);

    void applyReading(const ClipReading& reading, CredentialCorrelationEngine& correlation,
                      const std::optional<QByteArray>& vaultKey, bool& changed);
    void offerConfiguration(const OTPConfiguration& configuration, const std::optional<QUuid>& sourceClipID);
    void expireMigrationBatches();
    static bool identitiesMatch(const std::optional<QString>& service, const std::optional<QString>& username,
                                const OTPConfiguration& otp);
    void scanBatch(std::shared_ptr<const std::vector<ClipItem>> clips, size_t offset, QUuid generation);
    void setScanProgress(bool scanning, int64_t scanned, int64_t total, bool scanned5);
    // A captured clip has been read: once the history has been checked, it counts as checked.
    void countArrivingClipChecked();
    // The number of the history's clips; none while its files have not been read.
    std::optional<int64_t> historyCount() const;

    std::vector<PasswordRecord> m_records;
    std::vector<PasswordSuggestion> m_suggestions;
    // The words on the message line, as shown.
    std::optional<QString> m_lastError;
    // What the line says when it holds one of this store's own lines; none while it holds the
    // application's message or nothing.
    std::optional<PasswordVaultLine> m_line;
    // While the vault is closed because its key is missing: why (keyMissing()).
    std::optional<PasswordVaultLine> m_keyMissing;
    std::optional<PasswordArchiveStoreError> m_closedBy;
    // Changes wait sealed beside the vault while the keyring does not give the key.
    bool m_keptForKeyring = false;
    bool m_isScanningHistory = false;
    int64_t m_scannedHistoryCount = 0;
    int64_t m_historyScanTotal = 0;
    bool m_hasScannedHistory = false;

    CanModify m_canModify;
    HistoryItems m_historyItems;
    // A scan asked for while the history's files were not open: none, or whether it was forced;
    // and whether the checked count of a scanned vault waits for them.
    std::optional<bool> m_scanWaitingForHistory;
    bool m_countWaitingForHistory = false;

    PasswordVaultEngine m_engine;
    CredentialCorrelationEngine m_correlation;
    CredentialCorrelationEngine m_historyCorrelation;
    QUuid m_scanGeneration;
    bool m_accessWasEnabled = false;
    std::map<int64_t, MigrationBatch> m_migrationBatches;
    std::shared_ptr<PasswordArchiveStore> m_archive;
    MainThreadScheduler& m_scheduler;
    const Clock& m_clock;
    const Sleeper& m_sleeper;
    // Started by a flush with a deadline (the quit's); read by the retries on the save queue.
    QuitRetryBudget m_quitBudget;
    ArchiveProtectionMode m_protectionMode;
    bool m_persistenceEnabled; // set once, in construction
    bool m_vaultOpen = true;
    bool m_retryingOpen = false;
    bool m_retryAgain = false; // asked to open while an attempt was under way
    // The scheduled debounced write: its ticket, and the token that lets its timer act.
    std::shared_ptr<SaveTicket> m_pendingSave;
    uint64_t m_debounceToken = 0;
    // Changes made to be written (counted on the main thread) and how many of them a write has
    // put on disk (set on the save queue): a quit whose write fails loses the difference.
    std::atomic<uint64_t> m_changesMade = 0;
    std::atomic<uint64_t> m_changesSaved = 0;

    // Save queue only (set up in the constructor before any job runs): the mode whose file holds
    // the vault now, and modes whose file was found but not opened and must be set aside before
    // anything is written there.
    ArchiveProtectionMode m_diskMode;
    std::set<ArchiveProtectionMode> m_unopenedFiles;

    // Declared last so that they are drained first: their jobs still see every member above.
    std::unique_ptr<SerialQueue> m_saveQueue;
    std::unique_ptr<SerialQueue> m_parseQueue;
};

} // namespace tambrel
