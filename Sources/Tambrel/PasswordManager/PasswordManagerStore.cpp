/*
 * Keeps the live password vault in an engine on the main thread and publishes copies of its
 * records and suggestions to the rest of the program. After construction, opening, saving and
 * moving the vault run on a serial save queue, which also owns m_diskMode and m_unopenedFiles;
 * clip parsing and vault-key reads run on a parse queue. Both post their results back, where a
 * generation id or a save ticket decides whether they still count. The vault must be open before
 * it is written, and captured clips and scans also need the access callback's consent.
 */
#include "PasswordManager/PasswordManagerStore.h"

#include "Credentials/PasswordHistoryAnalysis.h"
#include "Foundation/Crypto.h"
#include "History/SearchFolding.h"
#include "Shell/PersistenceRetryPolicy.h"
#include "Store/ArchiveKeyMessages.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

namespace tambrel {

Q_LOGGING_CATEGORY(lcPasswordManager, "com.pelgrove.Tambrel.passwords")

namespace {

ArchiveProtectionMode otherMode(ArchiveProtectionMode mode)
{
    return mode == ArchiveProtectionMode::keychain ? ArchiveProtectionMode::localFile
                                                   : ArchiveProtectionMode::keychain;
}

// Overwrites the key's bytes before letting go of them. An empty optional is left alone, so
// callers may wipe a key they never obtained.
void wipe(std::optional<QByteArray>& key)
{
    if (key) {
        Crypto::wipe(*key);
        key.reset();
    }
}

// The clips in order of capture: oldest first, equal dates by the upper-case text of their ids.
std::vector<ClipItem> inCaptureOrder(std::vector<ClipItem> clips)
{
    // Sorts positions rather than clips, so that each id is turned into text once instead of at
    // every comparison, and the clips themselves move only once. With dates 5, 3, 5 the order
    // starts with position 1, then positions 0 and 2 by their id texts.
    std::vector<QString> idTexts;
    idTexts.reserve(clips.size());
    for (const ClipItem& clip : clips) {
        idTexts.push_back(clip.id.toString(QUuid::WithoutBraces).toUpper());
    }
    std::vector<size_t> order(clips.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (clips[a].createdAt != clips[b].createdAt) {
            return clips[a].createdAt < clips[b].createdAt;
        }
        return idTexts[a] < idTexts[b];
    });
    std::vector<ClipItem> sorted;
    sorted.reserve(clips.size());
    for (const size_t index : order) {
        // Each position occurs once in `order`, so no clip is moved from twice.
        sorted.push_back(std::move(clips[index]));
    }
    return sorted;
}

// The same setup: the same secret bytes for the same issuer and account, the texts compared
// ignoring case.
bool sameSetup(const OTPConfiguration& a, const OTPConfiguration& b)
{
    return a.secret == b.secret && a.issuer.compare(b.issuer, Qt::CaseInsensitive) == 0 &&
           a.accountName.compare(b.accountName, Qt::CaseInsensitive) == 0;
}

} // namespace

QString PasswordManagerStore::unreadableVaultMessage(const QString& keptAs)
{
    const QString message =
        QStringLiteral("Harnix protected an unreadable password vault and did not expose its contents.");
    return keptAs.isEmpty() ? message : message + u' ' + EncryptedArchiveStore::keptFilesSentence({keptAs});
}

QString PasswordManagerStore::keyUnavailableMessage(const std::optional<KeychainKeyStoreError>& keyring)
{
    // A locked keyring, and a failure that did not come from the keyring at all, both get the
    // general sentence below; only other refusals have a clause of their own to quote.
    if (keyring && ArchiveKeyMessages::keyringRefusal(*keyring) != KeyringRefusal::locked) {
        return QStringLiteral("The password vault stays closed because the keyring %1 when Harnix asked "
                              "it for the vault's key. Harnix will try again.")
            .arg(ArchiveKeyMessages::keyringFailureClause(*keyring));
    }
    return QStringLiteral(
        "The password vault stays closed because its key is not available yet (is the keyring "
        "locked?). Harnix will try again.");
}

QString PasswordManagerStore::keyMissingMessage(const PasswordArchiveStoreError::MissingKey& key,
                                                ArchiveProtectionMode current)
{
    // The wording follows the mode whose key is missing, not the mode in use. The two differ when
    // a vault was left behind by a protection change, and then the sentence must name the old
    // mode's key and file.
    const bool keyring = key.mode == ArchiveProtectionMode::keychain;
    QString message;
    if (key.mode != current) {
        message = keyring
                      ? QStringLiteral("The password vault was left protected by the Secret Service keyring "
                                       "when the protection last changed, and stays closed: ")
                      : QStringLiteral("The password vault was left protected by Harnix's key file when "
                                       "the protection last changed, and stays closed: ");
    } else {
        message = QStringLiteral("The password vault stays closed: ");
    }
    if (key.wrong) {
        message += keyring
                       ? QStringLiteral("its key in the keyring item “%1” does not open it: it was sealed "
                                        "under another key. Put the key that sealed it back into that item "
                                        "from a backup of your keyring and the vault opens when the password "
                                        "list is shown again.")
                             .arg(key.location)
                       : QStringLiteral("its key file “%1” does not open it: it was sealed under another "
                                        "key. Put back the key file that sealed it from a backup and the "
                                        "vault opens when the password list is shown again.")
                             .arg(EncryptedArchiveStore::shownPath(key.location));
    } else if (keyring) {
        message += QStringLiteral("its key, the keyring item “%1”, is missing, and a new key would lock the "
                                  "saved passwords away for good. Restore the item from a backup of your "
                                  "keyring and the vault opens when the password list is shown again.")
                       .arg(key.location);
    } else {
        message +=
            QStringLiteral("its key file “%1” is missing, and a new key would lock the saved passwords "
                           "away for good. Put the key file back from a backup and the vault opens when "
                           "the password list is shown again.")
                .arg(EncryptedArchiveStore::shownPath(key.location));
    }
    const QString vault = EncryptedArchiveStore::vaultFileName(keyring ? ArchiveProtectionMode::keychain
                                                                       : ArchiveProtectionMode::localFile);
    // The advice depends on what else the key seals. For a vault left in the other mode, moving
    // that one file is enough; for the current mode the history has to move with it.
    if (key.mode != current) {
        // The protection in use has a key of its own: without the old vault an empty one opens.
        return message + QStringLiteral(" If it cannot be restored, move “%1” out of Harnix's data folder to "
                                        "start an empty vault. Nothing was changed.")
                             .arg(vault);
    }
    // The history is sealed under the same key, and no new key is made beside files it sealed.
    return message +
           QStringLiteral(" The history is sealed under the same key. If it cannot be restored, quit "
                          "Harnix and move “%1” and the history's files (“history*.tmbrl”, "
                          "“history-*.sqlite3”) out of Harnix's data folder, keeping them in case the "
                          "key turns up, to start afresh. Nothing was changed.")
               .arg(vault);
}

QString PasswordManagerStore::migrationFailureCause(const PasswordArchiveStoreError& error) const
{
    // The empty string tells the caller that the key was not the trouble, so it has no key advice
    // to show.
    if (error.kind != PasswordArchiveStoreError::Kind::keyUnavailable) {
        return QString();
    }
    if (error.missingKey) {
        return keyMissingMessage(*error.missingKey, m_protectionMode);
    }
    // The checks go from the most specific to the least: a missing or wrong key first, then a
    // failure without any keyring error, which points to the key file, and last what the keyring
    // itself did.
    if (!error.keyring) {
        return QStringLiteral("The key could not be read. Check that Harnix's key file can be read, then "
                              "try again.");
    }
    const KeychainKeyStoreError& keyring = *error.keyring;
    const KeyringRefusal refusal = ArchiveKeyMessages::keyringRefusal(keyring);
    if (refusal == KeyringRefusal::locked) {
        return QStringLiteral(
            "The keyring is locked and did not give Harnix its key: its unlock prompt was "
            "cancelled or could not be shown. Try again and unlock the keyring when it asks (or "
            "unlock it first in your desktop's passwords and keys settings); Harnix asks the "
            "keyring again each time you change the protection.");
    }
    if (refusal == KeyringRefusal::waiting) {
        return QStringLiteral(
            "The keyring did not answer in time; its unlock prompt may still be waiting. Answer "
            "the keyring's prompt, or restart the keyring, and try again.");
    }
    return QStringLiteral("The keyring %1. Check that the desktop's own keyring is running and that no "
                          "other program answers in its place, then try again.")
        .arg(ArchiveKeyMessages::keyringFailureClause(keyring));
}

QString PasswordManagerStore::lostAtThisQuitMessage()
{
    return QStringLiteral("Harnix could not save the latest changes to the password vault before quitting; "
                          "they are lost.");
}

QString PasswordManagerStore::saveFailedMessage()
{
    return QStringLiteral(
        "Harnix could not save the password vault. Your changes are kept and will be saved with "
        "the next change.");
}

QString PasswordManagerStore::keptForKeyringMessage(const KeychainKeyStoreError& keyring, const QString& kept)
{
    QString why;
    QString advice;
    const KeyringRefusal refusal = ArchiveKeyMessages::keyringRefusal(keyring);
    if (refusal == KeyringRefusal::locked) {
        why = QStringLiteral("the keyring is locked and did not give Harnix the vault's key (its unlock "
                             "prompt was cancelled or could not be shown)");
        advice = QStringLiteral("Unlock the keyring");
    } else if (refusal == KeyringRefusal::waiting) {
        why = QStringLiteral("the keyring did not answer in time when Harnix asked it for the vault's key");
        advice = QStringLiteral("Answer the keyring's unlock prompt if it shows one, or restart the keyring");
    } else {
        why = QStringLiteral("the keyring %1 when Harnix asked it for the vault's key")
                  .arg(ArchiveKeyMessages::keyringFailureClause(keyring));
        advice = QStringLiteral("Check that the desktop's own keyring is running");
    }
    return QStringLiteral("Your latest password-vault change is not saved yet: %1. It is not lost: Harnix "
                          "keeps it sealed under the key it holds in “%2” and saves it into the vault "
                          "once the keyring is unlocked and gives that key again. %3; Harnix asks again "
                          "with the next change and when it quits.")
        .arg(why, EncryptedArchiveStore::shownPath(kept), advice);
}

QString PasswordManagerStore::rollbackFailedMessage()
{
    return QStringLiteral(
        "The password vault could not be moved back to its previous protection. Harnix opens it "
        "from where it is at the next start.");
}

QString PasswordManagerStore::incompleteSuggestionMessage()
{
    return QStringLiteral("Complete the missing fields or choose the login before saving.");
}

QString PasswordManagerStore::missingLoginMessage()
{
    return QStringLiteral("The selected login no longer exists.");
}

QString PasswordManagerStore::hotpMessage()
{
    return QStringLiteral(
        "HOTP was recognized but not imported because Harnix cannot safely advance its counter "
        "yet. Use a TOTP setup QR or key.");
}

QString PasswordManagerStore::inconsistentPagesMessage()
{
    return QStringLiteral("Authenticator export page metadata is inconsistent. Nothing was imported.");
}

QString PasswordManagerStore::pageCountMismatchMessage()
{
    return QStringLiteral(
        "Authenticator export pages disagree about their page count. Start the import again.");
}

QString PasswordManagerStore::pageReceivedMessage(int64_t index, int64_t size)
{
    // Pages are counted from 0 inside and from 1 on screen. Index 0 of 3 reads “page 1 of 3
    // received. Copy the remaining QR pages”; with 2 pages just one is left, so the plural ending
    // is dropped.
    return QStringLiteral("Authenticator export page %1 of %2 received. Copy the remaining QR page%3.")
        .arg(index + 1)
        .arg(size)
        .arg(size == 2 ? QString() : QStringLiteral("s"));
}

PasswordManagerStore::PasswordManagerStore(ArchiveProtectionMode protectionMode, bool persistenceEnabled,
                                           std::shared_ptr<PasswordArchiveStore> archive,
                                           MainThreadScheduler& scheduler, const Clock& clock,
                                           const Sleeper& sleeper, QObject* parent)
    : QObject(parent), m_scanGeneration(QUuid::createUuid()), m_archive(std::move(archive)),
      m_scheduler(scheduler), m_clock(clock), m_sleeper(sleeper), m_protectionMode(protectionMode),
      m_persistenceEnabled(persistenceEnabled), m_diskMode(protectionMode),
      m_saveQueue(std::make_unique<SerialQueue>(QString::fromLatin1(saveQueueLabel))),
      m_parseQueue(std::make_unique<SerialQueue>(QString::fromLatin1(parseQueueLabel)))
{
    if (m_persistenceEnabled) {
        // No job is queued yet, so the save queue's state may be set up here.
        adoptOpening(openVault(m_protectionMode), true);
    }
}

PasswordManagerStore::PasswordManagerStore(OpenInBackground, ArchiveProtectionMode protectionMode,
                                           std::shared_ptr<PasswordArchiveStore> archive,
                                           MainThreadScheduler& scheduler, const Clock& clock,
                                           const Sleeper& sleeper, QObject* parent)
    : PasswordManagerStore(protectionMode, false, std::move(archive), scheduler, clock, sleeper, parent)
{
    m_persistenceEnabled = true;
    m_vaultOpen = false;
    retryOpening();
}

PasswordManagerStore::~PasswordManagerStore()
{
    // Run the queued jobs while every member they use still exists; their results are dropped.
    m_parseQueue.reset();
    m_saveQueue.reset();
}

void PasswordManagerStore::setCanModify(CanModify canModify)
{
    m_canModify = std::move(canModify);
}

void PasswordManagerStore::setHistoryItems(HistoryItems historyItems)
{
    m_historyItems = std::move(historyItems);
}

std::function<void(const ClipItem&, bool)> PasswordManagerStore::captureHandoff()
{
    // The returned function may outlive the store and then does nothing. Call it on the store's
    // thread, because process() reads the access state directly.
    return [self = QPointer<PasswordManagerStore>(this)](const ClipItem& clip, bool enabled) {
        if (self) {
            self->process(clip, enabled);
        }
    };
}

std::function<void(const std::vector<OTPImportCandidate>&, const QUuid&)>
PasswordManagerStore::recognitionHandoff()
{
    return [self = QPointer<PasswordManagerStore>(this)](const std::vector<OTPImportCandidate>& candidates,
                                                         const QUuid& clipID) {
        if (self) {
            self->offerOTP(candidates, clipID);
        }
    };
}

bool PasswordManagerStore::hasAccess() const
{
    // Until setCanModify() has supplied a callback the answer is no, even with an open vault. The
    // callback is asked afresh each time, so access can end between two steps of the same piece of
    // work.
    return m_vaultOpen && m_canModify && m_canModify();
}

QString PasswordManagerStore::lineText(const PasswordVaultLine& line)
{
    using Cause = PasswordVaultLine::Cause;
    switch (line.cause) {
    case Cause::keyMissing:
        return keyMissingMessage(line.missingKey.value_or(PasswordArchiveStoreError::MissingKey{}),
                                 line.protection);
    case Cause::keyUnavailable:
        return keyUnavailableMessage(line.keyring);
    case Cause::unreadableVault:
        return unreadableVaultMessage(line.path);
    case Cause::saveFailed:
        return saveFailedMessage();
    case Cause::keptForKeyring:
        return keptForKeyringMessage(line.keyring.value_or(KeychainKeyStoreError{}), line.path);
    case Cause::rollbackFailed:
        return rollbackFailedMessage();
    case Cause::incompleteSuggestion:
        return incompleteSuggestionMessage();
    case Cause::missingLogin:
        return missingLoginMessage();
    case Cause::hotp:
        return hotpMessage();
    case Cause::inconsistentPages:
        return inconsistentPagesMessage();
    case Cause::pageCountMismatch:
        return pageCountMismatchMessage();
    case Cause::pageReceived:
        return pageReceivedMessage(line.page, line.pages);
    }
    return QString();
}

std::optional<QString> PasswordManagerStore::keyMissing() const
{
    return m_keyMissing ? std::optional(lineText(*m_keyMissing)) : std::nullopt;
}

void PasswordManagerStore::setLastError(std::optional<QString> message)
{
    // Dropping m_line with the old text keeps a cause from outliving its message; later checks on
    // the cause would otherwise clear a message they do not belong to.
    m_line.reset();
    publishLine(std::move(message));
}

void PasswordManagerStore::showLine(PasswordVaultLine line)
{
    // The text is made before `line` is moved away. m_line keeps the cause and its details beside
    // the text, so that a later success can withdraw exactly its own message.
    const QString text = lineText(line);
    m_line = std::move(line);
    publishLine(text);
}

void PasswordManagerStore::publishLine(std::optional<QString> text)
{
    // An unchanged text raises no signal, so repeated failures of the same kind do not notify
    // listeners again.
    if (m_lastError == text) {
        return;
    }
    m_lastError = std::move(text);
    emit lastErrorChanged();
}

void PasswordManagerStore::setScanProgress(bool scanning, int64_t scanned, int64_t total, bool hasScanned)
{
    if (m_isScanningHistory == scanning && m_scannedHistoryCount == scanned && m_historyScanTotal == total &&
        m_hasScannedHistory == hasScanned) {
        return;
    }
    // All four values are set before the one signal, so a listener does not see a new count beside
    // an old total.
    m_isScanningHistory = scanning;
    m_scannedHistoryCount = scanned;
    m_historyScanTotal = total;
    m_hasScannedHistory = hasScanned;
    emit scanProgressChanged();
}

// MARK: Opening the vault

PasswordManagerStore::Opening PasswordManagerStore::openVault(ArchiveProtectionMode mode)
{
    // A move back that failed during a protection change leaves the vault in the other mode's
    // file: open it there and move it to this mode. Without a change under way it stays there.
    const ArchiveProtectionMode other = otherMode(mode);
    // The mode's own file wins when both exist; the other file is looked at only when this mode
    // has none.
    const bool elsewhere = !m_archive->exists(mode) && m_archive->exists(other);
    const bool recovering = elsewhere && m_archive->changeUnderWay();
    const ArchiveProtectionMode source = elsewhere ? other : mode;
    // An absent file and a vault from before scans were versioned both load without a scan
    // version. This flag tells them apart below, where the first must still be scanned and the
    // second counts as scanned.
    const bool existed = m_archive->exists(source);
    auto loaded = m_archive->load(source);
    if (!loaded) {
        const PasswordArchiveStoreError& error = loaded.error();
        qCWarning(lcPasswordManager) << "The password vault could not be opened:" << error.detail;
        if (error.kind == PasswordArchiveStoreError::Kind::keyUnavailable) {
            // Not the vault's fault: nothing is moved, and nothing may be written until it opens.
            return {std::nullopt, error};
        }
        if (error.leftInPlace) {
            // Remembered so that clearWayFor() moves the file aside before the first write; until
            // that succeeds no save goes to this mode.
            m_unopenedFiles.insert(source);
        }
        // The empty vault belongs to the current mode even when the unreadable one lay in the
        // other mode's file. Marked as never scanned, it lets the history be read again for logins
        // that were in the lost vault.
        m_diskMode = mode;
        PasswordVaultArchive fresh;
        fresh.historyScanVersion = neverScannedVersion;
        return {std::move(fresh), error};
    }
    PasswordVaultArchive vault = std::move(loaded).value();
    // Saves follow the file that was opened, not the mode in use. If the move further down fails,
    // the vault goes on being written where it lies.
    m_diskMode = source;
    if (!existed) {
        // A new vault says that no scan has run yet, so that once written (the flush at quit
        // writes it even while the password manager is off) it is not taken for a vault written
        // before scans were versioned, and the first access still scans the history.
        vault.historyScanVersion = neverScannedVersion;
    } else if (!vault.historyScanVersion) {
        // A vault written before scans were versioned counts as scanned.
        vault.historyScanVersion = historyScanVersion;
        // A vault about to be moved is written by migrate() anyway. Elsewhere a failed write costs
        // nothing: the version is also in the vault returned, and the next save carries it.
        if (!recovering) {
            (void)m_archive->save(vault, source);
        }
    }
    if (recovering) {
        if (auto moved = m_archive->migrate(vault, source, mode); moved) {
            m_diskMode = mode;
            qCInfo(lcPasswordManager) << "Moved the password vault back to the current protection mode.";
        } else {
            qCWarning(lcPasswordManager)
                << "The password vault stays in the other protection mode's file:" << moved.error().detail;
        }
    }
    return {std::move(vault), std::nullopt};
}

void PasswordManagerStore::adoptOpening(Opening opening, bool atLaunch)
{
    // No vault at all means the key could not be had. An unreadable vault arrives instead as an
    // empty vault together with a failure, and is adopted further down.
    if (!opening.vault) {
        // A key that is missing, rather than locked away, is said for what it is: asking the
        // keyring again cannot bring it back.
        const std::optional<PasswordArchiveStoreError::MissingKey> missing =
            opening.failure ? opening.failure->missingKey : std::nullopt;
        m_keyMissing = missing
                           ? std::optional(PasswordVaultLine{.cause = PasswordVaultLine::Cause::keyMissing,
                                                             .missingKey = missing,
                                                             .protection = m_protectionMode})
                           : std::nullopt;
        if (m_vaultOpen) {
            m_vaultOpen = false;
            emit vaultOpenChanged();
        }
        // Kept for runMigration(), which reports it as the cause when a move is asked for while
        // the vault is closed.
        m_closedBy = opening.failure;
        showLine(m_keyMissing.value_or(
            PasswordVaultLine{.cause = PasswordVaultLine::Cause::keyUnavailable,
                              .keyring = opening.failure ? opening.failure->keyring : std::nullopt}));
        return;
    }
    m_closedBy.reset();
    m_keyMissing.reset();
    // The engine gets its contents before the vault is declared open, so work started by that
    // signal does not act on the engine's former contents.
    m_engine = PasswordVaultEngine(*opening.vault);
    if (!m_vaultOpen) {
        m_vaultOpen = true;
        emit vaultOpenChanged();
    }
    if (opening.failure) {
        showLine({.cause = PasswordVaultLine::Cause::unreadableVault, .path = opening.failure->keptAs});
    } else if (lineShows(PasswordVaultLine::Cause::keyUnavailable) ||
               lineShows(PasswordVaultLine::Cause::keyMissing)) {
        setLastError(std::nullopt);
    }
    publish();
    // At launch the access callback has not been set yet, so there is nothing to reconcile; the
    // first reconcileAccess() from outside does that work.
    if (!atLaunch) {
        reconcileAccess();
    }
}

void PasswordManagerStore::retryOpening()
{
    if (!m_persistenceEnabled || m_vaultOpen) {
        return;
    }
    if (m_retryingOpen) {
        // The attempt under way may have read the key before the keyring was unlocked: one more
        // follows it, or this ask would be lost.
        m_retryAgain = true;
        return;
    }
    m_retryingOpen = true;
    // Migrations are refused while the vault is closed, so the mode cannot change meanwhile.
    m_saveQueue->async([this, mode = m_protectionMode] {
        Opening opening = openVault(mode);
        postToReceiver(this, [this, opening = std::move(opening)]() mutable {
            // Cleared before the result is adopted: a retry asked for by a signal handler then
            // starts a new attempt instead of waiting on one that has ended.
            m_retryingOpen = false;
            adoptOpening(std::move(opening), false);
            if (std::exchange(m_retryAgain, false)) {
                retryOpening();
            }
            // The signal waits for the last attempt of the chain. runMigration() listens for it
            // once, and an early signal would make it give up while another attempt may still open
            // the vault.
            if (!m_retryingOpen) {
                emit openingEnded();
            }
        });
    });
}

// MARK: Publishing and saving

void PasswordManagerStore::publish()
{
    // Readers see these copies, not the engine, so a change in the engine shows only after
    // publish() has run.
    m_records = m_engine.records;
    emit recordsChanged();
    m_suggestions = m_engine.suggestions;
    emit suggestionsChanged();
}

void PasswordManagerStore::cancelPendingSave()
{
    if (m_pendingSave) {
        // A save waits in one of two places. A queued job reads its ticket before each write
        // attempt, so this also ends its retries; a timer still running compares the token raised
        // below. An attempt already writing is not interrupted, but the queue is serial and the
        // newer snapshot follows it.
        m_pendingSave->cancelled = true;
        m_pendingSave.reset();
    }
    ++m_debounceToken;
}

void PasswordManagerStore::publishAndSave(bool immediately)
{
    publish();
    // The change is shown even when it cannot be written. With persistence off that is all that
    // happens.
    if (!m_persistenceEnabled || !m_vaultOpen) {
        return;
    }
    // The older save may be dropped because every snapshot is the whole archive, so the next one
    // contains its changes too.
    cancelPendingSave();
    ++m_changesMade;
    auto ticket = std::make_shared<SaveTicket>();
    m_pendingSave = ticket;
    if (immediately) {
        // The snapshot is taken here on the main thread; the job works on its own copy while the
        // engine goes on changing.
        queueSave(m_engine.archive(), std::move(ticket));
        return;
    }
    // Every change restarts the wait, so the snapshot taken when it ends holds the last change.
    m_scheduler.scheduleOnce(saveDebounceSeconds, this,
                             [this, token = m_debounceToken, ticket = std::move(ticket)]() mutable {
                                 // If a timer started with token 5 and another change has raised
                                 // the token to 6, the first timer does nothing and the second
                                 // takes the snapshot.
                                 if (token == m_debounceToken) {
                                     queueSave(m_engine.archive(), std::move(ticket));
                                 }
                             });
}

void PasswordManagerStore::noteSaved(uint64_t change)
{
    // Raises the saved mark and does not lower it: with 4 saved, change 7 makes it 7, while a late
    // 3 leaves it at 4. A failed exchange reloads `saved`, so the loop ends as soon as the mark
    // has reached `change`.
    uint64_t saved = m_changesSaved.load();
    while (saved < change && !m_changesSaved.compare_exchange_weak(saved, change)) {
    }
}

void PasswordManagerStore::queueSave(PasswordVaultArchive snapshot, std::shared_ptr<SaveTicket> ticket)
{
    m_saveQueue->async(
        [this, snapshot = std::move(snapshot), ticket = std::move(ticket), change = m_changesMade.load()] {
            bool cancelled = false;
            std::optional<KeptForKeyring> kept;
            const bool done = PersistenceRetryPolicy::run(
                m_sleeper,
                [&] {
                    // A cancelled job reports success to stop the retries; the separate flag keeps
                    // it from being counted as saved or announced. The save that replaced it does
                    // both.
                    if (ticket->cancelled) {
                        cancelled = true;
                        return true;
                    }
                    return writeOrKeep(snapshot, kept);
                },
                [&](double pause) { return !m_quitBudget.allows(pause); },
                [&] { return m_quitBudget.started(); });
            if (cancelled) {
                return;
            }
            if (done) {
                // Changes kept beside the vault count as saved too, since load() would find them
                // there.
                noteSaved(change);
            } else {
                qCCritical(lcPasswordManager)
                    << "Harnix password-vault persistence failed after automatic retries.";
            }
            postToReceiver(this, [this, done, kept = std::move(kept)] { sayWritten(done, kept); });
        });
}

void PasswordManagerStore::sayWritten(bool done, const std::optional<KeptForKeyring>& kept)
{
    if (!done) {
        // The user's change looked done: say that it is not on disk yet.
        m_keptForKeyring = false;
        showLine({.cause = PasswordVaultLine::Cause::saveFailed});
        return;
    }
    if (kept) {
        // The flag outlasts the message: even if another line replaces it, reconcileAccess() still
        // knows that changes wait for the keyring and writes them.
        m_keptForKeyring = true;
        showLine({.cause = PasswordVaultLine::Cause::keptForKeyring,
                  .path = kept->path,
                  .keyring = kept->keyring});
        return;
    }
    // A finished write withdraws only messages about failed or waiting saves. A line such as the
    // one about a failed move back is still true and stays.
    if (lineShows(PasswordVaultLine::Cause::saveFailed) ||
        (m_keptForKeyring && lineShows(PasswordVaultLine::Cause::keptForKeyring))) {
        setLastError(std::nullopt);
    }
    m_keptForKeyring = false;
}

// One write attempt on the save queue. True means the snapshot is on disk, in the vault or, when
// `kept` is filled, beside it; false asks the caller to try again or give up. `quiet` is for a
// write that repeats what the disk already holds: its failure is not logged and nothing is kept
// for it.
bool PasswordManagerStore::writeOrKeep(const PasswordVaultArchive& snapshot, std::optional<KeptForKeyring>& kept,
                                       bool* keyUnavailable, bool quiet)
{
    // Earlier attempts share this variable, so a result left from one of them must not pass for
    // this attempt's.
    kept.reset();
    const ArchiveProtectionMode mode = m_diskMode;
    // Comes before the save because an unopened vault under the same name would be replaced by it.
    if (!clearWayFor(mode)) {
        return false;
    }
    auto saved = m_archive->save(snapshot, mode);
    if (saved) {
        return true;
    }
    const PasswordArchiveStoreError& failure = saved.error();
    if (!quiet) {
        qCDebug(lcPasswordManager) << "Password-vault write attempt failed:" << failure.detail;
    }
    if (failure.kind != PasswordArchiveStoreError::Kind::keyUnavailable) {
        return false;
    }
    // Lets the flush at quit stop at once: waiting and asking again for an unavailable key would
    // only use up the remaining time.
    if (keyUnavailable) {
        *keyUnavailable = true;
    }
    // Nothing waits when the vault on disk already holds the snapshot: nothing to keep either.
    if (!failure.keyring || quiet) {
        return false;
    }
    // Another attempt would only wait for the keyring again (its prompt, its time): the key in use
    // seals the vault beside it at once, as the history keeps its changes.
    auto keptAt = m_archive->keepUnsaved(snapshot, mode);
    if (!keptAt) {
        qCWarning(lcPasswordManager) << "Keeping the password vault while the keyring cannot give its key failed:"
                                     << keptAt.error().detail;
        return false;
    }
    qCWarning(lcPasswordManager).noquote()
        << QStringLiteral("The keyring %1; kept the password vault sealed under the key in use in %2")
               .arg(ArchiveKeyMessages::keyringFailureClause(*failure.keyring), *keptAt);
    kept = KeptForKeyring{*failure.keyring, *keptAt};
    // Reported as success, which ends the retries and spares the user repeated keyring prompts for
    // the same change.
    return true;
}

bool PasswordManagerStore::clearWayFor(ArchiveProtectionMode mode)
{
    // Usually empty: a mode enters this set when its vault did not open and could not be renamed
    // at load. It leaves only after a successful move, so each later write tries the move again
    // first.
    if (!m_unopenedFiles.contains(mode)) {
        return true;
    }
    auto moved = m_archive->setAside(mode);
    if (!moved) {
        qCWarning(lcPasswordManager)
            << "An unopened password vault could not be set aside; it is not overwritten:"
            << moved.error().detail;
        return false;
    }
    m_unopenedFiles.erase(mode);
    return true;
}

// Writes the vault before the program quits and blocks until the save queue has done so. The
// result is true only when changes were lost, so a closed vault or disabled persistence gives
// false. A deadline, when given, also limits the retries of jobs already queued.
bool PasswordManagerStore::flushPersistence(std::optional<QuitRetryBudget::TimePoint> retryDeadline)
{
    if (retryDeadline) {
        m_quitBudget.start(*retryDeadline);
    }
    if (!m_persistenceEnabled || !m_vaultOpen) {
        return false;
    }
    // A save still waiting for its timer would come too late. Its changes are in the snapshot
    // taken next, so cancelling it loses nothing.
    cancelPendingSave();
    const PasswordVaultArchive snapshot = m_engine.archive();
    const uint64_t change = m_changesMade.load();
    bool lost = false;
    m_saveQueue->sync([this, &snapshot, change, &lost] {
        // Every write queued before has run. Unchanged since its last write, the vault on disk is
        // whole: a failure of this write loses nothing and is not said (at a logout the keyring
        // may already be going).
        const bool waited = m_changesSaved.load() < change;
        bool keyUnavailable = false;
        std::optional<KeptForKeyring> kept;
        if (PersistenceRetryPolicy::run(
                m_sleeper, [&] { return writeOrKeep(snapshot, kept, &keyUnavailable, !waited); },
                [&](double pause) { return keyUnavailable || !m_quitBudget.allows(pause); })) {
            noteSaved(change);
            if (kept) {
                std::fprintf(stderr,
                             "Harnix: the keyring %s; the latest password-vault changes were kept sealed "
                             "under the key in use in %s and are saved into the vault once the keyring "
                             "gives that key again.\n",
                             qPrintable(ArchiveKeyMessages::keyringFailureClause(kept->keyring)),
                             QFile::encodeName(kept->path).constData());
            }
            return;
        }
        if (!waited) {
            return;
        }
        qCCritical(lcPasswordManager)
            << "Harnix password-vault persistence could not be flushed before termination.";
        // Only a change that reached neither the vault nor the file beside it is reported as lost.
        lost = m_changesSaved.load() < change;
        if (lost) {
            std::fprintf(stderr, "Harnix: %s\n", qPrintable(lostAtThisQuitMessage()));
        }
    });
    return lost;
}

void PasswordManagerStore::waitForParseQueue()
{
    // The queue is serial, so an empty job run to its end means that all earlier ones have
    // finished. What they posted to the store may still be waiting to be handled.
    m_parseQueue->sync([] {});
}

void PasswordManagerStore::waitForSaveQueue()
{
    m_saveQueue->sync([] {});
}

// MARK: Protection migration

void PasswordManagerStore::migrateProtection(ArchiveProtectionMode to, MigrationCompletion completion)
{
    runMigration(to, false, std::move(completion));
}

void PasswordManagerStore::rollbackProtection(ArchiveProtectionMode to, MigrationCompletion completion)
{
    runMigration(to, true, std::move(completion));
}

// Moves the vault to another protection mode and changes m_protectionMode only after the files
// have followed. The completion may run before this function returns, when nothing has to be moved
// or the vault stays closed; otherwise it runs later, after the job on the save queue. `reopened`
// marks the second pass after an attempt to open the vault.
void PasswordManagerStore::runMigration(ArchiveProtectionMode to, bool rollback,
                                        MigrationCompletion completion, bool reopened)
{
    auto setMode = [this](ArchiveProtectionMode mode) {
        if (m_protectionMode != mode) {
            m_protectionMode = mode;
            emit protectionModeChanged();
        }
    };
    if (to == m_protectionMode) {
        completion(std::monostate{});
        return;
    }
    if (!m_persistenceEnabled) {
        setMode(to);
        completion(std::monostate{});
        return;
    }
    if (!m_vaultOpen) {
        // Without `reopened`, a vault that stays closed would be asked for again and again. A move
        // back does not ask at all and fails at once, so that it raises no further prompt.
        if (!rollback && !reopened) {
            // The user asked for the move: the vault's key is asked for again first (the keyring
            // may show its prompt), and the move follows once the vault has opened.
            connect(
                this, &PasswordManagerStore::openingEnded, this,
                [this, to, completion = std::move(completion)]() mutable {
                    runMigration(to, false, std::move(completion), true);
                },
                Qt::SingleShotConnection);
            retryOpening();
            return;
        }
        // The vault cannot be re-sealed without its key; its file stays where it is.
        if (rollback) {
            showLine({.cause = PasswordVaultLine::Cause::rollbackFailed});
        }
        // Reports why the last opening failed, including any missing key or keyring error, so that
        // migrationFailureCause() can turn it into advice.
        PasswordArchiveStoreError closed = m_closedBy.value_or(PasswordArchiveStoreError{
            PasswordArchiveStoreError::Kind::keyUnavailable, QString(), false});
        closed.detail = QStringLiteral("the password vault is not open: ") + closed.detail;
        completion(std::move(closed));
        return;
    }
    // The waiting changes travel in the snapshot below. Were the older save left in place, its
    // write would only be repeated by the move.
    cancelPendingSave();
    m_saveQueue->async([this, snapshot = m_engine.archive(), change = m_changesMade.load(), to, rollback,
                        setMode, completion = std::move(completion)]() mutable {
        // Read inside the job because an earlier job may have changed it, and because it can
        // differ from m_protectionMode after a move that failed.
        const ArchiveProtectionMode from = m_diskMode;
        MigrationResult result = std::monostate{};
        // Both names need to be free of unopened vaults: the old one is deleted by the move and
        // the new one is overwritten.
        if (!clearWayFor(from) || !clearWayFor(to)) {
            result =
                PasswordArchiveStoreError{PasswordArchiveStoreError::Kind::writeFailed,
                                          QStringLiteral("an unopened vault could not be set aside"), false};
        } else if (from == to) {
            // The vault already lies there; the changes that waited are written all the same.
            if (auto saved = m_archive->save(snapshot, to); !saved) {
                result = saved.error();
            }
        } else if (auto moved = m_archive->migrate(snapshot, from, to); moved) {
            m_diskMode = to;
        } else {
            result = moved.error();
        }
        // The move wrote the snapshot, so its changes need no further save; the flush at quit
        // relies on this mark.
        if (result) {
            noteSaved(change);
        }
        if (!result) {
            qCWarning(lcPasswordManager) << "Moving the password vault failed:" << result.error().detail;
        }
        postToReceiver(this, [this, result = std::move(result), to, rollback, setMode,
                              completion = std::move(completion)] {
            // The mode shown to the user follows the disk. After a failure it keeps its old value,
            // and m_diskMode still names the file that holds the vault.
            if (result) {
                setMode(to);
            } else {
                if (rollback) {
                    showLine({.cause = PasswordVaultLine::Cause::rollbackFailed});
                }
                // The changes that waited for the cancelled save go to where the vault still is.
                publishAndSave(true);
            }
            // Comes last, so the caller finds the new mode or the failure message already in
            // place.
            completion(result);
        });
    });
}

// MARK: Access

void PasswordManagerStore::reconcileAccess()
{
    // Must be called whenever access or the keyring may have changed. It asks for a closed vault
    // again, writes what was kept, and then starts or stops the scanning that access allows; the
    // calls that find nothing due end early.
    retryOpening();
    if (m_keptForKeyring && m_vaultOpen && m_persistenceEnabled) {
        // Changes wait beside the vault for the keyring (asked for again here, as after an
        // unlock): written now, not only with the next change.
        publishAndSave(true);
    }
    const bool access = hasAccess();
    const bool changed = access != m_accessWasEnabled;
    // Stored before any early return, so the next call compares against this one's answer.
    m_accessWasEnabled = access;
    if (!access) {
        if (changed) {
            // A new generation makes readings already on their way from the parse queue worthless
            // when they arrive. Both correlations are emptied too, so that pieces seen before
            // access ended are not joined with clips seen after it returns.
            m_scanGeneration = QUuid::createUuid();
            setScanProgress(false, m_scannedHistoryCount, m_historyScanTotal, m_hasScannedHistory);
            m_correlation.reset();
            m_historyCorrelation.reset();
        }
        return;
    }
    // A scan cut short did not record its version, so it is still due here and starts again from
    // the first clip when access returns.
    const bool scanDue = m_scanWaitingForHistory || m_engine.historyScanVersion != historyScanVersion;
    // Without a change of access, only what waited for the history's files is due (they may have
    // opened since).
    if (!changed && (m_isScanningHistory || (!scanDue && !m_countWaitingForHistory))) {
        return;
    }
    if (scanDue) {
        scanHistory(m_scanWaitingForHistory.value_or(false));
        return;
    }
    const std::optional<int64_t> count = historyCount();
    // When the history cannot be listed yet, the old numbers stay on screen and the flag makes the
    // next call count again.
    m_countWaitingForHistory = !count;
    setScanProgress(m_isScanningHistory, count.value_or(m_scannedHistoryCount),
                    count.value_or(m_historyScanTotal), true);
}

std::optional<int64_t> PasswordManagerStore::historyCount() const
{
    // No history source at all counts as an empty history, whereas a source that returns nothing
    // means its files are not open yet; callers wait in the second case.
    if (!m_historyItems) {
        return 0;
    }
    const std::optional<std::vector<ClipItem>> clips = m_historyItems();
    return clips ? std::optional<int64_t>(static_cast<int64_t>(clips->size())) : std::nullopt;
}

// MARK: Captured clips

void PasswordManagerStore::process(const ClipItem& clip, bool enabled)
{
    if (!enabled || !hasAccess()) {
        return;
    }
    m_parseQueue->async(
        [this, clip, generation = m_scanGeneration, mode = m_protectionMode, keyed = m_persistenceEnabled] {
            ClipReading reading{clip.id, PasswordHistoryAnalysis::fragments(clip, false),
                                PasswordHistoryAnalysis::otpCandidates(clip)};
            std::optional<QByteArray> key;
            // The key is fetched only for a clip that yielded fragments, so that ordinary clips do
            // not touch the key file or the keyring. If it cannot be had, suggestions are still
            // offered, just without a fingerprint.
            if (keyed && !reading.fragments.empty()) {
                if (auto found = m_archive->vaultKey(mode)) {
                    key = std::move(found).value();
                }
            }
            postToReceiver(this,
                           [this, reading = std::move(reading), key = std::move(key), generation]() mutable {
                               // Access may have ended, or a scan begun, while the clip was being
                               // read; its result then belongs to an earlier generation and is
                               // dropped.
                               if (generation == m_scanGeneration && hasAccess()) {
                                   bool changed = false;
                                   // Live clips have a correlation of their own, so that an old
                                   // clip passing through a history scan is not paired with one
                                   // just copied.
                                   applyReading(reading, m_correlation, key, changed);
                                   if (changed) {
                                       publishAndSave(false);
                                   }
                                   offerOTP(reading.candidates, reading.clipID);
                                   countArrivingClipChecked();
                               }
                               // Stands outside the condition, so the key is wiped when the
                               // reading is dropped as well.
                               wipe(key);
                           });
        });
}

void PasswordManagerStore::countArrivingClipChecked()
{
    // A scan under way counts its own clips; before the first scan nothing counts as checked.
    if (m_isScanningHistory || !m_hasScannedHistory) {
        return;
    }
    if (const std::optional<int64_t> count = historyCount()) {
        setScanProgress(false, *count, *count, true);
    }
}

// Feeds the fragments one by one into the given correlation, which may complete a suggestion with
// any of them. `changed` is raised but not lowered, so a caller can collect several clips and save
// once.
void PasswordManagerStore::applyReading(const ClipReading& reading, CredentialCorrelationEngine& correlation,
                                        const std::optional<QByteArray>& vaultKey, bool& changed)
{
    for (const CredentialFragment& fragment : reading.fragments) {
        if (!hasAccess()) {
            return;
        }
        const std::optional<PasswordSuggestion> suggestion = correlation.ingest(fragment, m_engine.records);
        if (!suggestion) {
            continue;
        }
        std::optional<QByteArray> fingerprint;
        // The fingerprint needs the vault key. Without one the offer goes in unmarked, and the
        // engine has no fingerprint to compare with earlier dismissals.
        if (vaultKey) {
            fingerprint = CredentialCorrelationEngine::suggestionFingerprint(*suggestion, *vaultKey);
        }
        if (m_engine.offer(*suggestion, fingerprint)) {
            changed = true;
        }
    }
}

// MARK: One-time codes

void PasswordManagerStore::expireMigrationBatches()
{
    const Date now = m_clock.now();
    // Each page received renews its batch's time, so the limit applies to the pause since the last
    // page, not to the whole import. A batch exactly at the limit still stays.
    std::erase_if(m_migrationBatches,
                  [&](const auto& entry) { return now - entry.second.updatedAt > migrationBatchLifetime; });
}

// Offers one-time-code setups found in a clip. Pages of a larger export are gathered until all
// have arrived and only then offered together, so that an import broken off halfway leaves nothing
// behind.
void PasswordManagerStore::offerOTP(const std::vector<OTPImportCandidate>& candidates,
                                    std::optional<QUuid> sourceClipID)
{
    if (candidates.empty() || !hasAccess()) {
        return;
    }
    expireMigrationBatches();
    const OTPImportCandidate& first = candidates.front();
    // A page needs all three batch values and more than one page in total; an export that fits on
    // a single page is offered directly.
    const bool isPage = first.batchID && first.batchSize && first.batchIndex && *first.batchSize > 1;
    if (!isPage) {
        for (const OTPImportCandidate& candidate : candidates) {
            offerConfiguration(candidate.configuration, sourceClipID);
        }
        return;
    }
    const int64_t batchID = *first.batchID;
    const int64_t size = *first.batchSize;
    const int64_t index = *first.batchIndex;
    const bool consistent =
        std::all_of(candidates.begin(), candidates.end(), [&](const OTPImportCandidate& c) {
            return c.batchID == first.batchID && c.batchSize == first.batchSize &&
                   c.batchIndex == first.batchIndex;
        });
    // The indexes run from 0 to size minus 1: for 3 pages, index 2 is the last and 3 is refused.
    // One odd candidate refuses the whole page, before any batch is touched.
    if (!consistent || index < 0 || index >= size) {
        showLine({.cause = PasswordVaultLine::Cause::inconsistentPages});
        return;
    }
    auto found = m_migrationBatches.find(batchID);
    if (found == m_migrationBatches.end()) {
        found = m_migrationBatches.emplace(batchID, MigrationBatch{size, {}, m_clock.now()}).first;
    } else if (found->second.size != size) {
        // Pages that disagree cannot be completed reliably, so the gathered ones are discarded and
        // the import starts over with the next page.
        m_migrationBatches.erase(found);
        showLine({.cause = PasswordVaultLine::Cause::pageCountMismatch});
        return;
    }
    MigrationBatch& batch = found->second;
    // Stored by index, so copying the same page twice replaces it and does not count as progress:
    // page 0 read twice out of 2 still leaves one missing.
    batch.pages[index] = candidates;
    batch.updatedAt = m_clock.now();
    if (static_cast<int64_t>(batch.pages.size()) < size) {
        showLine({.cause = PasswordVaultLine::Cause::pageReceived, .page = index, .pages = size});
        return;
    }
    // The pages are taken out before the entry is erased, because `batch` refers into that entry.
    const MigrationBatch complete = std::move(batch);
    m_migrationBatches.erase(found);
    // Withdraws the page-count line before the setups are offered. Done afterwards, it would wipe
    // out a message that offerConfiguration() shows for one of them.
    setLastError(std::nullopt);
    for (const auto& [pageIndex, page] : complete.pages) {
        for (const OTPImportCandidate& candidate : page) {
            offerConfiguration(candidate.configuration, sourceClipID);
        }
    }
}

bool PasswordManagerStore::identitiesMatch(const std::optional<QString>& service,
                                           const std::optional<QString>& username,
                                           const OTPConfiguration& otp)
{
    const QString issuer = SearchFolding::fold(otp.issuer);
    const QString account = SearchFolding::fold(otp.accountName);
    const QString foldedService = SearchFolding::fold(service.value_or(QString()));
    const QString foldedUser = SearchFolding::fold(username.value_or(QString()));
    // Every text contains the empty text, so without this check a setup that names no issuer would
    // match every service.
    if (issuer.isEmpty() || foldedService.isEmpty()) {
        return false;
    }
    // Either name may be the longer one: issuer “acme” matches service “acme mail” and the other
    // way round. The account must be equal after folding, and an empty account matches nothing.
    if (!foldedService.contains(issuer) && !issuer.contains(foldedService)) {
        return false;
    }
    return !account.isEmpty() && account == foldedUser;
}

// Finds a place for one setup: nothing if a login already has it, joined to a pending suggestion
// if exactly one matches, otherwise a new suggestion to attach it to a login.
void PasswordManagerStore::offerConfiguration(const OTPConfiguration& configuration,
                                              const std::optional<QUuid>& sourceClipID)
{
    if (!hasAccess()) {
        return;
    }
    if (configuration.kind != OTPKind::totp) {
        showLine({.cause = PasswordVaultLine::Cause::hotp});
        return;
    }
    const bool alreadySaved =
        std::any_of(m_engine.records.begin(), m_engine.records.end(), [&](const PasswordRecord& record) {
            return record.otp && sameSetup(*record.otp, configuration);
        });
    if (alreadySaved) {
        return;
    }

    // These pointers refer into the engine's list and hold only until it changes; the match is
    // therefore copied before it is updated.
    std::vector<const PasswordSuggestion*> pending;
    for (const PasswordSuggestion& suggestion : m_engine.suggestions) {
        if (!suggestion.otp && identitiesMatch(suggestion.serviceName, suggestion.username, configuration)) {
            pending.push_back(&suggestion);
        }
    }
    // With two or more matches the choice would be a guess, so the setup becomes a suggestion of
    // its own instead.
    if (pending.size() == 1) {
        PasswordSuggestion joined = *pending.front();
        joined.otp = configuration;
        joined.reason =
            QStringLiteral("Login, password, and OTP identity match the same service and account.");
        if (sourceClipID) {
            // The same clip may have supplied the login as well, so its id is added only if it is
            // not listed yet.
            if (std::find(joined.contributingClipIDs.begin(), joined.contributingClipIDs.end(),
                          *sourceClipID) == joined.contributingClipIDs.end()) {
                joined.contributingClipIDs.push_back(*sourceClipID);
            }
            joined.sensitiveSourceClipIDs = std::vector<QUuid>{*sourceClipID};
        } else {
            joined.sensitiveSourceClipIDs.reset();
        }
        m_engine.updateSuggestion(joined);
        publishAndSave(false);
        return;
    }

    std::optional<QUuid> target;
    int matches = 0;
    for (const PasswordRecord& record : m_engine.records) {
        if (identitiesMatch(record.serviceName, record.username, configuration)) {
            ++matches;
            target = record.id;
        }
    }
    // One matching login becomes the target with high confidence. With none, or with two, the
    // target is empty, the confidence medium, and the user is asked to choose.
    if (matches != 1) {
        target.reset();
    }
    PasswordSuggestion suggestion(
        QUuid::createUuid(), PasswordSuggestionKind::otpAttachment(target), configuration.issuer,
        std::nullopt, configuration.accountName, std::nullopt, configuration,
        target ? PasswordSuggestionConfidence::high : PasswordSuggestionConfidence::medium,
        target ? QStringLiteral("An OTP setup QR matches this service and account.")
               : QStringLiteral("An OTP setup QR was copied. Choose the matching login."),
        sourceClipID ? std::vector<QUuid>{*sourceClipID} : std::vector<QUuid>{}, m_clock.now());
    if (sourceClipID) {
        suggestion.sensitiveSourceClipIDs = std::vector<QUuid>{*sourceClipID};
    }
    if (m_engine.offer(suggestion, std::nullopt)) {
        publishAndSave(false);
    }
}

// MARK: The user's changes

std::optional<PasswordRecord> PasswordManagerStore::confirm(const PasswordSuggestion& suggestion)
{
    if (!hasAccess()) {
        return std::nullopt;
    }
    // Only the id is passed on, so what becomes a login is the engine's current suggestion, not
    // the caller's copy, which may be out of date.
    auto record = m_engine.confirm(suggestion.id, m_clock.now());
    if (!record) {
        showLine({.cause = PasswordVaultLine::Cause::incompleteSuggestion});
        return std::nullopt;
    }
    clearRefusalMessage();
    // Confirmed and attached logins are saved without the delay, as they are the user's own
    // decisions and may be the last thing done before quitting.
    publishAndSave(true);
    return std::move(record).value();
}

bool PasswordManagerStore::attach(const OTPConfiguration& configuration, const QUuid& recordID)
{
    if (!hasAccess()) {
        return false;
    }
    // The login may have been deleted while the user was choosing; then nothing changes and
    // nothing is saved.
    if (!m_engine.attach(configuration, recordID, m_clock.now())) {
        showLine({.cause = PasswordVaultLine::Cause::missingLogin});
        return false;
    }
    // The setup now belongs to the login: an offer to attach it somewhere has nothing left to do
    // (a new offer of it would be ignored as well).
    std::erase_if(m_engine.suggestions, [&](const PasswordSuggestion& suggestion) {
        return suggestion.kind.which() == PasswordSuggestionKind::Case::otpAttachment && suggestion.otp &&
               sameSetup(*suggestion.otp, configuration);
    });
    clearRefusalMessage();
    publishAndSave(true);
    return true;
}

void PasswordManagerStore::clearRefusalMessage()
{
    // What the user was asked to do is done.
    if (lineShows(PasswordVaultLine::Cause::incompleteSuggestion) ||
        lineShows(PasswordVaultLine::Cause::missingLogin)) {
        setLastError(std::nullopt);
    }
}

void PasswordManagerStore::add(const PasswordRecord& record)
{
    if (!hasAccess()) {
        return;
    }
    m_engine.add(record);
    publishAndSave(true);
}

void PasswordManagerStore::updateSuggestion(PasswordSuggestion suggestion)
{
    if (!hasAccess()) {
        return;
    }
    // Marks the suggestion as touched by the user before it goes into the engine. The save is
    // delayed, so a run of small edits leads to one write.
    suggestion.userEdited = true;
    m_engine.updateSuggestion(suggestion);
    publishAndSave(false);
}

void PasswordManagerStore::deleteRecord(const QUuid& id)
{
    m_engine.deleteRecord(id);
    publishAndSave(true);
}

void PasswordManagerStore::dismiss(PasswordSuggestion suggestion)
{
    // Dismissing takes two steps: the suggestion disappears at once, without a fingerprint, and
    // the second call below adds the fingerprint when the key has been read.
    m_engine.dismiss(suggestion.id, std::nullopt, m_clock.now());
    publishAndSave(false);
    if (!m_persistenceEnabled || !m_vaultOpen) {
        return;
    }
    // The key is read off the main thread (the secret service may take its time); the dismissal
    // is remembered once its fingerprint is known.
    m_parseQueue->async([this, suggestion = std::move(suggestion), mode = m_protectionMode] {
        auto key = m_archive->vaultKey(mode);
        // Without the key the suggestion stays dismissed, but no fingerprint of it is recorded.
        if (!key) {
            return;
        }
        std::optional<QByteArray> fingerprint =
            CredentialCorrelationEngine::suggestionFingerprint(suggestion, *key);
        // Wiped before the check that follows, so both ways out leave no key behind.
        Crypto::wipe(*key);
        if (!fingerprint) {
            return;
        }
        postToReceiver(this, [this, id = suggestion.id, fingerprint = std::move(fingerprint)] {
            m_engine.dismiss(id, fingerprint, m_clock.now());
            publishAndSave(false);
        });
    });
}

// MARK: History scans

void PasswordManagerStore::scanHistory(bool force)
{
    if (!hasAccess() || (!force && m_engine.historyScanVersion == historyScanVersion)) {
        return;
    }
    std::optional<std::vector<ClipItem>> listed =
        m_historyItems ? m_historyItems() : std::optional<std::vector<ClipItem>>(std::vector<ClipItem>{});
    if (!listed) {
        // The wish is remembered for reconcileAccess(), and a forced one stays forced: a later
        // unforced call cannot turn it into a scan that the version check would skip.
        m_scanWaitingForHistory = force || m_scanWaitingForHistory.value_or(false);
        return;
    }
    m_scanWaitingForHistory.reset();
    // A scan already under way holds the old generation and stops at its next step, so two scans
    // do not report progress at once.
    m_scanGeneration = QUuid::createUuid();
    m_historyCorrelation.reset();
    std::vector<ClipItem> clips = std::move(*listed);
    setScanProgress(true, 0, static_cast<int64_t>(clips.size()), m_hasScannedHistory);
    m_parseQueue->async(
        [this, copy = m_engine, clips = std::move(clips), generation = m_scanGeneration]() mutable {
            // The repair runs on a copy while the live suggestions may change. Handing over the
            // list from before and after lets the engine apply the repairs to what it holds by
            // then, instead of having its list replaced.
            const std::vector<PasswordSuggestion> original = copy.suggestions;
            const bool repaired = copy.repairDetectedSuggestions(clips);
            // Comes after the repair, because sorting takes the clips away. The sorted list is
            // shared and constant, so the batches pass it between threads without copying it.
            auto sorted = std::make_shared<const std::vector<ClipItem>>(inCaptureOrder(std::move(clips)));
            postToReceiver(this, [this, generation, repaired, original,
                                  repairedList = std::move(copy.suggestions), sorted = std::move(sorted)] {
                if (generation != m_scanGeneration || !hasAccess()) {
                    return;
                }
                if (repaired) {
                    m_engine.applySuggestionRepairs(original, repairedList);
                    publishAndSave(true);
                }
                scanBatch(sorted, 0, generation);
            });
        });
}

// One step of the scan: it parses a slice of clips on the parse queue, applies it on the main
// thread and then calls itself with the next offset. The main thread is free while a slice is
// parsed.
void PasswordManagerStore::scanBatch(std::shared_ptr<const std::vector<ClipItem>> clips, size_t offset,
                                     QUuid generation)
{
    if (generation != m_scanGeneration || !hasAccess()) {
        return;
    }
    if (offset >= clips->size()) {
        // Recorded only when the end is reached, so a scan that was stopped is not taken for a
        // complete one. An empty history arrives here on the first call.
        m_engine.historyScanVersion = historyScanVersion;
        setScanProgress(false, m_scannedHistoryCount, m_historyScanTotal, true);
        publishAndSave(true);
        return;
    }
    // The last slice may be shorter: were the batch size 100, 250 clips would be read as 0 to 100,
    // 100 to 200 and 200 to 250, the end not included.
    const size_t end = std::min(offset + scanBatchSize, clips->size());
    m_parseQueue->async(
        [this, clips, offset, end, generation, mode = m_protectionMode, keyed = m_persistenceEnabled] {
            std::vector<ClipReading> readings;
            readings.reserve(end - offset);
            bool anyFragments = false;
            for (size_t index = offset; index < end; ++index) {
                const ClipItem& clip = (*clips)[index];
                readings.push_back({clip.id, PasswordHistoryAnalysis::fragments(clip, true),
                                    PasswordHistoryAnalysis::otpCandidates(clip)});
                anyFragments = anyFragments || !readings.back().fragments.empty();
            }
            std::optional<QByteArray> key;
            // One key serves the whole slice, and a slice without fragments asks for none.
            if (keyed && anyFragments) {
                if (auto found = m_archive->vaultKey(mode)) {
                    key = std::move(found).value();
                }
            }
            postToReceiver(this, [this, clips, end, generation, readings = std::move(readings),
                                  key = std::move(key)]() mutable {
                if (generation != m_scanGeneration || !hasAccess()) {
                    wipe(key);
                    return;
                }
                bool changed = false;
                for (const ClipReading& reading : readings) {
                    // The correlation lives on between slices, so a login and a password that fall
                    // on both sides of a slice boundary can still be joined.
                    applyReading(reading, m_historyCorrelation, key, changed);
                    offerOTP(reading.candidates, reading.clipID);
                }
                // The key is needed only for the fingerprints made above, and the next slice reads
                // its own.
                wipe(key);
                setScanProgress(true, static_cast<int64_t>(end), m_historyScanTotal, m_hasScannedHistory);
                // Saved with the delay, so that finds in slices close together share a write; the
                // end of the scan saves at once.
                if (changed) {
                    publishAndSave(false);
                }
                scanBatch(clips, end, generation);
            });
        });
}

} // namespace tambrel
