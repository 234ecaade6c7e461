#include "Store/EncryptedArchiveStore.h"

#include "Foundation/Crypto.h"
#include "Foundation/Date.h"
#include "History/HistoryEngine.h"
#include "Foundation/KeptFileName.h"
#include "Store/ProtectionChangeRecord.h"
#include "Vault/PasswordVaultCipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tambrel {

Q_LOGGING_CATEGORY(lcArchiveFiles, "com.pelgrove.Tambrel.archive")

namespace {

template <class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

bool exists(const QString& path)
{
    return KeptFileName::entryExists(path);
}

// Removes a file; a missing one is fine.
Expected<SecureFiles::Done, FileSystemError> removeFile(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return FileSystemError{"unlink", path, errno};
    }
    return SecureFiles::Done{};
}

// Overlay failures that say the database or a row is unusable as it is: damaged or foreign
// database files, rows that are not valid changes, rows sealed under another key or damaged.
// Busy databases, file-system errors and unusable keys are not the overlay's fault.
bool overlayIsUnreadable(const EncryptedHistoryOverlayFailure& failure)
{
    return std::visit(Overloaded{
                          [](const EncryptedHistoryOverlayError& e) {
                              if (e.kind == EncryptedHistoryOverlayError::Case::invalidRecord) {
                                  return true;
                              }
                              return e.message == QLatin1String(sqlite3_errstr(SQLITE_NOTADB)) ||
                                     e.message == QLatin1String(sqlite3_errstr(SQLITE_CORRUPT));
                          },
                          [](const BrelCipherFailure& cipher) {
                              const auto* own = std::get_if<BrelCipherError>(&cipher);
                              return !(own && own->kind == BrelCipherError::Case::invalidKey);
                          },
                          [](const FileSystemError&) { return false; },
                      },
                      failure);
}

} // namespace

namespace {

// Where the keys of `files` live and which of its files each mode's key sealed.
ArchiveKeyCustody::Places keyPlaces(const EncryptedArchiveStore& files)
{
    const QString& folder = files.directoryURL;
    ArchiveKeyCustody::Places places;
    places.dataFolder = folder;
    places.keyFile = files.localKeyURL;
    places.item = files.keyStore;
    places.localFile.archives = {files.localArchiveURL};
    places.localFile.changeFiles = {files.localOverlayURL,
                                    files.unsavedURL(ArchiveProtectionMode::localFile)};
    places.localFile.vaults = {files.vaultURL(ArchiveProtectionMode::localFile),
                               files.vaultUnsavedURL(ArchiveProtectionMode::localFile)};
    places.keychain.archives = {files.keychainArchiveURL, files.legacyKeychainArchiveURL};
    places.keychain.changeFiles = {files.keychainOverlayURL,
                                   files.unsavedURL(ArchiveProtectionMode::keychain)};
    places.keychain.vaults = {files.vaultURL(ArchiveProtectionMode::keychain),
                              files.vaultUnsavedURL(ArchiveProtectionMode::keychain)};
    return places;
}

} // namespace

EncryptedArchiveStore::EncryptedArchiveStore(QString directory, ArchiveKeyProvider& keys, const Clock& clock,
                                             KeychainKeyStore item)
    : directoryURL(QDir::cleanPath(directory)),
      localArchiveURL(directoryURL + QStringLiteral("/history-local.tmbrl")),
      keychainArchiveURL(directoryURL + QStringLiteral("/history-keychain.tmbrl")),
      legacyKeychainArchiveURL(directoryURL + QStringLiteral("/history.tmbrl")),
      localOverlayURL(directoryURL + QStringLiteral("/history-local-delta.sqlite3")),
      keychainOverlayURL(directoryURL + QStringLiteral("/history-keychain-delta.sqlite3")),
      localKeyURL(directoryURL + QStringLiteral("/Local Protection/archive.key")), keyStore(std::move(item)),
      pendingCleanupURL(directoryURL + QStringLiteral("/history-migration-cleanup")), m_clock(clock),
      m_custody(keyPlaces(*this), keys, clock)
{
}

EncryptedArchiveStore::~EncryptedArchiveStore() = default;

QString EncryptedArchiveStore::defaultDirectory()
{
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when that is unset or relative.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/com.pelgrove.Tambrel");
}

QString EncryptedArchiveStore::archiveURL(ArchiveProtectionMode mode) const
{
    return mode == ArchiveProtectionMode::keychain ? keychainArchiveURL : localArchiveURL;
}

QString EncryptedArchiveStore::overlayURL(ArchiveProtectionMode mode) const
{
    return mode == ArchiveProtectionMode::keychain ? keychainOverlayURL : localOverlayURL;
}

QString EncryptedArchiveStore::unsavedURL(ArchiveProtectionMode mode) const
{
    return directoryURL + (mode == ArchiveProtectionMode::keychain
                               ? QStringLiteral("/history-keychain-unsaved.sqlite3")
                               : QStringLiteral("/history-local-unsaved.sqlite3"));
}

QString EncryptedArchiveStore::vaultFileName(ArchiveProtectionMode mode)
{
    return mode == ArchiveProtectionMode::keychain ? QStringLiteral("passwords-keychain.tmbrl")
                                                   : QStringLiteral("passwords-local.tmbrl");
}

QString EncryptedArchiveStore::vaultURL(ArchiveProtectionMode mode) const
{
    return directoryURL + u'/' + vaultFileName(mode);
}

QString EncryptedArchiveStore::vaultUnsavedURL(ArchiveProtectionMode mode) const
{
    return directoryURL + (mode == ArchiveProtectionMode::keychain
                               ? QStringLiteral("/passwords-keychain-unsaved.tmbrl")
                               : QStringLiteral("/passwords-local-unsaved.tmbrl"));
}

QString EncryptedArchiveStore::unsavedCountURL() const
{
    return directoryURL + QStringLiteral("/history-unsaved-count");
}

QString EncryptedArchiveStore::lostChangesRecordURL(int64_t count) const
{
    return unsavedCountURL() + u'-' + QString::number(count);
}

QString EncryptedArchiveStore::foldRecordURL(ArchiveProtectionMode mode) const
{
    return directoryURL + (mode == ArchiveProtectionMode::keychain
                               ? QStringLiteral("/history-keychain-folded")
                               : QStringLiteral("/history-local-folded"));
}

std::optional<ArchiveProtectionMode>
EncryptedArchiveStore::interruptedMoveSource(ArchiveProtectionMode mode) const
{
    const ArchiveProtectionMode other = mode == ArchiveProtectionMode::keychain
                                            ? ArchiveProtectionMode::localFile
                                            : ArchiveProtectionMode::keychain;
    // An overlay (or the earlier versions' archive) without the mode's own archive is no history
    // of its own beside a complete set of the other mode: changes written after the move stopped
    // (a copy while the keyring was locked), or left by a clean-up that stopped before reaching
    // them. They are merged into what is moved back. The other mode's history may be its overlay
    // alone (nothing ever saved it in full).
    const bool otherHolds = exists(archiveURL(other)) || exists(overlayURL(other)) ||
                            exists(unsavedURL(other)) ||
                            (other == ArchiveProtectionMode::keychain && exists(legacyKeychainArchiveURL));
    if (exists(archiveURL(mode)) || !otherHolds) {
        return std::nullopt;
    }
    // Without a change under way the files are where the user's last finished choice put them;
    // a setting that disagrees (a settings file reset to the defaults) moves nothing.
    if (!ProtectionChangeRecord(directoryURL).target()) {
        return std::nullopt;
    }
    if (other == ArchiveProtectionMode::localFile && !exists(localKeyURL)) {
        return std::nullopt;
    }
    return other;
}

std::optional<ArchiveProtectionMode>
EncryptedArchiveStore::unfinishedMoveSource(ArchiveProtectionMode mode) const
{
    const ArchiveProtectionMode other = mode == ArchiveProtectionMode::keychain
                                            ? ArchiveProtectionMode::localFile
                                            : ArchiveProtectionMode::keychain;
    if (ProtectionChangeRecord(directoryURL).target() != mode || !exists(archiveURL(mode))) {
        return std::nullopt;
    }
    const bool otherLeft = exists(archiveURL(other)) || exists(overlayURL(other)) ||
                           exists(unsavedURL(other)) ||
                           (other == ArchiveProtectionMode::localFile && exists(localKeyURL));
    if (!otherLeft) {
        return std::nullopt;
    }
    return other;
}

bool EncryptedArchiveStore::discardChangeInto(ArchiveProtectionMode target) const
{
    const ArchiveProtectionMode kept = target == ArchiveProtectionMode::keychain
                                           ? ArchiveProtectionMode::localFile
                                           : ArchiveProtectionMode::keychain;
    const QString targetVault = vaultURL(target);
    const QString keptVault = vaultURL(kept);
    // The vault moves first and its old file goes only once the new one is written: beside the
    // vault that stayed, the target's is a copy of it. History files of the target are left: a
    // change that wrote the target's archive is finished, never given up, so they predate it (and
    // the next change into that mode replaces them).
    if (exists(targetVault) && exists(keptVault)) {
        if (auto removed = removeFile(targetVault); !removed) {
            qCWarning(lcArchiveFiles)
                << "Could not remove the vault a given-up change wrote:" << removed.error().message();
            return false;
        }
    }
    if (m_custody.hasSealedFiles(target)) {
        return true;
    }
    // Nothing is sealed under the target's key any more: it goes as a move back takes it.
    if (target == ArchiveProtectionMode::localFile) {
        auto retired = m_custody.retireLocalKey([this](const ArchiveKeyCustody::LocalKeyReader& localKey) {
            return keepKeyBesideSetAsideCopies(localKey);
        });
        if (!retired || !*retired) {
            qCWarning(lcArchiveFiles) << "Could not remove the key file a given-up change made"
                                      << (retired ? QString() : retired.error().message());
            return false;
        }
        return true;
    }
    if (!keyringKeyKeptForCopies()) {
        if (const auto failed = m_custody.retireKeyringKey()) {
            qCWarning(lcArchiveFiles)
                << "Could not remove the keyring key a given-up change made:" << failed->message;
            return false;
        }
    }
    return true;
}

Expected<SecureFiles::Done, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::settleFold(ArchiveProtectionMode mode) const
{
    const QString record = foldRecordURL(mode);
    if (!exists(record)) {
        return Done{};
    }
    // Never waited on: a pipe in its place reads as nothing recorded.
    QByteArray recorded;
    if (auto bytes = SecureFiles::readRegularFile(record); bytes) {
        recorded = bytes->left(128).trimmed();
    }
    bool folded = false;
    if (!recorded.isEmpty() && exists(archiveURL(mode))) {
        auto bytes = SecureFiles::readRegularFile(archiveURL(mode));
        if (!bytes) {
            // Whether the overlay's rows are in the archive cannot be told: leave both alone.
            return EncryptedArchiveStoreFailure(bytes.error());
        }
        folded = Crypto::hexLower(Crypto::sha256(*bytes)).toLatin1() == recorded;
    }
    if (folded) {
        // The save stopped after its archive took the place of the old one: the overlay's rows
        // are older than that archive and already in it.
        for (const QString& url : {overlayURL(mode), unsavedURL(mode)}) {
            if (auto removed = EncryptedHistoryOverlay(url).remove(); !removed) {
                return EncryptedArchiveStoreFailure(removed.error());
            }
        }
        qCWarning(lcArchiveFiles) << "Dropped an overlay already folded into its archive";
    }
    if (auto removed = removeFile(record); !removed) {
        return EncryptedArchiveStoreFailure(removed.error());
    }
    return Done{};
}

namespace {

// Whether the name, or the companion of a database of that name, is taken.
bool databaseNameTaken(const QString& candidate)
{
    return KeptFileName::entryExists(candidate) ||
           KeptFileName::entryExists(candidate + QStringLiteral("-wal")) ||
           KeptFileName::entryExists(candidate + QStringLiteral("-shm"));
}

} // namespace

Expected<QString, FileSystemError> EncryptedArchiveStore::setAside(const QString& url, const QString& stem,
                                                                   const QString& suffix) const
{
    return KeptFileName::moveAside(
        url, directoryURL + u'/' + stem + QStringLiteral("-corrupt-") + KeptFileName::stamp(m_clock.now()),
        suffix, databaseNameTaken);
}

QString EncryptedArchiveStore::shownPath(const QString& path)
{
    const QString home = QDir::homePath();
    const bool inHome = home.size() > 1 && path.startsWith(home + u'/');
    return inHome ? QStringLiteral("~") + path.mid(home.size()) : path;
}

QString EncryptedArchiveStore::keptFilesSentence(const QStringList& paths)
{
    if (paths.isEmpty()) {
        return QString();
    }
    QStringList shown;
    for (const QString& path : paths) {
        shown.append(QStringLiteral("“%1”").arg(shownPath(path)));
    }
    if (shown.size() == 1) {
        return QStringLiteral("The damaged file was kept as %1.").arg(shown.front());
    }
    const QString last = shown.takeLast();
    return QStringLiteral("The damaged files were kept as %1 and %2.")
        .arg(shown.join(QStringLiteral(", ")), last);
}

namespace {

// Whether an archive that failed to open may simply be sealed under another key: it did not
// authenticate, or the key is no key at all. Other failures (too short to be sealed, content that
// authenticated and did not decode) are damage whatever the key.
bool mayBeAnotherKeys(const BrelCipherFailure& failure)
{
    if (const auto* aes = std::get_if<AesGcmError>(&failure)) {
        return aes->kind == AesGcmError::Case::authenticationFailed;
    }
    const auto* own = std::get_if<BrelCipherError>(&failure);
    return own && own->kind == BrelCipherError::Case::invalidKey;
}

} // namespace

void EncryptedArchiveStore::setAsideArchive(const QString& url, QStringList* keptAs) const
{
    auto moved = setAside(url, QStringLiteral("history"), QStringLiteral(".tmbrl"));
    if (!moved) {
        qCWarning(lcArchiveFiles) << "Could not set the unreadable archive aside:" << moved.error().message();
        return;
    }
    qCWarning(lcArchiveFiles) << "Set an unreadable archive aside as" << QFileInfo(*moved).fileName();
    if (keptAs) {
        keptAs->append(*moved);
    }
}

Expected<BrelArchive, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::openArchive(const QString& url, const QByteArray& key, QStringList* keptAs,
                                   bool keyUnconfirmed) const
{
    // Bytes that cannot be read (permissions, a folder in the file's place) stay where they are.
    // Read with room for the archive to be opened where it lies, without a second copy.
    auto bytes = SecureFiles::readRegularFile(url, BrelCipher::inPlaceSpareCapacity);
    if (!bytes) {
        return EncryptedArchiveStoreFailure(bytes.error());
    }
    // The decrypted text is given back as it is read, so it and the clips are never both resident
    // whole. A document that reader refuses is read once more, kept whole, for the strict reader's
    // verdict (it takes a few texts the fast one refuses) and message.
    auto opened = BrelCipher::openInPlace(*bytes, key, BrelCipher::Plaintext::givenBackAsRead);
    if (!opened && std::holds_alternative<JsonError>(opened.error())) {
        bytes = SecureFiles::readRegularFile(url, BrelCipher::inPlaceSpareCapacity);
        if (!bytes) {
            return EncryptedArchiveStoreFailure(bytes.error());
        }
        opened = BrelCipher::openInPlace(*bytes, key);
    }
    if (!opened) {
        if (!keyUnconfirmed || !mayBeAnotherKeys(opened.error())) {
            setAsideArchive(url, keptAs);
        }
        return EncryptedArchiveStoreFailure(opened.error());
    }
    return std::move(opened).value();
}

Expected<BrelArchive, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::openModeArchive(ArchiveProtectionMode mode, const QString& url,
                                       QStringList* keptAs) const
{
    auto given = m_custody.keyForOpening(mode);
    if (!given) {
        return given.error();
    }
    QByteArray key = std::move(given->key);
    Crypto::WipeOnExit wipeKey(key);
    bool unconfirmed = given->unconfirmed;
    // The opening is the key's check when only this archive could tell: read once, not once to
    // check the key and once more to open.
    for (;;) {
        auto opened = openArchive(url, key, keptAs, unconfirmed);
        if (opened) {
            if (unconfirmed) {
                m_custody.confirm(mode, key);
            }
            return opened;
        }
        const auto* cipher = std::get_if<BrelCipherFailure>(&opened.error());
        if (!unconfirmed || !cipher) {
            return opened;
        }
        if (!mayBeAnotherKeys(*cipher)) {
            // It authenticated under the key (or is too short to tell): the key stands.
            m_custody.confirm(mode, key);
            return opened;
        }
        auto other = m_custody.reject(mode, key, url);
        if (!other) {
            // Another key sealed it: it stays where it is, closed.
            return other.error();
        }
        if (!*other) {
            // The key opens the mode's other files: this archive is damaged.
            setAsideArchive(url, keptAs);
            return opened;
        }
        Crypto::wipe(key);
        key = std::move(**other);
        unconfirmed = false;
    }
}

Expected<EncryptedHistoryOverlay::Changes, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::loadOverlay(const EncryptedHistoryOverlay& overlay, const QByteArray& key,
                                   QStringList* keptAs, int64_t* unreadableRows) const
{
    auto changes = overlay.load(key);
    if (!changes) {
        if (overlayIsUnreadable(changes.error())) {
            setAsideOverlay(overlay.url, keptAs);
        }
        return EncryptedArchiveStoreFailure(changes.error());
    }
    if (!changes->unreadable.empty()) {
        // Rows that do not open cost only themselves: the file as it stands is kept under a dated
        // name, then they leave the overlay so that the next opening does not meet them again.
        const auto count = static_cast<int64_t>(changes->unreadable.size());
        qCWarning(lcArchiveFiles) << "Left out" << count << "unreadable rows of"
                                  << QFileInfo(overlay.url).fileName();
        if (unreadableRows) {
            *unreadableRows += count;
        }
        if (keepCopyOfOverlay(overlay.url, keptAs)) {
            if (auto removed = overlay.removeRows(changes->unreadable); !removed) {
                qCWarning(lcArchiveFiles) << "Could not remove the unreadable rows; they stay in place";
            }
        }
        changes->unreadable.clear();
    }
    return std::move(changes).value();
}

namespace {

// The stem of a database's kept names: its file name without ".sqlite3".
QString databaseStem(const QString& url)
{
    const QString name = QFileInfo(url).fileName();
    return name.endsWith(QLatin1String(".sqlite3")) ? name.chopped(8) : name;
}

} // namespace

bool EncryptedArchiveStore::keepCopyOfOverlay(const QString& url, QStringList* keptAs) const
{
    auto database = SecureFiles::readRegularFile(url);
    if (!database) {
        qCWarning(lcArchiveFiles) << "Could not copy the overlay:" << database.error().message();
        return false;
    }
    std::optional<QByteArray> journal;
    if (exists(url + QStringLiteral("-wal"))) {
        auto read = SecureFiles::readRegularFile(url + QStringLiteral("-wal"));
        if (!read) {
            qCWarning(lcArchiveFiles) << "Could not copy the overlay's journal:" << read.error().message();
            return false;
        }
        journal = std::move(read).value();
    }
    const auto free =
        KeptFileName::firstFree(directoryURL + u'/' + databaseStem(url) + QStringLiteral("-corrupt-") +
                                    KeptFileName::stamp(m_clock.now()),
                                QStringLiteral(".sqlite3"), databaseNameTaken);
    if (!free) {
        qCWarning(lcArchiveFiles) << "Could not find a free name for a copy of the overlay";
        return false;
    }
    const QString& copy = *free;
    // The journal first: a database copy never stands without the rows its journal holds.
    if (journal) {
        auto written = SecureFiles::writeAtomically(copy + QStringLiteral("-wal"), *journal,
                                                    SecureFiles::WriteMode::keepExisting);
        if (!written || *written != SecureFiles::WriteOutcome::written) {
            qCWarning(lcArchiveFiles) << "Could not keep a copy of the overlay's journal";
            return false;
        }
    }
    auto written = SecureFiles::writeAtomically(copy, *database, SecureFiles::WriteMode::keepExisting);
    if (!written || *written != SecureFiles::WriteOutcome::written) {
        qCWarning(lcArchiveFiles) << "Could not keep a copy of the overlay";
        if (journal) {
            (void)removeFile(copy + QStringLiteral("-wal"));
        }
        return false;
    }
    qCWarning(lcArchiveFiles) << "Kept a copy of the overlay as" << QFileInfo(copy).fileName();
    if (keptAs) {
        keptAs->append(copy);
    }
    return true;
}

void EncryptedArchiveStore::setAsideOverlay(const QString& url, QStringList* keptAs) const
{
    auto moved = setAside(url, databaseStem(url), QStringLiteral(".sqlite3"));
    if (!moved) {
        qCWarning(lcArchiveFiles) << "Could not set the unreadable overlay aside:" << moved.error().message();
        return;
    }
    const QString aside = *moved;
    for (const QString& companion : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (!exists(url + companion)) {
            continue;
        }
        if (auto moved = SecureFiles::moveWithoutReplacing(url + companion, aside + companion); !moved) {
            qCWarning(lcArchiveFiles)
                << "Could not set an overlay companion aside:" << moved.error().message();
        }
    }
    qCWarning(lcArchiveFiles) << "Set an unreadable overlay aside as" << QFileInfo(aside).fileName();
    if (keptAs) {
        keptAs->append(aside);
    }
}

Expected<BrelArchive, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::load(ArchiveProtectionMode mode, QStringList* keptAs, int64_t* unreadableRows) const
{
    if (auto settled = settleFold(mode); !settled) {
        return settled.error();
    }
    // Damage costs only what is damaged: a file set aside leaves the others to be read, and the
    // history is what they hold. What could not be read for the moment fails the load, once every
    // file that could be read has been (an overlay is never added to unread).
    std::optional<EncryptedArchiveStoreFailure> failed;
    std::vector<ClipItem> base;
    const QString archive = archiveURL(mode);
    const bool useLegacy =
        !exists(archive) && mode == ArchiveProtectionMode::keychain && exists(legacyKeychainArchiveURL);
    if (exists(archive) || useLegacy) {
        QStringList archiveKept;
        auto opened = openModeArchive(mode, useLegacy ? legacyKeychainArchiveURL : archive, &archiveKept);
        if (keptAs) {
            *keptAs += archiveKept;
        }
        if (opened) {
            base = std::move(opened->items);
        } else if (archiveKept.isEmpty()) {
            const bool keyFailed = std::holds_alternative<ArchiveKeyMissingError>(opened.error()) ||
                                   std::holds_alternative<ArchiveWrongKeyError>(opened.error()) ||
                                   std::holds_alternative<KeychainKeyStoreError>(opened.error()) ||
                                   std::holds_alternative<LocalKeyFileStoreFailure>(opened.error());
            if (keyFailed) {
                return opened.error();
            }
            // Unreadable for now (a read error, a folder in its place): it stays, and so does the
            // history's closed state; the overlay is still checked.
            failed = opened.error();
        }
    }

    auto key = this->key(mode);
    if (!key) {
        return failed ? *failed : key.error();
    }
    Crypto::WipeOnExit wipeKey(*key);
    // An overlay or unsaved file set aside whole holds nothing that can be read here.
    const auto readChanges =
        [&](const QString& url) -> Expected<EncryptedHistoryOverlay::Changes, EncryptedArchiveStoreFailure> {
        QStringList overlayKept;
        auto read = loadOverlay(EncryptedHistoryOverlay(url), *key, &overlayKept, unreadableRows);
        if (keptAs) {
            *keptAs += overlayKept;
        }
        if (!read && !exists(url) && !overlayKept.isEmpty()) {
            return EncryptedHistoryOverlay::Changes{};
        }
        return read;
    };
    auto changes = readChanges(overlayURL(mode));
    if (!changes) {
        return failed ? *failed : changes.error();
    }
    // Changes a quit could not write to the overlay are newer than every row in it.
    auto late = readChanges(unsavedURL(mode));
    if (!late) {
        return failed ? *failed : late.error();
    }
    if (failed) {
        return *failed;
    }

    // Keyed by identifier in first-seen order; a later entry of the same clip replaces the earlier.
    std::vector<ClipItem> merged;
    merged.reserve(base.size() + changes->upserts.size());
    QHash<QUuid, size_t> indexOf;
    indexOf.reserve(static_cast<qsizetype>(merged.capacity()));
    auto put = [&](ClipItem&& item) {
        const auto found = indexOf.constFind(item.id);
        if (found != indexOf.constEnd()) {
            merged[*found] = std::move(item);
        } else {
            indexOf.insert(item.id, merged.size());
            merged.push_back(std::move(item));
        }
    };
    for (ClipItem& item : base) {
        if (!changes->deletions.contains(item.id) && !late->deletions.contains(item.id)) {
            put(std::move(item));
        }
    }
    for (ClipItem& item : changes->upserts) {
        if (!late->deletions.contains(item.id)) {
            put(std::move(item));
        }
    }
    for (ClipItem& item : late->upserts) {
        put(std::move(item));
    }
    BrelArchive result;
    result.schemaVersion = 2;
    result.items = std::move(merged);
    return result;
}

int64_t EncryptedArchiveStore::diskSize(ArchiveProtectionMode mode) const
{
    int64_t total = 0;
    struct stat st;
    if (::stat(QFile::encodeName(archiveURL(mode)).constData(), &st) == 0) {
        total += static_cast<int64_t>(st.st_size);
    }
    return total + EncryptedHistoryOverlay(overlayURL(mode)).diskSize() +
           EncryptedHistoryOverlay(unsavedURL(mode)).diskSize();
}

Expected<SecureFiles::Done, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::settleUnsaved(ArchiveProtectionMode mode, const QByteArray& key) const
{
    const EncryptedHistoryOverlay unsaved(unsavedURL(mode));
    if (!exists(unsaved.url)) {
        return Done{};
    }
    auto kept = loadOverlay(unsaved, key, nullptr);
    if (!kept) {
        return kept.error();
    }
    if (auto moved = EncryptedHistoryOverlay(overlayURL(mode)).apply(kept->upserts, kept->deletions, key);
        !moved) {
        return EncryptedArchiveStoreFailure(moved.error());
    }
    // Until the file is gone its rows would be read on top of the overlay: no newer row may be
    // written before.
    if (auto removed = unsaved.remove(); !removed) {
        return EncryptedArchiveStoreFailure(removed.error());
    }
    qCInfo(lcArchiveFiles) << "Wrote the changes an earlier quit had kept aside";
    return Done{};
}

Expected<SecureFiles::Done, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::keepUnsaved(const std::vector<ClipItem>& upserts, const QSet<QUuid>& deleting,
                                   ArchiveProtectionMode mode) const
{
    std::optional<QByteArray> held = m_custody.heldKey(mode);
    auto key = held ? Expected<QByteArray, EncryptedArchiveStoreFailure>(std::move(*held)) : this->key(mode);
    if (!key) {
        return key.error();
    }
    Crypto::WipeOnExit wipeKey(*key);
    auto kept = EncryptedHistoryOverlay(unsavedURL(mode)).apply(upserts, deleting, *key);
    if (!kept) {
        return EncryptedArchiveStoreFailure(kept.error());
    }
    return Done{};
}

std::vector<EncryptedArchiveStore::LostChangesRecord> EncryptedArchiveStore::lostChangesRecords() const
{
    std::vector<LostChangesRecord> records;
    const QString legacy = unsavedCountURL();
    if (auto bytes = SecureFiles::readRegularFile(legacy); bytes) {
        records.push_back({legacy, std::clamp<int64_t>(bytes->trimmed().toLongLong(), 0, kMostLostChanges)});
    }
    const QString prefix = QFileInfo(legacy).fileName() + u'-';
    const QStringList names = QDir(directoryURL)
                                  .entryList({prefix + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                  QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // Only what this store writes: a plain file (never followed through a link) named with
        // the decimal count and nothing else.
        const QString number = name.mid(prefix.size());
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
        struct stat st;
        const QString path = directoryURL + u'/' + name;
        if (!digits.match(number).hasMatch() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        records.push_back({path, number.toLongLong()});
    }
    return records;
}

Expected<SecureFiles::Done, FileSystemError> EncryptedArchiveStore::recordLostChanges(int64_t count) const
{
    const std::vector<LostChangesRecord> records = lostChangesRecords();
    const int64_t total = totalOf(records, std::max<int64_t>(0, count));
    if (auto folder = SecureFiles::createPrivateFolders(directoryURL); !folder) {
        return folder.error();
    }
    // A name takes no data block: a disk with no byte free still records the number.
    const QString target = lostChangesRecordURL(total);
    const QByteArray targetPath = QFile::encodeName(target);
    if (records.empty()) {
        const int fd = ::open(targetPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              SecureFiles::kPrivateFileMode);
        if (fd < 0) {
            return FileSystemError{"open", target, errno};
        }
        ::close(fd);
        return Done{};
    }
    const LostChangesRecord& kept = records.front();
    if (kept.path != target &&
        ::rename(QFile::encodeName(kept.path).constData(), targetPath.constData()) != 0) {
        return FileSystemError{"rename", kept.path, errno};
    }
    if (kept.path == unsavedCountURL()) {
        // The number is in the name now; the text of the old form would only take space.
        if (const int fd = ::open(targetPath.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
            (void)::ftruncate(fd, 0);
            ::close(fd);
        }
    }
    for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].path == target) {
            continue;
        }
        if (auto removed = removeFile(records[i].path); !removed) {
            qCWarning(lcArchiveFiles)
                << "Could not remove an older record of lost changes:" << removed.error().message();
        }
    }
    return Done{};
}

int64_t EncryptedArchiveStore::totalOf(const std::vector<LostChangesRecord>& records, int64_t count)
{
    for (const LostChangesRecord& record : records) {
        count = std::min(count + record.count, kMostLostChanges);
    }
    return count;
}

int64_t EncryptedArchiveStore::lostChanges() const
{
    return totalOf(lostChangesRecords());
}

int64_t EncryptedArchiveStore::takeLostChanges() const
{
    const std::vector<LostChangesRecord> records = lostChangesRecords();
    for (const LostChangesRecord& record : records) {
        if (auto removed = removeFile(record.path); !removed) {
            qCWarning(lcArchiveFiles)
                << "Could not remove the record of lost changes:" << removed.error().message();
        }
    }
    return totalOf(records);
}

Expected<SecureFiles::Done, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::apply(const std::vector<ClipItem>& upserts, const QSet<QUuid>& deleting,
                             ArchiveProtectionMode mode) const
{
    if (auto settled = settleFold(mode); !settled) {
        return settled.error();
    }
    auto key = this->key(mode);
    if (!key) {
        return key.error();
    }
    Crypto::WipeOnExit wipeKey(*key);
    if (auto settled = settleUnsaved(mode, *key); !settled) {
        return settled.error();
    }
    auto applied = EncryptedHistoryOverlay(overlayURL(mode)).apply(upserts, deleting, *key);
    if (!applied) {
        return EncryptedArchiveStoreFailure(applied.error());
    }
    return Done{};
}

Expected<SecureFiles::Done, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::save(const std::vector<ClipItem>& items, ArchiveProtectionMode mode,
                            const std::atomic<bool>* stop) const
{
    if (auto folder = SecureFiles::createPrivateFolders(directoryURL); !folder) {
        return EncryptedArchiveStoreFailure(folder.error());
    }
    auto key = this->key(mode);
    if (!key) {
        return key.error();
    }
    Crypto::WipeOnExit wipeKey(*key);
    // Sealed where they lie: a copy of a large history would hold up a caller that stops waiting.
    auto sealed = BrelCipher::seal(2, items, *key, stop);
    if (!sealed) {
        return EncryptedArchiveStoreFailure(sealed.error());
    }
    if (auto settled = settleFold(mode); !settled) {
        return settled.error();
    }
    // The archive replaces the old one and the overlay goes afterwards; the record written first
    // lets the next reader tell, after a crash between the two, that the overlay is already in.
    const EncryptedHistoryOverlay overlay(overlayURL(mode));
    const QString record = foldRecordURL(mode);
    const EncryptedHistoryOverlay unsaved(unsavedURL(mode));
    const bool folding = exists(overlay.url) || exists(unsaved.url);
    if (folding) {
        if (auto recorded =
                SecureFiles::writeAtomically(record, Crypto::hexLower(Crypto::sha256(*sealed)).toLatin1());
            !recorded) {
            return EncryptedArchiveStoreFailure(recorded.error());
        }
        step("foldRecorded");
    }
    const QString url = archiveURL(mode);
    if (auto written =
            SecureFiles::writeAtomically(url, *sealed, SecureFiles::WriteMode::replaceExisting, {}, stop);
        !written) {
        // The old archive stays, so the record matches nothing and the overlay's rows still count.
        (void)removeFile(record);
        return EncryptedArchiveStoreFailure(written.error());
    }
    step("archiveReplaced");
    (void)SecureFiles::restrictToOwner(url);
    if (auto removed = overlay.remove(); !removed) {
        return EncryptedArchiveStoreFailure(removed.error());
    }
    if (auto removed = unsaved.remove(); !removed) {
        return EncryptedArchiveStoreFailure(removed.error());
    }
    if (folding) {
        if (auto removed = removeFile(record); !removed) {
            // Settled before the overlay is next used: the archive matches and no overlay is left.
            qCWarning(lcArchiveFiles) << "Could not remove the fold record:" << removed.error().message();
        }
    }
    return Done{};
}

bool EncryptedArchiveStore::removeFilesLeftBy(ArchiveProtectionMode to) const
{
    const ArchiveProtectionMode from = to == ArchiveProtectionMode::keychain
                                           ? ArchiveProtectionMode::localFile
                                           : ArchiveProtectionMode::keychain;
    bool clean = true;
    auto note = [&](const Expected<Done, FileSystemError>& step) {
        if (!step) {
            clean = false;
            qCWarning(lcArchiveFiles)
                << "Migration clean-up failed, to be retried:" << step.error().message();
        }
    };
    note(removeFile(archiveURL(from)));
    step("oldArchiveRemoved");
    note(EncryptedHistoryOverlay(overlayURL(from)).remove());
    note(EncryptedHistoryOverlay(unsavedURL(from)).remove());
    if (to == ArchiveProtectionMode::keychain) {
        // The vault moves to the keychain before the history does, so the key file is unused;
        // unless a vault sealed under it is still there (one still being opened at start, say):
        // then it stays, and the clean-up is retried at the next start. Under the key lock: a
        // vault write asking for the key meanwhile must not find it gone and write it back, and
        // the key in use is what the copies set aside get.
        auto retired = m_custody.retireLocalKey([this](const ArchiveKeyCustody::LocalKeyReader& localKey) {
            return !exists(vaultURL(ArchiveProtectionMode::localFile)) &&
                   keepKeyBesideSetAsideCopies(localKey);
        });
        if (!retired) {
            note(retired.error());
        } else if (!*retired) {
            clean = false;
        }
        note(removeFile(legacyKeychainArchiveURL));
    } else if (exists(vaultURL(ArchiveProtectionMode::keychain))) {
        // The vault moves to the key file before the history does; one still sealed under the
        // keyring's key (still being opened at start, say) keeps the item, and the clean-up is
        // retried at the next start.
        clean = false;
    } else if (clean && ProtectionChangeRecord(directoryURL).target() != ArchiveProtectionMode::keychain) {
        // The keyring's item goes once nothing sealed with its key is left, so that the key does
        // not outlive what it protected; not while a change to the keyring is under way. The
        // earlier versions' archive and copies set aside unopened keep it for good: a set-aside
        // archive or vault does not say which key sealed it. The key file's keys kept beside such
        // copies (keptKeyName) are no copies: alone, they need nothing of the keyring.
        if (!keyringKeyKeptForCopies()) {
            if (const auto failed = m_custody.retireKeyringKey()) {
                clean = false;
                qCWarning(lcArchiveFiles)
                    << "Could not keep or remove the keyring's key, to be retried:" << failed->message;
            }
        }
    }
    return clean;
}

bool EncryptedArchiveStore::keyringKeyKeptForCopies() const
{
    QStringList setAside =
        QDir(directoryURL)
            .entryList({QStringLiteral("history-corrupt-*"), QStringLiteral("passwords-corrupt-*"),
                        QStringLiteral("history-keychain-*-corrupt-*")},
                       QDir::Files | QDir::System | QDir::Hidden);
    setAside.removeIf([](const QString& name) { return name.endsWith(QLatin1String(".key")); });
    return exists(legacyKeychainArchiveURL) || !setAside.isEmpty();
}

QString EncryptedArchiveStore::keptKeyName(const QString& copy)
{
    const QFileInfo info(copy);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".key"));
}

bool EncryptedArchiveStore::keepKeyBesideSetAsideCopies(
    const ArchiveKeyCustody::LocalKeyReader& localKey) const
{
    // Read only once a copy needs it: a key file that cannot be read must not hold up a clean-up
    // that has no copy to keep it beside (the clean-up keeps such a stand-in aside itself).
    QByteArray key;
    Crypto::WipeOnExit wipeKey(key);
    bool noKey = false; // neither a key in use nor a key file: nothing to keep
    const auto haveKey = [&] {
        if (!key.isEmpty()) {
            return true;
        }
        auto read = localKey();
        if (!read) {
            qCWarning(lcArchiveFiles) << "Could not read the key file to keep it:" << read.error().message();
            return false;
        }
        if (!*read) {
            noKey = true;
            return false;
        }
        key = std::move(**read);
        return !key.isEmpty();
    };
    const QDir folder(directoryURL);
    bool kept = true;
    for (const QString& name :
         folder.entryList({QStringLiteral("*-corrupt-*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        // Companions go with their database; the keychain mode's overlay and the changes a quit
        // kept for it are never sealed with the key file.
        if (name.endsWith(QLatin1String(".key")) || name.endsWith(QLatin1String("-wal")) ||
            name.endsWith(QLatin1String("-shm")) || name.startsWith(QLatin1String("history-keychain-"))) {
            continue;
        }
        const QString copy = folder.filePath(name);
        const QString keyPath = keptKeyName(copy);
        if (exists(keyPath)) {
            continue;
        }
        // Only the key that sealed a copy may stand beside it. The key file's mode's overlay and
        // unsaved changes say so by their names; an archive or a vault set aside in either mode
        // carries the same name, so it gets the key only when the key opens it (a copy of the
        // keyring's archive or vault, or one too damaged to tell, gets none).
        bool sealedWithIt = name.startsWith(QLatin1String("history-local-"));
        if (!sealedWithIt && (name.startsWith(QLatin1String("history-corrupt-")) ||
                              name.startsWith(QLatin1String("passwords-corrupt-")))) {
            auto bytes = SecureFiles::readRegularFile(copy);
            if (bytes && !haveKey()) {
                return noKey;
            }
            sealedWithIt = bytes && (name.startsWith(QLatin1String("history-"))
                                         ? BrelCipher::sealedUnder(*bytes, key)
                                         : PasswordVaultCipher::sealedUnder(*bytes, key));
        }
        if (!sealedWithIt) {
            continue;
        }
        if (!haveKey()) {
            return noKey;
        }
        if (auto written = SecureFiles::writeAtomically(keyPath, key, SecureFiles::WriteMode::keepExisting);
            !written) {
            qCWarning(lcArchiveFiles)
                << "Could not keep the key beside a set-aside copy:" << written.error().message();
            kept = false;
        }
    }
    return kept;
}

Expected<std::vector<ClipItem>, EncryptedArchiveStoreFailure>
EncryptedArchiveStore::migrate(const std::vector<ClipItem>& items, ArchiveProtectionMode from,
                               ArchiveProtectionMode to, TargetFiles targetFiles) const
{
    if (from == to) {
        return items;
    }
    // A record of an earlier migration is superseded: this one writes the files it named.
    (void)removeFile(pendingCleanupURL);

    std::vector<ClipItem> written = items;
    if (to == ArchiveProtectionMode::keychain && exists(legacyKeychainArchiveURL)) {
        auto key = this->key(ArchiveProtectionMode::keychain);
        if (!key) {
            return key.error();
        }
        Crypto::WipeOnExit wipeKey(*key);
        auto legacy = openArchive(legacyKeychainArchiveURL, *key, nullptr);
        if (!legacy) {
            return legacy.error();
        }
        const auto limit = static_cast<int64_t>(std::max<size_t>(1000, items.size() + legacy->items.size()));
        HistoryEngine engine(std::move(legacy->items));
        for (const ClipItem& item : items) {
            (void)engine.ingest(item, limit);
        }
        written = engine.items().toVector();
    }
    // Leftovers that predate the move are never read: the save below replaces the archive and
    // drops the overlay and the unsaved changes.
    if (targetFiles == TargetFiles::merged &&
        (exists(archiveURL(to)) || exists(overlayURL(to)) || exists(unsavedURL(to)))) {
        // Files of the new mode left by a change that stopped half-way hold clips of their own:
        // they are read and merged, or the change does not happen.
        auto existing = load(to);
        if (!existing) {
            return existing.error();
        }
        const auto limit =
            static_cast<int64_t>(std::max<size_t>(1000, written.size() + existing->items.size()));
        HistoryEngine engine(std::move(existing->items));
        for (const ClipItem& item : written) {
            (void)engine.ingest(item, limit);
        }
        written = engine.items().toVector();
    }

    if (auto saved = save(written, to); !saved) {
        return saved.error();
    }

    // The new archive must read back before the old files may go.
    {
        auto key = this->key(to);
        if (!key) {
            return key.error();
        }
        Crypto::WipeOnExit wipeKey(*key);
        auto bytes = SecureFiles::readRegularFile(archiveURL(to), BrelCipher::inPlaceSpareCapacity);
        if (!bytes) {
            return EncryptedArchiveStoreFailure(bytes.error());
        }
        auto reopened = BrelCipher::openInPlace(*bytes, *key);
        if (!reopened) {
            return EncryptedArchiveStoreFailure(reopened.error());
        }
        if (reopened->items.size() != written.size()) {
            return EncryptedArchiveStoreFailure(FileSystemError{"verify", archiveURL(to), EIO});
        }
    }

    step("migrationWritten");
    // The migration has succeeded; what follows is clean-up.
    if (!removeFilesLeftBy(to)) {
        if (auto recorded = SecureFiles::writeAtomically(pendingCleanupURL,
                                                         ArchiveProtectionModes::rawValue(to).toUtf8());
            !recorded) {
            qCWarning(lcArchiveFiles)
                << "Could not record the pending clean-up:" << recorded.error().message();
        }
    }
    return written;
}

QStringList EncryptedArchiveStore::removeStaleTemporaries() const
{
    QStringList removed;
    for (const QString& folder : {directoryURL, SecureFiles::folderOf(localKeyURL)}) {
        for (const QString& name : SecureFiles::removeStaleTemporaries(folder)) {
            removed.append(folder + u'/' + name);
        }
    }
    if (!removed.isEmpty()) {
        qCInfo(lcArchiveFiles) << "Removed" << removed.size()
                               << "temporary files an interrupted write left behind";
    }
    return removed;
}

bool EncryptedArchiveStore::finishPendingCleanup(ArchiveProtectionMode current) const
{
    if (!exists(pendingCleanupURL)) {
        return true;
    }
    // Never waited on: a pipe in its place is left alone, as an unreadable record is.
    auto record = SecureFiles::readRegularFile(pendingCleanupURL);
    if (!record) {
        return false;
    }
    const auto recordedMode =
        ArchiveProtectionModes::fromRawValue(QString::fromUtf8(record->left(64)).trimmed());
    if (recordedMode == current && !removeFilesLeftBy(current)) {
        return false;
    }
    if (auto removed = removeFile(pendingCleanupURL); !removed) {
        qCWarning(lcArchiveFiles) << "Could not drop the clean-up record:" << removed.error().message();
        return false;
    }
    return true;
}

} // namespace tambrel
