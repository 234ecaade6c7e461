#include "Store/ClipboardStore.h"

#include "Store/ArchiveKeyMessages.h"

#include "Foundation/Crypto.h"
#include "Foundation/SecureFiles.h"
#include "History/CapturedContentMetadata.h"
#include "History/CredentialDetector.h"
#include "Shell/PersistenceRetryPolicy.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tambrel {

Q_LOGGING_CATEGORY(lcHistoryStore, "com.pelgrove.Tambrel.history")

namespace {

// "1 changed clip", "2 changed clips".
QString changedClips(int64_t count)
{
    return count == 1 ? QStringLiteral("1 changed clip") : QStringLiteral("%1 changed clips").arg(count);
}

HistoryRunError toRunError(const HistoryTransferEncodeError& error)
{
    return std::visit([](const auto& inner) { return HistoryRunError(inner); }, error);
}

// Moves the identifiers in `changed` that are not among `present` over to `gone`: a clip changed
// and then deleted is saved as a deletion.
void moveDeletedTo(QSet<QUuid>& changed, QSet<QUuid>& gone, const QSet<QUuid>& present)
{
    for (auto it = changed.begin(); it != changed.end();) {
        if (present.contains(*it)) {
            ++it;
        } else {
            gone.insert(*it);
            it = changed.erase(it);
        }
    }
}

} // namespace

QString ClipboardStore::unreadableArchiveMessage(const QStringList& keptAs)
{
    const QString message =
        QStringLiteral("Harnix protected an unreadable archive and started a fresh history.");
    return keptAs.isEmpty() ? message : message + u' ' + EncryptedArchiveStore::keptFilesSentence(keptAs);
}

QString ClipboardStore::partlyReadMessage(const QStringList& keptAs, int64_t unreadableClips)
{
    QString message =
        QStringLiteral("Harnix could not read part of the saved clipboard history and opened the rest.");
    if (unreadableClips == 1) {
        message += QStringLiteral(" 1 clip could not be read and was left out.");
    } else if (unreadableClips > 1) {
        message += QStringLiteral(" %1 clips could not be read and were left out.").arg(unreadableClips);
    }
    return keptAs.isEmpty() ? message : message + u' ' + EncryptedArchiveStore::keptFilesSentence(keptAs);
}

QString ClipboardStore::openingMessage()
{
    return QStringLiteral("Opening the clipboard history\u2026 If the keyring asks for your password, "
                          "unlock it to see your clips.");
}

QString ClipboardStore::saveFailedMessage()
{
    return QStringLiteral("Harnix could not save the history. Your changes are kept in memory and will be "
                          "saved with the next change; if Harnix quits before then, they may be lost.");
}

QString ClipboardStore::lostAtQuitMessage(int64_t count)
{
    return count == 1
               ? QStringLiteral("1 clip copied or changed before Harnix last quit could not be saved.")
               : QStringLiteral("%1 clips copied or changed before Harnix last quit could not be saved.")
                     .arg(count);
}

QString ClipboardStore::lostAtThisQuitMessage(int64_t count)
{
    return count == 1
               ? QStringLiteral("Harnix could not save 1 clip before quitting; it is lost.")
               : QStringLiteral("Harnix could not save %1 clips before quitting; they are lost.").arg(count);
}

QString ClipboardStore::importGivenUpMessage()
{
    return QStringLiteral(
        "A history import was under way when Harnix last quit and was given up, so none of "
        "its clips were saved. To add them, import the file again in Settings \u2192 History.");
}

QString ClipboardStore::importGivenUpRecordURL() const
{
    return m_archive->directoryURL + QStringLiteral("/history-import-given-up");
}

std::optional<QString> ClipboardStore::refusalMessage(const HistoryRunError& error)
{
    if (const auto* tooLarge = std::get_if<HistoryImportTooLargeError>(&error)) {
        return QStringLiteral("This file is %1 MB; Harnix imports history archives of up to %2 MB. "
                              "Nothing was imported.")
            .arg((tooLarge->fileBytes + (1 << 20) - 1) >> 20)
            .arg(maximumImportBytes >> 20);
    }
    if (std::holds_alternative<HistoryImportNotAFileError>(error)) {
        return QStringLiteral("This is not an ordinary file but a pipe, a socket or a device, so Harnix did "
                              "not read it. Choose an exported history archive; nothing was imported.");
    }
    const auto* notOpen = std::get_if<HistoryNotOpenError>(&error);
    if (!notOpen) {
        return std::nullopt;
    }
    if (std::holds_alternative<ArchiveKeyMissingError>(notOpen->cause)) {
        return QStringLiteral("Harnix could not open your saved clipboard history because its key is "
                              "missing. Nothing was changed.");
    }
    if (std::holds_alternative<ArchiveWrongKeyError>(notOpen->cause)) {
        return QStringLiteral("Harnix could not open your saved clipboard history because its key does not "
                              "open it: the history was sealed under another key. Nothing was changed.");
    }
    if (const auto* keyring = std::get_if<KeychainKeyStoreError>(&notOpen->cause)) {
        if (ArchiveKeyMessages::keyringRefusal(*keyring) == KeyringRefusal::locked) {
            return QStringLiteral("Harnix could not open your saved clipboard history because its key in "
                                  "the keyring is not available (is the keyring locked?). Nothing was "
                                  "changed; unlock the keyring and try again.");
        }
        return QStringLiteral("Harnix could not open your saved clipboard history because the keyring %1 "
                              "when asked for its key. Nothing was changed; try again in a moment.")
            .arg(ArchiveKeyMessages::keyringFailureClause(*keyring));
    }
    if (std::holds_alternative<LocalKeyFileStoreFailure>(notOpen->cause)) {
        return QStringLiteral("Harnix could not open your saved clipboard history because its key file "
                              "could not be read. Nothing was changed.");
    }
    return QStringLiteral("Harnix could not open your saved clipboard history, so it was left "
                          "unchanged. Try again in a moment.");
}

ClipboardStore::ClipboardStore(ArchiveProtectionMode protectionMode, bool persistenceEnabled,
                               std::shared_ptr<EncryptedArchiveStore> archive, const Clock& clock,
                               const Sleeper& sleeper, QObject* parent)
    : ClipboardStore(protectionMode, persistenceEnabled, true, std::move(archive), clock, sleeper, parent)
{
}

ClipboardStore::ClipboardStore(OpenInBackground, ArchiveProtectionMode protectionMode,
                               std::shared_ptr<EncryptedArchiveStore> archive, const Clock& clock,
                               const Sleeper& sleeper, QObject* parent)
    : ClipboardStore(protectionMode, true, false, std::move(archive), clock, sleeper, parent)
{
}

ClipboardStore::ClipboardStore(ArchiveProtectionMode protectionMode, bool persistenceEnabled, bool openNow,
                               std::shared_ptr<EncryptedArchiveStore> archive, const Clock& clock,
                               const Sleeper& sleeper, QObject* parent)
    : QObject(parent), m_archive(std::move(archive)), m_clock(clock), m_sleeper(sleeper),
      m_protectionMode(protectionMode), m_persistenceEnabled(persistenceEnabled),
      m_transferQueue(std::make_unique<SerialQueue>(QString::fromLatin1(transferQueueLabel))),
      m_saveQueue(std::make_unique<SerialQueue>(QString::fromLatin1(saveQueueLabel)))
{
    if (!m_persistenceEnabled) {
        return;
    }
    m_historyOpen = false;
    // The record goes once the count has been said: a start whose history does not open leaves
    // it for the next one.
    QStringList atLastQuit;
    if (const int64_t lost = m_archive->lostChanges(); lost > 0) {
        atLastQuit << lostAtQuitMessage(lost);
    }
    if (QFileInfo(importGivenUpRecordURL()).exists()) {
        atLastQuit << importGivenUpMessage();
    }
    if (!atLastQuit.isEmpty()) {
        m_lostMessage = atLastQuit.join(u' ');
    }
    // Reported on the thread that asked for the key; shown here.
    m_archive->setKeyNoticeHandler(
        [this](ArchiveProtectionMode mode, EncryptedArchiveStore::KeyNotice notice, const QString& kept) {
            postToReceiver(this, [this, mode, notice, kept] { takeKeyNotice(mode, notice, kept); });
        });
    if (openNow) {
        QStringList keptAs;
        int64_t unreadableRows = 0;
        adoptOpening(prepareOpening(readFiles(*m_archive, m_protectionMode, &keptAs, &unreadableRows)),
                     keptAs, unreadableRows);
    } else {
        showLine(HistoryLine{.cause = HistoryLine::Cause::opening});
        startOpening();
    }
    const ArchiveProtectionMode mode = m_protectionMode;
    const std::shared_ptr<EncryptedArchiveStore> files = m_archive;
    // Clean-up an earlier migration could not finish is retried with the writes.
    queueInOrder([files, mode] { (void)files->finishPendingCleanup(mode); });
}

ClipboardStore::~ClipboardStore()
{
    // An import under way stops at its next clip instead of holding up the end.
    m_abandonTransfers = true;
    if (m_persistenceEnabled) {
        // Waits for a notice being reported: none reaches this object afterwards.
        m_archive->setKeyNoticeHandler({});
    }
    // Run the queued jobs while every member they use still exists.
    m_saveQueue.reset();
    m_transferQueue.reset();
}

Expected<BrelArchive, EncryptedArchiveStoreFailure>
ClipboardStore::readFiles(const EncryptedArchiveStore& archive, ArchiveProtectionMode mode,
                          QStringList* keptAs, int64_t* unreadableRows)
{
    // A protection change that stopped after writing the new mode's files and before the setting
    // was written leaves this mode without its archive and the history in the other one: it is
    // moved here, as the setting says, with any changes this mode's overlay holds merged in, never
    // replaced by a fresh history under a new key.
    if (const auto source = archive.interruptedMoveSource(mode)) {
        auto other = archive.load(*source, keptAs, unreadableRows);
        if (!other) {
            return other.error();
        }
        auto moved = archive.migrate(other->items, *source, mode);
        if (!moved) {
            return moved.error();
        }
        qCInfo(lcHistoryStore) << "Finished a protection change that had stopped half-way.";
    }
    auto loaded = archive.load(mode, keptAs, unreadableRows);
    // One that stopped after writing this mode's archive left the old mode's files: moved again
    // (which adds nothing the archive does not hold) and removed, or clips cleared later would
    // come back from them. Left where they are when they do not open.
    if (const auto left = loaded ? archive.unfinishedMoveSource(mode) : std::nullopt) {
        auto other = archive.load(*left);
        auto moved = other ? archive.migrate(other->items, *left, mode)
                           : Expected<std::vector<ClipItem>, EncryptedArchiveStoreFailure>(other.error());
        if (moved) {
            loaded->items = std::move(moved).value();
        } else {
            qCWarning(lcHistoryStore) << "The files a protection change left behind could not be removed:"
                                      << describeFailure(moved.error());
        }
    }
    return loaded;
}

void ClipboardStore::startOpening()
{
    if (m_opening) {
        // The attempt under way may have read the key before the keyring was unlocked: one more
        // follows it, or this ask would be lost.
        m_openAgain = true;
        return;
    }
    m_opening = true;
    // In the save queue's order: writes queued before it are in the files it reads.
    queueInOrder([this, files = m_archive, mode = m_protectionMode] {
        QStringList keptAs;
        int64_t unreadableRows = 0;
        Opening opened = prepareOpening(readFiles(*files, mode, &keptAs, &unreadableRows));
        postToReceiver(this, [this, opened = std::move(opened), keptAs, unreadableRows]() mutable {
            adoptOpening(std::move(opened), keptAs, unreadableRows);
        });
    });
}

bool ClipboardStore::isWaitingForKeyring() const
{
    return !m_historyOpen && m_notOpenCause && std::holds_alternative<KeychainKeyStoreError>(*m_notOpenCause);
}

void ClipboardStore::unlockHistory()
{
    if (m_historyOpen) {
        return;
    }
    m_archive->askKeyringAgain();
    openHistory({});
}

void ClipboardStore::keyringMayHaveUnlocked()
{
    if (!m_persistenceEnabled) {
        return;
    }
    if (!m_historyOpen) {
        openHistory({});
        return;
    }
    writeKeptChanges();
}

void ClipboardStore::writeKeptChanges()
{
    // A protection change writes the whole history into its target and decides the mode; what
    // waits is written with the next change after it.
    if (!m_persistenceEnabled || m_isChangingProtection) {
        return;
    }
    if (!m_keyringWait && !QFileInfo::exists(m_archive->unsavedURL(m_protectionMode))) {
        return;
    }
    // A save job with no change of its own: it writes the deferred changes and moves the unsaved
    // file into the overlay once the keyring gives the key.
    auto nothingNew = std::make_shared<GatheredChanges>();
    nothingNew->mode = m_protectionMode;
    queueInOrder([this, nothingNew] { runSaveJob(nothingNew); });
}

void ClipboardStore::openHistory(OpenCompletion completion)
{
    if (m_historyOpen) {
        if (completion) {
            completion(std::monostate{});
        }
        return;
    }
    if (completion) {
        m_openWaiters.push_back(std::move(completion));
    }
    startOpening();
}

ClipboardStore::Opening
ClipboardStore::prepareOpening(Expected<BrelArchive, EncryptedArchiveStoreFailure> loaded)
{
    if (!loaded) {
        return loaded.error();
    }
    auto metadata = CapturedContentMetadata::upgrade(std::move(loaded->items));
    auto credentials = CredentialDetector::upgrade(std::move(metadata.items));
    auto opened = std::make_shared<OpenedHistory>();
    if (metadata.changed || credentials.changed) {
        opened->upgraded = credentials.items;
    }
    opened->engine = HistoryEngine(std::move(credentials.items));
    return opened;
}

void ClipboardStore::adoptOpening(Opening loaded, const QStringList& keptAs, int64_t unreadableRows)
{
    m_opening = false;
    // An attempt that set a damaged file aside may be followed by one that opens what is left (an
    // ask that came meanwhile): the kept files are named whichever attempt ends the opening.
    m_keptAs += keptAs;
    m_unreadableRows += unreadableRows;
    if (!loaded && std::exchange(m_openAgain, false)) {
        // Asked again while this attempt was under way: the next one answers the waiters.
        startOpening();
        return;
    }
    m_openAgain = false;
    std::vector<OpenCompletion> waiters = std::exchange(m_openWaiters, {});
    if (!loaded) {
        qCWarning(lcHistoryStore) << "The history could not be loaded:" << describeFailure(loaded.error());
        if (announceFilesSetAside(false)) {
            showLostChanges();
        }
        if (keptAs.isEmpty()) {
            // Nothing was damaged or set aside: say what opens the files. A later attempt's
            // message does not replace one of the shell's.
            if (!m_lastError || lineShows(HistoryLine::Cause::opening) ||
                lineShows(HistoryLine::Cause::notOpen)) {
                showLine(HistoryLine{.cause = HistoryLine::Cause::notOpen, .failure = loaded.error()});
            }
        }
        m_notOpenCause = loaded.error();
        const HistoryRunError error = HistoryNotOpenError{m_protectionMode, loaded.error()};
        emit openingFinished(false);
        for (OpenCompletion& waiter : waiters) {
            waiter(error);
        }
        return;
    }
    HistoryEngine engine = std::move((*loaded)->engine);
    std::vector<ClipItem> upgraded = std::move((*loaded)->upgraded);
    const bool filesHeldClips = !engine.items().empty();
    // What was shown before the files opened is newer than its stored copy, and a clip deleted
    // meanwhile stays deleted.
    engine.deleteClips(m_seenBeforeOpen);
    std::vector<ClipItem> shown = m_engine.items().toVector();
    std::reverse(shown.begin(), shown.end());
    const QSet<QUuid> shownIds = currentIds();
    // A clip captured meanwhile goes in as a capture would, so content already stored stays one clip.
    QSet<QUuid> written;
    for (ClipItem& clip : shown) {
        written.insert(engine.ingest(std::move(clip), 0));
    }
    m_engine = std::move(engine);
    m_historyOpen = true;
    m_openForKeeping = true;
    if (!upgraded.empty()) {
        // Written back beside the main thread (a failure is dropped: the upgrade simply runs again
        // at the next start). Clips deleted or captured again meanwhile are left to their own
        // writes, which are newer.
        queueInOrder([archive = m_archive, mode = m_protectionMode, upgraded = std::move(upgraded),
                      skipped = m_seenBeforeOpen + written]() mutable {
            std::erase_if(upgraded, [&](const ClipItem& clip) { return skipped.contains(clip.id); });
            if (auto saved = archive->apply(upgraded, {}, mode); !saved) {
                qCDebug(lcHistoryStore)
                    << "Re-saving upgraded clips failed:" << describeFailure(saved.error());
            }
        });
    }
    m_seenBeforeOpen.clear();
    // The files opened after all (the keyring was unlocked, say): the message that they were being
    // opened or could not be is over. One naming files set aside stays until it has been seen.
    if (lineShows(HistoryLine::Cause::opening) || lineShows(HistoryLine::Cause::notOpen)) {
        showLine(std::nullopt);
    }
    m_notOpenCause.reset();
    announceFilesSetAside(filesHeldClips || m_unreadableRows > 0);
    showLostChanges();
    // The whole list is new to the windows; what was captured meanwhile is written too.
    if (shownIds.isEmpty()) {
        publishReplaced();
    } else {
        publishAndPersist(written, shownIds - currentIds(), true);
    }
    setArchiveDiskBytes(m_archive->diskSize(m_protectionMode));
    // Changes an earlier quit or a refusing keyring kept beside the history are in the list now;
    // they move into the history's files, and their file goes.
    writeKeptChanges();
    emit openingFinished(true);
    for (OpenCompletion& waiter : waiters) {
        waiter(std::monostate{});
    }
}

void ClipboardStore::showLostChanges()
{
    if (!m_lostMessage) {
        return;
    }
    const QString message = *std::exchange(m_lostMessage, std::nullopt);
    (void)m_archive->takeLostChanges();
    (void)QFile::remove(importGivenUpRecordURL());
    sayOnce(message);
}

void ClipboardStore::sayOnce(const QString& message)
{
    if (!m_loadMessage) {
        m_loadMessage = message;
    } else if (!m_loadMessage->contains(message)) {
        // What waits to be seen, or is on the line still, is said with it, not replaced.
        const bool waiting = !m_loadMessageShown || lineShows(HistoryLine::Cause::saidOnce);
        m_loadMessage = waiting ? *m_loadMessage + u' ' + message : message;
    }
    m_loadMessageShown = false;
    showLine(std::nullopt);
}

void ClipboardStore::takeKeyNotice(ArchiveProtectionMode mode, EncryptedArchiveStore::KeyNotice notice,
                                   const QString& kept)
{
    using Notice = EncryptedArchiveStore::KeyNotice;
    const QString location = keyLocation(mode);
    if (notice == Notice::notRestored) {
        // It stays on the line until the key is back, also beside a failed write.
        m_keyNotRestored = HistoryLine{
            .cause = HistoryLine::Cause::keyNotRestored, .mode = mode, .location = location, .kept = kept};
        showLine(m_keyNotRestored);
        return;
    }
    if (std::exchange(m_keyNotRestored, std::nullopt) && lineShows(HistoryLine::Cause::keyNotRestored)) {
        showLine(std::nullopt);
    }
    // Said once: it goes with the next clip once the panel has shown it.
    switch (notice) {
    case Notice::replaced:
        sayOnce(ArchiveKeyMessages::keyReplacedMessage(mode, location, kept));
        break;
    case Notice::recovered:
        sayOnce(ArchiveKeyMessages::keyRecoveredMessage(location, kept));
        break;
    case Notice::restored:
    case Notice::notRestored:
        sayOnce(ArchiveKeyMessages::keyRestoredMessage(mode, location));
        break;
    }
}

QString ClipboardStore::keyLocation(ArchiveProtectionMode mode) const
{
    return mode == ArchiveProtectionMode::keychain ? m_archive->keyStore.service : m_archive->localKeyURL;
}

void ClipboardStore::sayWriteFailed()
{
    // While the files cannot be opened, their own message already says so and why.
    if (lineShows(HistoryLine::Cause::notOpen)) {
        return;
    }
    showLine(HistoryLine{.cause = HistoryLine::Cause::saveFailed,
                         .besideKeyNotRestored = m_keyNotRestored.has_value()});
}

void ClipboardStore::sayWaitingForKeyring(const KeychainKeyStoreError& error)
{
    // While the files cannot be opened, their own message already says why.
    if (lineShows(HistoryLine::Cause::notOpen)) {
        return;
    }
    // Beside the message of a key that could not be stored again: both hold until the keyring answers.
    m_keyringWait = HistoryLine{.cause = HistoryLine::Cause::waitingForKeyring,
                                .keyring = error,
                                .location = keyLocation(m_protectionMode),
                                .kept = m_archive->unsavedURL(m_protectionMode),
                                .besideKeyNotRestored = m_keyNotRestored.has_value()};
    showLine(m_keyringWait);
}

void ClipboardStore::sayWriteSucceeded()
{
    if (std::exchange(m_keyringWait, std::nullopt) && lineShows(HistoryLine::Cause::waitingForKeyring)) {
        showLine(m_keyNotRestored);
        return;
    }
    // A failed write said beside a key that could not be written back goes only while that holds.
    if (lineShows(HistoryLine::Cause::saveFailed) &&
        (!m_line->besideKeyNotRestored || m_keyNotRestored.has_value())) {
        showLine(m_keyNotRestored);
    }
}

bool ClipboardStore::announceFilesSetAside(bool restOpened)
{
    if (m_keptAs.isEmpty() && m_unreadableRows == 0) {
        return false;
    }
    const QStringList keptAs = std::exchange(m_keptAs, {});
    const int64_t unreadableRows = std::exchange(m_unreadableRows, 0);
    sayOnce(restOpened ? partlyReadMessage(keptAs, unreadableRows) : unreadableArchiveMessage(keptAs));
    return true;
}

QString ClipboardStore::lineText(const HistoryLine& line) const
{
    using Cause = HistoryLine::Cause;
    // Said after the words of a key that could not be written back, when they held as it was said.
    const auto besideKeyNotRestored = [&](const QString& words) {
        return line.besideKeyNotRestored && m_keyNotRestored ? lineText(*m_keyNotRestored) + u' ' + words
                                                             : words;
    };
    switch (line.cause) {
    case Cause::opening:
        return openingMessage();
    case Cause::notOpen:
        return line.failure ? ArchiveKeyMessages::notOpenMessage(*line.failure) : QString();
    case Cause::keyNotRestored:
        return ArchiveKeyMessages::keyNotRestoredMessage(line.mode, line.location, line.kept);
    case Cause::saveFailed:
        return besideKeyNotRestored(saveFailedMessage());
    case Cause::waitingForKeyring:
        return besideKeyNotRestored(ArchiveKeyMessages::keyringWaitMessage(
            line.keyring.value_or(KeychainKeyStoreError{}), line.location,
            EncryptedArchiveStore::shownPath(line.kept)));
    case Cause::saidOnce:
        return m_loadMessage.value_or(QString());
    }
    return QString();
}

void ClipboardStore::showLine(std::optional<HistoryLine> line)
{
    // A line that goes leaves the line to the messages said once, while they wait.
    if (!line && m_loadMessage) {
        line = HistoryLine{.cause = HistoryLine::Cause::saidOnce};
    }
    std::optional<QString> text = line ? std::optional(lineText(*line)) : std::nullopt;
    m_line = std::move(line);
    publishLine(std::move(text));
}

void ClipboardStore::setLastError(std::optional<QString> message)
{
    if (!message) {
        showLine(std::nullopt);
        return;
    }
    m_line.reset();
    publishLine(std::move(message));
}

void ClipboardStore::publishLine(std::optional<QString> text)
{
    if (m_lastError == text) {
        return;
    }
    m_lastError = std::move(text);
    emit lastErrorChanged();
}

void ClipboardStore::lastErrorShown()
{
    if (m_loadMessage && lineShows(HistoryLine::Cause::saidOnce)) {
        m_loadMessageShown = true;
    }
}

void ClipboardStore::unreadableFilesMessageShown()
{
    if (m_loadMessage) {
        m_loadMessageShown = true;
    }
}

const std::vector<ClipItem>& ClipboardStore::items() const
{
    if (!m_itemsCurrent) {
        m_items = m_engine.items().toVector();
        m_itemsCurrent = true;
    }
    return m_items;
}

void ClipboardStore::publishItems(HistoryChange change)
{
    if (!m_historyOpen) {
        for (const ClipItem& item : m_engine.items()) {
            m_seenBeforeOpen.insert(item.id);
        }
    }
    m_items = {};
    m_itemsCurrent = false;
    if (m_changesDuringMerge) {
        m_changesDuringMerge->add(change);
    }
    emit itemsChanged(change);
}

void ClipboardStore::publishReplaced()
{
    HistoryChange change;
    change.replaced = true;
    publishItems(std::move(change));
}

void ClipboardStore::setArchiveDiskBytes(int64_t bytes)
{
    if (m_archiveDiskBytes == bytes) {
        return;
    }
    m_archiveDiskBytes = bytes;
    emit archiveDiskBytesChanged();
}

QSet<QUuid> ClipboardStore::currentIds() const
{
    QSet<QUuid> ids;
    ids.reserve(static_cast<qsizetype>(m_engine.items().size()));
    for (const ClipItem& item : m_engine.items()) {
        ids.insert(item.id);
    }
    return ids;
}

QUuid ClipboardStore::ingest(ClipItem clip, int64_t limit)
{
    // Seen, the message naming files set aside goes with the next clip (before the clip is
    // published, so that whoever shows it finds it gone).
    if (m_loadMessageShown && m_loadMessage) {
        m_loadMessage.reset();
        if (lineShows(HistoryLine::Cause::saidOnce)) {
            showLine(std::nullopt);
        }
    }
    std::vector<QUuid> pruned;
    const QUuid stored = m_engine.ingest(std::move(clip), limit, &pruned);
    publishAndPersist({stored}, QSet<QUuid>(pruned.begin(), pruned.end()));
    return stored;
}

std::optional<ClipItem> ClipboardStore::item(const QUuid& id) const
{
    const std::optional<size_t> position = m_engine.position(id);
    return position ? std::optional<ClipItem>(m_engine.items()[*position]) : std::nullopt;
}

void ClipboardStore::markUsed(const ClipItem& clip)
{
    m_engine.markUsed(clip.id, m_clock.now());
    publishAndPersist({clip.id}, {});
}

void ClipboardStore::toggleFavorite(const QUuid& id)
{
    m_engine.toggleFavorite(id);
    publishAndPersist({id}, {});
}

void ClipboardStore::deleteItem(const QUuid& id)
{
    m_engine.deleteClip(id);
    publishAndPersist({}, {id});
}

void ClipboardStore::deleteItems(const QSet<QUuid>& ids)
{
    if (ids.isEmpty()) {
        return;
    }
    m_engine.deleteClips(ids);
    publishAndPersist({}, ids);
}

void ClipboardStore::clear(bool keepingFavorites, OpenCompletion completion)
{
    if (!m_historyOpen) {
        // The stored clips would come back when the files open.
        openHistory([this, keepingFavorites, completion = std::move(completion)](
                        Expected<std::monostate, HistoryRunError> opened) mutable {
            if (!opened) {
                if (completion) {
                    completion(opened.error());
                }
                return;
            }
            clear(keepingFavorites, std::move(completion));
        });
        return;
    }
    const QSet<QUuid> before = currentIds();
    m_engine.clear(keepingFavorites);
    const QSet<QUuid> removed = before - currentIds();
    if (removed.isEmpty() || !m_persistenceEnabled || m_isChangingProtection) {
        publishAndPersist({}, removed);
    } else {
        publishItems(HistoryChange{removed, {}, false});
        rewriteArchive(removed);
    }
    if (completion) {
        completion(std::monostate{});
    }
}

void ClipboardStore::rewriteArchive(const QSet<QUuid>& removed)
{
    // Behind every save job queued so far; every later one adds to the overlay of this archive.
    queueInOrder([this, items = items(), removed, mode = m_protectionMode] {
        if (auto saved = m_archive->save(items, mode); !saved) {
            qCWarning(lcHistoryStore)
                << "Rewriting the cleared history failed:" << describeFailure(saved.error());
            // The clips still go, as rows of the overlay.
            auto deletions = std::make_shared<GatheredChanges>();
            deletions->deletions = removed;
            deletions->mode = mode;
            runSaveJob(deletions);
            return;
        }
        // The archive holds the history as it is now, with every change that waited.
        m_deferredUpserts.clear();
        m_deferredDeletions.clear();
        const int64_t bytes = m_archive->diskSize(mode);
        postToReceiver(this, [this, bytes] {
            setArchiveDiskBytes(bytes);
            sayWriteSucceeded();
        });
    });
}

void ClipboardStore::applyRetention(int64_t days)
{
    const QSet<QUuid> before = currentIds();
    m_engine.applyRetention(days, m_clock.now(), QTimeZone::systemTimeZone());
    // Retention only removes: with every clip kept there is nothing to publish (a large history's
    // followers would otherwise look at every clip again).
    if (static_cast<qsizetype>(m_engine.items().size()) == before.size()) {
        return;
    }
    publishAndPersist({}, before - currentIds());
}

void ClipboardStore::setHistoryLimit(int64_t limit)
{
    m_historyLimit = limit;
    std::vector<QUuid> pruned;
    m_engine.applyLimit(limit, &pruned);
    if (!pruned.empty()) {
        publishAndPersist({}, QSet<QUuid>(pruned.begin(), pruned.end()));
    }
}

void ClipboardStore::publishAndPersist(const QSet<QUuid>& upsertIDs, const QSet<QUuid>& deleting,
                                       bool replaced)
{
    publishItems(HistoryChange{deleting, upsertIDs, replaced});
    if (!m_persistenceEnabled) {
        setArchiveDiskBytes(0);
        return;
    }
    if (m_isChangingProtection) {
        // Which mode's files hold the history is decided when the change completes; the change
        // is written there then. In the same order as a save job merges: deletions, then upserts.
        for (const QUuid& id : deleting) {
            m_heldUpsertIDs.remove(id);
            m_heldDeletions.insert(id);
        }
        for (const QUuid& id : upsertIDs) {
            m_heldDeletions.remove(id);
            m_heldUpsertIDs.insert(id);
        }
        return;
    }
    // In history order. A few clips are found from the head of the list, where changed clips
    // stand, without a pass over a large history.
    std::vector<ClipItem> upserts;
    const HistoryEngine::Items clips = m_engine.items();
    if (upsertIDs.size() <= 16) {
        std::vector<size_t> positions;
        for (const QUuid& id : upsertIDs) {
            if (const std::optional<size_t> position = m_engine.position(id)) {
                positions.push_back(*position);
            }
        }
        std::sort(positions.begin(), positions.end());
        for (const size_t position : positions) {
            upserts.push_back(clips[position]);
        }
    } else {
        for (const ClipItem& item : clips) {
            if (upsertIDs.contains(item.id)) {
                upserts.push_back(item);
            }
        }
    }
    persist(std::move(upserts), deleting, m_protectionMode);
}

void ClipboardStore::persist(std::vector<ClipItem> upserts, QSet<QUuid> deleting, ArchiveProtectionMode mode)
{
    if (upserts.empty() && deleting.isEmpty()) {
        return;
    }
    std::lock_guard lock(m_gatherMutex);
    if (!m_gathering || m_gathering->mode != mode) {
        m_gathering = std::make_shared<GatheredChanges>();
        m_gathering->mode = mode;
        m_saveQueue->async([this, gathered = m_gathering] { runSaveJob(gathered); });
    }
    mergeChange(m_gathering->upserts, m_gathering->deletions, std::move(upserts), deleting);
}

void ClipboardStore::mergeChange(QHash<QUuid, ClipItem>& upserts, QSet<QUuid>& deletions,
                                 std::vector<ClipItem> later, const QSet<QUuid>& laterDeletions)
{
    // The last change of a clip decides: a deletion drops an earlier upsert, an upsert an earlier
    // deletion.
    for (const QUuid& id : laterDeletions) {
        upserts.remove(id);
        deletions.insert(id);
    }
    for (ClipItem& clip : later) {
        deletions.remove(clip.id);
        const QUuid id = clip.id;
        upserts.insert(id, std::move(clip));
    }
}

void ClipboardStore::queueInOrder(SerialQueue::Job job)
{
    std::lock_guard lock(m_gatherMutex);
    // A change persisted from now on goes to a save job queued after this one.
    m_gathering.reset();
    m_saveQueue->async(std::move(job));
}

bool ClipboardStore::writeWithRetries(const QHash<QUuid, ClipItem>& upserts, const QSet<QUuid>& deletions,
                                      ArchiveProtectionMode mode)
{
    const std::vector<ClipItem> rows(upserts.cbegin(), upserts.cend());
    // At quit, a key the keyring did not give is not asked for again: each read may wait for its
    // password prompt until the time-out. The key in use still seals the changes beside the history.
    if (m_keyRefusedAtQuit) {
        return keepForKeyring(rows, deletions, mode, std::nullopt);
    }
    // The keyring's failure of the last attempt. Another attempt would only wait for the keyring
    // once more (its prompt, its time-out): with a key in use the changes are kept at once.
    std::optional<KeychainKeyStoreError> keyring;
    const bool written = PersistenceRetryPolicy::run(
        m_sleeper,
        [&] {
            auto applied = m_archive->apply(rows, deletions, mode);
            keyring.reset();
            if (!applied) {
                qCDebug(lcHistoryStore)
                    << "History write attempt failed:" << describeFailure(applied.error());
                if (const auto* failure = std::get_if<KeychainKeyStoreError>(&applied.error())) {
                    keyring = *failure;
                    if (m_quitting) {
                        m_keyRefusedAtQuit = true;
                    }
                }
            }
            return applied.ok();
        },
        [&](double pause) {
            return (keyring && m_openForKeeping && m_archive->holdsKey(mode)) || m_keyRefusedAtQuit.load() ||
                   !m_quitBudget.allows(pause);
        },
        [&] { return m_quitBudget.started(); });
    if (written || !keyring) {
        return written;
    }
    return keepForKeyring(rows, deletions, mode, keyring);
}

bool ClipboardStore::keepForKeyring(const std::vector<ClipItem>& rows, const QSet<QUuid>& deletions,
                                    ArchiveProtectionMode mode,
                                    const std::optional<KeychainKeyStoreError>& error)
{
    // While the files are not open, what the line says holds: new clips wait in memory. Only the
    // quit keeps them.
    if (mode != ArchiveProtectionMode::keychain || (!m_openForKeeping && !m_quitting) ||
        !m_archive->holdsKey(mode)) {
        return false;
    }
    if (auto kept = m_archive->keepUnsaved(rows, deletions, mode); !kept) {
        qCWarning(lcHistoryStore) << "Keeping the changes that wait for the keyring failed:"
                                  << describeFailure(kept.error());
        return false;
    }
    const auto count = static_cast<int64_t>(rows.size()) + deletions.size();
    const QString unsaved = m_archive->unsavedURL(mode);
    const QString why = error ? ArchiveKeyMessages::keyringFailureClause(*error)
                              : QStringLiteral("did not give the key in time");
    qCWarning(lcHistoryStore).noquote()
        << QStringLiteral("The keyring %1; kept %2 sealed under the key in use in %3")
               .arg(why, changedClips(count), unsaved);
    if (m_quitting) {
        std::fprintf(stderr,
                     "Harnix: the keyring %s; %s were kept sealed under the key in use in %s and are "
                     "written into the history once the keyring gives that key again.\n",
                     qPrintable(why), qPrintable(changedClips(count)),
                     QFile::encodeName(unsaved).constData());
    }
    m_keptForKeyring = error.value_or(KeychainKeyStoreError{KeychainKeyStoreError::Kind::unexpectedStatus,
                                                            SecretItemStoreErrorKind::timedOut, QString()});
    return true;
}

void ClipboardStore::runSaveJob(const std::shared_ptr<GatheredChanges>& gathered)
{
    GatheredChanges change;
    {
        // Changes persisted from now on are gathered for the next job.
        std::lock_guard lock(m_gatherMutex);
        if (m_gathering == gathered) {
            m_gathering.reset();
        }
        change = std::move(*gathered);
    }
    const ArchiveProtectionMode mode = change.mode;
    QHash<QUuid, ClipItem> pendingUpserts = std::exchange(m_deferredUpserts, {});
    QSet<QUuid> pendingDeletions = std::exchange(m_deferredDeletions, {});
    for (const QUuid& id : change.deletions) {
        pendingUpserts.remove(id);
        pendingDeletions.insert(id);
    }
    for (auto it = change.upserts.begin(); it != change.upserts.end(); ++it) {
        pendingDeletions.remove(it.key());
        pendingUpserts.insert(it.key(), std::move(it.value()));
    }

    if (writeWithRetries(pendingUpserts, pendingDeletions, mode)) {
        const int64_t bytes = m_archive->diskSize(mode);
        postToReceiver(this, [this, bytes, waiting = std::exchange(m_keptForKeyring, std::nullopt)] {
            if (m_persistenceEnabled) {
                setArchiveDiskBytes(bytes);
            }
            if (waiting) {
                sayWaitingForKeyring(*waiting);
            } else {
                sayWriteSucceeded();
            }
        });
        return;
    }
    m_deferredUpserts = std::move(pendingUpserts);
    m_deferredDeletions = std::move(pendingDeletions);
    qCCritical(lcHistoryStore)
        << "Harnix history persistence failed after automatic retries; pending changes "
           "remain queued in memory.";
    // The user's change looked done: say that it is not on disk yet.
    postToReceiver(this, [this] { sayWriteFailed(); });
}

void ClipboardStore::prepareToQuit(QuitRetryBudget::TimePoint retryDeadline)
{
    m_quitBudget.start(retryDeadline);
    m_quitting = true;
    m_abandonTransfers = true;
}

void ClipboardStore::waitForSaveQueue()
{
    m_saveQueue->sync([] {});
}

int64_t ClipboardStore::flushPersistence()
{
    if (!m_persistenceEnabled) {
        return 0;
    }
    const ArchiveProtectionMode mode = m_protectionMode;
    // Changes held back by a protection change whose completion has not reached this thread go
    // out with the deferred ones, to the mode the files are in once the migration has run.
    std::vector<ClipItem> heldUpserts;
    for (const ClipItem& item : items()) {
        if (m_heldUpsertIDs.contains(item.id)) {
            heldUpserts.push_back(item);
        }
    }
    const QSet<QUuid> heldDeletions = m_heldDeletions;
    int64_t lost = 0;
    m_saveQueue->sync([this, mode, &heldUpserts, &heldDeletions, &lost] {
        // Every save job queued before this one has run: an import still unsettled now is never
        // saved (its full save stopped, or its clips never reached it).
        if (m_quitting && m_importUnsettled.exchange(false)) {
            recordImportGivenUp();
        }
        for (const QUuid& id : heldDeletions) {
            m_deferredUpserts.remove(id);
            m_deferredDeletions.insert(id);
        }
        for (const ClipItem& clip : heldUpserts) {
            m_deferredDeletions.remove(clip.id);
            m_deferredUpserts.insert(clip.id, clip);
        }
        if (m_deferredUpserts.isEmpty() && m_deferredDeletions.isEmpty()) {
            return;
        }
        const ArchiveProtectionMode target = m_migratedMode.value_or(mode);
        if (writeWithRetries(m_deferredUpserts, m_deferredDeletions, target)) {
            m_deferredUpserts.clear();
            m_deferredDeletions.clear();
            if (const auto waiting = std::exchange(m_keptForKeyring, std::nullopt); waiting && !m_quitting) {
                postToReceiver(this, [this, waiting] { sayWaitingForKeyring(*waiting); });
            }
            return;
        }
        qCCritical(lcHistoryStore) << "Harnix history persistence could not be flushed before termination.";
        if (!m_quitting) {
            return;
        }
        // The process ends with these changes: keep them beside the history, sealed like its
        // rows, for the next start. A key the keyring refused is not asked for again.
        const std::vector<ClipItem> rows(m_deferredUpserts.cbegin(), m_deferredUpserts.cend());
        QSet<QUuid> changed = m_deferredDeletions;
        for (auto it = m_deferredUpserts.cbegin(); it != m_deferredUpserts.cend(); ++it) {
            changed.insert(it.key());
        }
        const auto count = static_cast<int64_t>(changed.size());
        // The key in use seals them without asking the keyring.
        if (!m_keyRefusedAtQuit || m_archive->holdsKey(target)) {
            if (auto kept = m_archive->keepUnsaved(rows, m_deferredDeletions, target); kept) {
                std::fprintf(stderr,
                             "Harnix: could not save %s to the history; the changes were kept in %s and come "
                             "back at the next start.\n",
                             qPrintable(changedClips(count)),
                             QFile::encodeName(m_archive->unsavedURL(target)).constData());
                m_deferredUpserts.clear();
                m_deferredDeletions.clear();
                return;
            } else {
                qCWarning(lcHistoryStore)
                    << "Keeping the unsaved changes failed:" << describeFailure(kept.error());
            }
        }
        lost = count;
        const bool recorded = m_archive->recordLostChanges(count).ok();
        std::fprintf(stderr, "Harnix: could not save %s to the history; the changes are lost.%s\n",
                     qPrintable(changedClips(count)),
                     recorded ? " The next start says so."
                              : " Nothing could be written to say so at the next start.");
    });
    return lost;
}

std::optional<QString> ClipboardStore::keyLostAtQuit()
{
    const ArchiveProtectionMode mode = m_protectionMode;
    if (!m_persistenceEnabled || !m_archive->isKeyOnlyInMemory(mode)) {
        return std::nullopt;
    }
    // The folder may take the key by now (a key read puts it back where it can).
    bool lost = true;
    m_saveQueue->sync([this, mode, &lost] {
        if (!m_keyRefusedAtQuit) {
            if (auto key = m_archive->key(mode)) {
                Crypto::wipe(*key);
            }
        }
        lost = m_archive->isKeyOnlyInMemory(mode);
    });
    if (!lost) {
        return std::nullopt;
    }
    const QString message = ArchiveKeyMessages::keyLostAtQuitMessage(mode, keyLocation(mode));
    std::fprintf(stderr, "Harnix: %s\n", qPrintable(message));
    return message;
}

void ClipboardStore::recordImportGivenUp() const
{
    // An empty file takes no data block, so a disk with no byte free still records it; it is not
    // flushed, which on a busy disk could hold the quit up.
    const QString record = importGivenUpRecordURL();
    const auto folder = SecureFiles::createPrivateFolders(m_archive->directoryURL);
    const int fd = folder ? ::open(QFile::encodeName(record).constData(),
                                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, SecureFiles::kPrivateFileMode)
                          : -1;
    const FileSystemError failure = folder ? FileSystemError{"open", record, errno} : folder.error();
    if (fd >= 0) {
        ::close(fd);
    }
    std::fprintf(stderr,
                 "Harnix: the history import under way was given up; none of its clips were saved.%s\n",
                 fd >= 0 ? " The next start says so; import the file again to add them."
                         : " Import the file again to add them.");
    if (fd < 0) {
        qCWarning(lcHistoryStore) << "Could not record the import given up:" << failure.message();
    }
}

void ClipboardStore::setTransferringHistory(bool busy)
{
    if (m_isTransferringHistory == busy) {
        return;
    }
    m_isTransferringHistory = busy;
    emit isTransferringHistoryChanged();
}

void ClipboardStore::setChangingProtection(bool busy)
{
    if (m_isChangingProtection == busy) {
        return;
    }
    m_isChangingProtection = busy;
    emit isChangingProtectionChanged();
}

void ClipboardStore::exportHistory(const QString& path, QString password,
                                   std::optional<QString> sourceAppVersion, ExportCompletion completion)
{
    if (isBusy()) {
        Crypto::wipe(password);
        completion(HistoryRunError(HistoryTransferError::operationInProgress()));
        return;
    }
    setTransferringHistory(true);
    if (!m_historyOpen) {
        // Without the stored clips the file would hold only those copied since the start.
        openHistory(
            [this, path, password = std::move(password), sourceAppVersion = std::move(sourceAppVersion),
             completion = std::move(completion)](Expected<std::monostate, HistoryRunError> opened) mutable {
                if (!opened) {
                    Crypto::wipe(password);
                    setTransferringHistory(false);
                    completion(opened.error());
                    return;
                }
                writeExport(path, std::move(password), std::move(sourceAppVersion), std::move(completion));
            });
        return;
    }
    writeExport(path, std::move(password), std::move(sourceAppVersion), std::move(completion));
}

void ClipboardStore::writeExport(const QString& path, QString password,
                                 std::optional<QString> sourceAppVersion, ExportCompletion completion)
{
    m_transferQueue->async([this, path, password = std::move(password),
                            sourceAppVersion = std::move(sourceAppVersion), items = items(),
                            exportedAt = m_clock.now(), codec = m_transferCodec,
                            completion = std::move(completion)]() mutable {
        auto finish = [this, &completion](Expected<ClipboardHistoryExportReport, HistoryRunError> result) {
            postToReceiver(this, [this, completion = std::move(completion), result = std::move(result)] {
                setTransferringHistory(false);
                completion(result);
            });
        };
        auto encoded = codec.encode(items, password, sourceAppVersion, exportedAt);
        Crypto::wipe(password);
        if (!encoded) {
            finish(toRunError(encoded.error()));
            return;
        }
        // Created with mode 0600 beside the destination and moved into place only when complete;
        // named so that one a crash leaves behind says what it is.
        if (auto written =
                SecureFiles::writeAtomically(path, *encoded, SecureFiles::WriteMode::replaceExisting,
                                             QString::fromLatin1(exportTemporaryLabel));
            !written) {
            finish(HistoryRunError(written.error()));
            return;
        }
        (void)SecureFiles::restrictToOwner(path);
        finish(ClipboardHistoryExportReport{static_cast<int64_t>(items.size()),
                                            static_cast<int64_t>(encoded->size())});
    });
}

void ClipboardStore::importHistory(const QString& path, QString password, ImportCompletion completion)
{
    if (isBusy()) {
        Crypto::wipe(password);
        completion(HistoryRunError(HistoryTransferError::operationInProgress()));
        return;
    }
    setTransferringHistory(true);
    m_importUnsettled = true;
    // Once the completion has told the user what became of the import, a quit gives nothing up.
    completion =
        [this, told = std::move(completion)](Expected<HistoryTransferMergeReport, HistoryRunError> result) {
            m_importUnsettled = false;
            told(std::move(result));
        };
    m_transferQueue->async([this, path, password = std::move(password), codec = m_transferCodec,
                            completion = std::move(completion)]() mutable {
        auto fail = [this, &completion](HistoryRunError error) {
            postToReceiver(this, [this, completion = std::move(completion), error = std::move(error)] {
                setTransferringHistory(false);
                completion(error);
            });
        };
        // Refused before a byte is read: the whole file is decoded in memory, and a pipe or device
        // may never answer (reading refuses one that takes its place meanwhile too).
        if (QFileInfo info(path); info.exists() && !info.isFile() && !info.isDir()) {
            Crypto::wipe(password);
            fail(HistoryImportNotAFileError{});
            return;
        } else if (info.exists() && info.size() > maximumImportBytes) {
            Crypto::wipe(password);
            fail(HistoryImportTooLargeError{info.size()});
            return;
        }
        auto bytes =
            SecureFiles::readRegularFile(path, HistoryTransferCodec::fileSpareCapacity, &m_abandonTransfers);
        if (!bytes) {
            Crypto::wipe(password);
            if (!m_abandonTransfers) {
                fail(bytes.error());
            }
            return;
        }
        auto decoded = codec.decodeFile(std::move(*bytes), password, &m_abandonTransfers);
        Crypto::wipe(password);
        if (!decoded) {
            fail(decoded.error());
            return;
        }
        if (m_abandonTransfers) {
            return; // the program ends: nobody waits for the clips
        }
        auto metadata = CapturedContentMetadata::upgrade(std::move(decoded->items));
        if (m_abandonTransfers) {
            return;
        }
        auto credentials = CredentialDetector::upgrade(std::move(metadata.items));
        postToReceiver(
            this, [this, items = std::move(credentials.items), completion = std::move(completion)]() mutable {
                commitImportedHistory(std::move(items), std::move(completion));
            });
    });
}

void ClipboardStore::commitImportedHistory(std::vector<ClipItem> imported, ImportCompletion completion)
{
    if (!m_historyOpen) {
        // The full save below replaces the archive and drops the overlay: never before they
        // were read.
        openHistory([this, imported = std::move(imported), completion = std::move(completion)](
                        Expected<std::monostate, HistoryRunError> opened) mutable {
            if (!opened) {
                setTransferringHistory(false);
                completion(opened.error());
                return;
            }
            commitImportedHistory(std::move(imported), std::move(completion));
        });
        return;
    }
    // The merge and the new engine are made beside the main thread from a copy of the history;
    // what changes in the history meanwhile is noted and carried over when the result arrives.
    m_changesDuringMerge = HistoryChange{};
    m_transferQueue->async([this, existing = m_engine.items().toVector(), imported = std::move(imported),
                            completion = std::move(completion)]() mutable {
        if (m_abandonTransfers) {
            return; // the program ends: nobody waits for the merged history
        }
        auto merged = std::make_shared<MergedHistory>();
        std::optional<HistoryTransferMergeResult> result =
            HistoryTransferMerger::merge(std::move(existing), std::move(imported), m_abandonTransfers);
        if (!result || m_abandonTransfers) {
            return;
        }
        merged->report = result->report;
        merged->items = result->items;
        merged->engine = HistoryEngine(std::move(result->items));
        postToReceiver(this,
                       [this, merged = std::move(merged), completion = std::move(completion)]() mutable {
                           adoptMergedHistory(std::move(*merged), std::move(completion));
                       });
    });
}

void ClipboardStore::adoptMergedHistory(MergedHistory merged, ImportCompletion completion)
{
    HistoryChange meanwhile = m_changesDuringMerge.value_or(HistoryChange{});
    m_changesDuringMerge.reset();
    HistoryTransferMergeReport report = merged.report;
    std::vector<ClipItem> saved = std::move(merged.items);
    if (meanwhile.replaced || !meanwhile.upserted.isEmpty() || !meanwhile.removed.isEmpty()) {
        // Changes made while the merge ran win for their clips: those left the history are taken
        // out, those changed go in as they are now, as a capture would (see adoptMigratedHistory).
        const QSet<QUuid> present = currentIds();
        QSet<QUuid> changed = meanwhile.replaced ? present : meanwhile.upserted;
        QSet<QUuid> gone = meanwhile.removed;
        if (meanwhile.replaced) {
            for (const ClipItem& clip : merged.engine.items()) {
                if (!present.contains(clip.id)) {
                    gone.insert(clip.id);
                }
            }
        }
        moveDeletedTo(changed, gone, present);
        merged.engine.deleteClips(gone + changed);
        for (const ClipItem& clip : m_engine.items()) {
            if (changed.contains(clip.id)) {
                (void)merged.engine.ingest(clip, 0);
            }
        }
        saved = merged.engine.items().toVector();
    }
    // What the limit does not keep goes now, not with the next copy: the history shown and saved
    // is the one kept, and the report says how many clips did not fit.
    std::vector<QUuid> pruned;
    merged.engine.applyLimit(m_historyLimit, &pruned);
    if (!pruned.empty()) {
        saved = merged.engine.items().toVector();
    }
    report.removedByLimit = static_cast<int64_t>(pruned.size());
    report.totalItems = static_cast<int64_t>(merged.engine.items().size());
    m_engine = std::move(merged.engine);
    publishReplaced();
    if (!m_persistenceEnabled) {
        setArchiveDiskBytes(0);
        setTransferringHistory(false);
        completion(report);
        return;
    }
    // Behind every save job queued so far; every later one adds to the overlay of this archive.
    queueInOrder([this, items = std::move(saved), mode = m_protectionMode, report,
                  completion = std::move(completion)] {
        // A quit does not wait for the whole archive: given up, the files keep the history as it
        // was before the import, and the flush that follows writes what waits.
        if (auto saved = m_archive->save(items, mode, &m_abandonTransfers); !saved) {
            if (m_abandonTransfers) {
                qCInfo(lcHistoryStore) << "The import was given up at quit; the saved history is as it was.";
                return;
            }
            qCWarning(lcHistoryStore)
                << "Saving the imported history failed:" << describeFailure(saved.error());
            postToReceiver(this, [this, completion, error = HistoryRunError(saved.error())] {
                setTransferringHistory(false);
                completion(error);
            });
            return;
        }
        // The full archive holds every change that waited, and the import.
        m_importUnsettled = false;
        m_deferredUpserts.clear();
        m_deferredDeletions.clear();
        const int64_t bytes = m_archive->diskSize(mode);
        postToReceiver(this, [this, completion, report, bytes] {
            setArchiveDiskBytes(bytes);
            setTransferringHistory(false);
            completion(report);
        });
    });
}

std::pair<QSet<QUuid>, QSet<QUuid>> ClipboardStore::takeHeldChanges()
{
    QSet<QUuid> upserts = std::exchange(m_heldUpsertIDs, {});
    QSet<QUuid> deletions = std::exchange(m_heldDeletions, {});
    moveDeletedTo(upserts, deletions, currentIds());
    return {std::move(upserts), std::move(deletions)};
}

void ClipboardStore::adoptMigratedHistory(std::vector<ClipItem> migrated)
{
    auto held = takeHeldChanges();
    const QSet<QUuid>& upserts = held.first;
    const QSet<QUuid>& deletions = held.second;
    std::vector<ClipItem> changed;
    for (const ClipItem& item : items()) {
        if (upserts.contains(item.id)) {
            changed.push_back(item);
        }
    }
    std::erase_if(migrated, [&](const ClipItem& clip) {
        return deletions.contains(clip.id) || upserts.contains(clip.id);
    });
    HistoryEngine engine(std::move(migrated));
    // A changed clip goes in as a capture would, so that content the migration brought in from an
    // earlier version's archive stays one clip.
    QSet<QUuid> written;
    for (ClipItem& clip : changed) {
        written.insert(engine.ingest(std::move(clip), 0));
    }
    m_engine = std::move(engine);
    publishReplaced();
    publishAndPersist(written, deletions);
}

void ClipboardStore::changeProtection(ArchiveProtectionMode to, ProtectionCompletion completion)
{
    // A run already busy would decide the files after this call; succeeding here could report a
    // mode the files are not in.
    if (isBusy()) {
        completion(HistoryRunError(HistoryTransferError::operationInProgress()));
        return;
    }
    if (to == m_protectionMode) {
        completion(std::monostate{});
        return;
    }
    if (!m_persistenceEnabled) {
        m_protectionMode = to;
        setArchiveDiskBytes(0);
        completion(std::monostate{});
        return;
    }
    if (!m_historyOpen) {
        // The migration writes the new mode's archive and removes the old mode's files: never
        // before they were read.
        openHistory([this, to, completion = std::move(completion)](
                        Expected<std::monostate, HistoryRunError> opened) mutable {
            if (!opened) {
                completion(opened.error());
                return;
            }
            changeProtection(to, std::move(completion));
        });
        return;
    }
    setChangingProtection(true);
    queueInOrder([this, items = items(), from = m_protectionMode, to, completion = std::move(completion)] {
        // The history is open: whatever the new mode holds already predates this change.
        auto migrated = m_archive->migrate(items, from, to, EncryptedArchiveStore::TargetFiles::replaced);
        if (!migrated) {
            qCWarning(lcHistoryStore)
                << "Changing the archive protection failed:" << describeFailure(migrated.error());
            postToReceiver(this, [this, completion, error = HistoryRunError(migrated.error())] {
                setChangingProtection(false);
                // The files stay in the old mode: what was held back goes there.
                const auto held = takeHeldChanges();
                publishAndPersist(held.first, held.second);
                completion(error);
            });
            return;
        }
        // The new archive holds every change that waited.
        m_deferredUpserts.clear();
        m_deferredDeletions.clear();
        m_migratedMode = to;
        postToReceiver(this, [this, completion, to, written = std::move(migrated).value()]() mutable {
            m_protectionMode = to;
            setChangingProtection(false);
            adoptMigratedHistory(std::move(written));
            setArchiveDiskBytes(m_archive->diskSize(to));
            completion(std::monostate{});
        });
    });
}

} // namespace tambrel
