#include "Store/ArchiveKeyCustody.h"

#include "Archive/BrelCipher.h"
#include "Archive/EncryptedHistoryOverlay.h"
#include "Archive/LocalKeyFileStore.h"
#include "Foundation/CoreDumps.h"
#include "Foundation/Crypto.h"
#include "Foundation/KeptFileName.h"
#include "Vault/PasswordVaultCipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace tambrel {

Q_LOGGING_CATEGORY(lcArchiveKey, "com.pelgrove.Tambrel.archive-key")

namespace {

using KeptFileName::entryExists;

QByteArray privateCopy(const QByteArray& key)
{
    QByteArray copy(key.constData(), key.size());
    CoreDumps::exclude(copy);
    return copy;
}

// The word a kept key file's name carries for what stood in the key file's place.
QString standInKind(const Expected<QByteArray, LocalKeyFileStoreFailure>& found)
{
    if (found) {
        return QStringLiteral("other-key");
    }
    const auto* own = std::get_if<LocalKeyFileStoreError>(&found.error());
    return own && own->kind == LocalKeyFileStoreError::Case::invalidKey ? QStringLiteral("damaged")
                                                                        : QStringLiteral("unreadable");
}

} // namespace

ArchiveKeyCustody::ArchiveKeyCustody(Places places, ArchiveKeyProvider& keys, const Clock& clock)
    : m_places(std::move(places)), m_keys(keys), m_clock(clock)
{
}

ArchiveKeyCustody::~ArchiveKeyCustody()
{
    for (Slot& held : m_slots) {
        Crypto::wipe(held.inUse);
    }
}

bool ArchiveKeyCustody::hasSealedFiles(ArchiveProtectionMode mode) const
{
    const SealedFiles& files = sealed(mode);
    return std::any_of(files.archives.begin(), files.archives.end(), entryExists) ||
           std::any_of(files.changeFiles.begin(), files.changeFiles.end(), entryExists) ||
           std::any_of(files.vaults.begin(), files.vaults.end(), entryExists);
}

std::optional<QByteArray> ArchiveKeyCustody::heldKey(ArchiveProtectionMode mode) const
{
    std::lock_guard lock(m_mutex);
    const Slot& held = slot(mode);
    if (held.inUse.isEmpty() || held.unconfirmed) {
        return std::nullopt;
    }
    return privateCopy(held.inUse);
}

bool ArchiveKeyCustody::isKeyOnlyInMemory(ArchiveProtectionMode mode) const
{
    std::lock_guard lock(m_mutex);
    const Slot& held = slot(mode);
    return !held.inUse.isEmpty() && held.awaitingRestore &&
           (mode == ArchiveProtectionMode::keychain || m_localKeyInUseCopy.isEmpty());
}

void ArchiveKeyCustody::setNoticeHandler(NoticeHandler handler)
{
    // Not the custody's own lock: a key call may hold that while the keyring shows its unlock
    // prompt, and the handler is set on the main thread.
    std::lock_guard lock(m_noticeMutex);
    m_notice = std::move(handler);
    if (!m_notice) {
        return;
    }
    m_holdingNotices = false;
    // Said before anyone listened (the vault's opening may ask for the key first).
    for (const auto& [mode, notice, kept] : std::exchange(m_heldNotices, {})) {
        m_notice(mode, notice, kept);
    }
}

void ArchiveKeyCustody::notify(ArchiveProtectionMode mode, Notice notice, const QString& kept)
{
    std::lock_guard lock(m_noticeMutex);
    if (m_notice) {
        m_notice(mode, notice, kept);
    } else if (m_holdingNotices) {
        m_heldNotices.emplace_back(mode, notice, kept);
    }
}

Expected<QByteArray, EncryptedArchiveStoreFailure> ArchiveKeyCustody::key(ArchiveProtectionMode mode)
{
    std::lock_guard lock(m_mutex);
    return keyLocked(mode, false);
}

Expected<ArchiveKeyCustody::OpeningKey, EncryptedArchiveStoreFailure>
ArchiveKeyCustody::keyForOpening(ArchiveProtectionMode mode)
{
    std::lock_guard lock(m_mutex);
    auto key = keyLocked(mode, true);
    if (!key) {
        return key.error();
    }
    return OpeningKey{std::move(key).value(), slot(mode).unconfirmed};
}

void ArchiveKeyCustody::confirm(ArchiveProtectionMode mode, const QByteArray& key)
{
    std::lock_guard lock(m_mutex);
    Slot& held = slot(mode);
    if (held.inUse == key) {
        held.unconfirmed = false;
    }
}

Expected<std::optional<QByteArray>, EncryptedArchiveStoreFailure>
ArchiveKeyCustody::reject(ArchiveProtectionMode mode, const QByteArray& key, const QString& failed)
{
    std::lock_guard lock(m_mutex);
    Slot& held = slot(mode);
    if (held.inUse != key) {
        // Another call settled the key meanwhile: the one in use now, or why there is none.
        auto now = keyLocked(mode, false);
        if (!now) {
            return now.error();
        }
        return std::optional<QByteArray>(std::move(now).value());
    }
    if (verdict(mode, key, true, failed) == Verdict::opens) {
        // The key opens the mode's other files: the archive alone is at fault.
        held.unconfirmed = false;
        return std::optional<QByteArray>();
    }
    if (auto refused = refuseKeyInUse(mode)) {
        return *refused;
    }
    return std::optional<QByteArray>(privateCopy(held.inUse));
}

Expected<QByteArray, EncryptedArchiveStoreFailure> ArchiveKeyCustody::keyLocked(ArchiveProtectionMode mode,
                                                                                bool forOpening)
{
    Slot& held = slot(mode);
    if (held.inUse.isEmpty()) {
        if (auto failed =
                mode == ArchiveProtectionMode::keychain ? takeFirstKeychainKey() : takeFirstLocalKey()) {
            return *failed;
        }
    } else if (mode == ArchiveProtectionMode::keychain) {
        // The stored key is read again each time and put back where it is not the key in use: every
        // file of this run is sealed under that key. A locked or unanswering keyring still stops the
        // write: what the item holds is not known then.
        if (auto unknown = checkKeychainKey()) {
            return *unknown;
        }
    } else {
        checkLocalKey();
    }
    if (held.unconfirmed && !forOpening) {
        // Something is to be sealed before the opening of the archive told whether the key is
        // theirs: the archive tells now.
        const Verdict said = verdict(mode, held.inUse, true);
        if (said == Verdict::opensNone) {
            if (auto refused = refuseKeyInUse(mode)) {
                return *refused;
            }
        } else if (said == Verdict::nothingTells) {
            // The archive cannot be read for the moment (a read error, a folder in its place):
            // nothing may be sealed under a key that nothing confirmed, or the next start would
            // take it for the key and the archive for damage. It stays unconfirmed until a file
            // tells.
            if (auto unreadable = unreadableSealedFile(mode)) {
                return *unreadable;
            }
        }
        held.unconfirmed = false;
    }
    return privateCopy(held.inUse);
}

std::optional<EncryptedArchiveStoreFailure> ArchiveKeyCustody::unreadableSealedFile(ArchiveProtectionMode mode) const
{
    QStringList whole = sealed(mode).archives;
    whole << sealed(mode).vaults;
    for (const QString& url : whole) {
        if (!entryExists(url)) {
            continue;
        }
        auto bytes = SecureFiles::readRegularFile(url);
        if (!bytes) {
            return EncryptedArchiveStoreFailure(bytes.error());
        }
        Crypto::wipe(*bytes);
    }
    return std::nullopt;
}

ArchiveKeyCustody::Verdict ArchiveKeyCustody::verdict(ArchiveProtectionMode mode, const QByteArray& key,
                                                      bool readArchives, const QString& failed) const
{
    const SealedFiles& files = sealed(mode);
    bool saidNo = false;
    // Smallest first: one change row, the vault, and only then whole archives.
    for (const QString& url : files.changeFiles) {
        if (entryExists(url)) {
            if (const std::optional<bool> sealedUnder = EncryptedHistoryOverlay(url).sealedUnder(key)) {
                if (*sealedUnder) {
                    return Verdict::opens;
                }
                saidNo = true;
            }
        }
    }
    for (const QString& vault : files.vaults) {
        if (!entryExists(vault)) {
            continue;
        }
        if (auto bytes = SecureFiles::readRegularFile(vault)) {
            if (PasswordVaultCipher::sealedUnder(*bytes, key)) {
                return Verdict::opens;
            }
            saidNo = true;
        }
    }
    bool unread = false;
    for (const QString& url : files.archives) {
        if (url == failed) {
            saidNo = true;
            continue;
        }
        if (!entryExists(url)) {
            continue;
        }
        if (!readArchives && !saidNo) {
            unread = true;
            continue;
        }
        if (auto bytes = SecureFiles::readRegularFile(url)) {
            if (BrelCipher::sealedUnder(*bytes, key)) {
                return Verdict::opens;
            }
            saidNo = true;
        }
    }
    if (unread) {
        return Verdict::archiveOnly;
    }
    return saidNo ? Verdict::opensNone : Verdict::nothingTells;
}

void ArchiveKeyCustody::rememberRejected(ArchiveProtectionMode mode, const QByteArray& key)
{
    slot(mode).rejected.insert(Crypto::sha256(key));
}

bool ArchiveKeyCustody::wasRejected(ArchiveProtectionMode mode, const QByteArray& key) const
{
    return slot(mode).rejected.contains(Crypto::sha256(key));
}

std::optional<EncryptedArchiveStoreFailure> ArchiveKeyCustody::takeIfItOpens(ArchiveProtectionMode mode,
                                                                             QByteArray found)
{
    Crypto::WipeOnExit wipeFound(found);
    Slot& held = slot(mode);
    // A key found before to open none of the files is not tried against them again.
    const Verdict said = wasRejected(mode, found) ? Verdict::opensNone : verdict(mode, found, false);
    held.inUse = privateCopy(found);
    // Unconfirmed while only the archive's opening can tell, or while the files that could tell
    // cannot be read for the moment: nothing is sealed under it until one tells.
    held.unconfirmed = said == Verdict::archiveOnly ||
                       (said == Verdict::nothingTells && unreadableSealedFile(mode).has_value());
    if (said != Verdict::opensNone) {
        return std::nullopt;
    }
    return refuseKeyInUse(mode);
}

std::optional<EncryptedArchiveStoreFailure> ArchiveKeyCustody::refuseKeyInUse(ArchiveProtectionMode mode)
{
    Slot& held = slot(mode);
    QByteArray wrong = privateCopy(held.inUse);
    Crypto::WipeOnExit wipeWrong(wrong);
    rememberRejected(mode, wrong);
    forgetKeyInUse(mode);
    if (mode == ArchiveProtectionMode::localFile && recoverKeptLocalKey(wrong)) {
        return std::nullopt;
    }
    qCCritical(lcArchiveKey) << "The archive key" << location(mode)
                             << "opens none of the files sealed beside it; they stay closed";
    return EncryptedArchiveStoreFailure(ArchiveWrongKeyError{mode, location(mode), m_places.dataFolder});
}

std::optional<EncryptedArchiveStoreFailure> ArchiveKeyCustody::takeFirstKeychainKey()
{
    const ArchiveProtectionMode mode = ArchiveProtectionMode::keychain;
    // A key is made only for a mode with nothing sealed yet: for files sealed under a key that is
    // gone, a new one would only make them unreadable for good.
    auto found = m_keys.loadOrCreate(m_places.item, [&] { return !hasSealedFiles(mode); });
    if (!found) {
        if (ArchiveKeyProvider::isMissing(found.error())) {
            return EncryptedArchiveStoreFailure(ArchiveKeyMissingError{mode, m_places.item.service});
        }
        return EncryptedArchiveStoreFailure(found.error());
    }
    QByteArray key = std::move(found).value();
    if (key.size() != KeychainKeyStore::keySize && !hasSealedFiles(mode)) {
        // Something that is no key stands in the item (emptied, or cut short) while nothing is
        // sealed yet: it is kept under an account of its own and a new key made in its place.
        return replaceNoKeyInItem(std::move(key));
    }
    // The keyring's kept items cannot be listed to look for one that opens the files.
    return takeIfItOpens(mode, std::move(key));
}

std::optional<EncryptedArchiveStoreFailure> ArchiveKeyCustody::replaceNoKeyInItem(QByteArray found)
{
    Crypto::WipeOnExit wipeFound(found);
    if (!found.isEmpty()) {
        QString account;
        if (auto failed = keepItemAside(found, &account)) {
            return EncryptedArchiveStoreFailure(*failed);
        }
        qCWarning(lcArchiveKey) << "The keyring item held no key; kept what it held as" << account;
    }
    auto created = Crypto::randomBytes(KeychainKeyStore::keySize);
    if (!created) {
        return EncryptedArchiveStoreFailure(KeychainKeyStoreError{KeychainKeyStoreError::Kind::randomGenerationFailed,
                                                                  SecretItemStoreErrorKind::failed,
                                                                  QStringLiteral("The random source failed")});
    }
    Crypto::WipeOnExit wipeCreated(*created);
    if (auto failed = m_keys.restore(m_places.item, *created)) {
        return EncryptedArchiveStoreFailure(*failed);
    }
    Slot& held = slot(ArchiveProtectionMode::keychain);
    held.inUse = privateCopy(*created);
    held.unconfirmed = false;
    return std::nullopt;
}

std::optional<EncryptedArchiveStoreFailure> ArchiveKeyCustody::takeFirstLocalKey()
{
    const ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    auto found = LocalKeyFileStore::load(m_places.keyFile);
    if (!hasSealedFiles(mode)) {
        if (!found && LocalKeyFileStore::isMissing(found.error())) {
            found = LocalKeyFileStore::loadOrCreate(m_places.keyFile);
        } else if (!found && standInKind(found) == QStringLiteral("damaged")) {
            // A file that holds no key (cut short, or grown) while nothing is sealed yet: it is
            // kept aside and a new key made in its place, as for the keyring's item.
            return replaceNoKeyInFile();
        }
        if (!found) {
            return EncryptedArchiveStoreFailure(found.error());
        }
        Slot& held = slot(mode);
        held.inUse = privateCopy(*found);
        held.unconfirmed = false;
        Crypto::wipe(*found);
        return std::nullopt;
    }
    if (found) {
        // Files are sealed under the mode's key. One that opens none of them (another key put in
        // its place) gives way to a key kept beside them that does, before anything is called
        // damaged.
        return takeIfItOpens(mode, std::move(found).value());
    }
    // None at all, or one damaged or unreadable: a key kept beside the files may open them.
    if (recoverKeptLocalKey(QByteArray())) {
        return std::nullopt;
    }
    if (LocalKeyFileStore::isMissing(found.error())) {
        return EncryptedArchiveStoreFailure(ArchiveKeyMissingError{mode, m_places.keyFile});
    }
    return EncryptedArchiveStoreFailure(found.error());
}

std::optional<EncryptedArchiveStoreFailure> ArchiveKeyCustody::replaceNoKeyInFile()
{
    auto created = Crypto::randomBytes(LocalKeyFileStore::keyByteCount);
    if (!created) {
        return EncryptedArchiveStoreFailure(
            LocalKeyFileStoreFailure(LocalKeyFileStoreError::randomGenerationFailed(0)));
    }
    Crypto::WipeOnExit wipeCreated(*created);
    const QString folder = SecureFiles::folderOf(m_places.keyFile);
    const QString keptAs = keptKeyURL(folder, QStringLiteral("archive"), QStringLiteral("damaged"));
    const QString keyCopy = keptKeyURL(folder, QStringLiteral("archive-key"), QStringLiteral("in-use"));
    if (auto replaced = LocalKeyFileStore::replace(m_places.keyFile, *created, keptAs, keyCopy); !replaced) {
        qCCritical(lcArchiveKey) << "The key file holds no key and could not be set aside:"
                                 << describeFailure(replaced.error());
        return EncryptedArchiveStoreFailure(replaced.error());
    }
    qCWarning(lcArchiveKey) << "The key file held no key; kept what it held as" << QFileInfo(keptAs).fileName()
                            << "and made a new key";
    Slot& held = slot(ArchiveProtectionMode::localFile);
    held.inUse = privateCopy(*created);
    held.unconfirmed = false;
    return std::nullopt;
}

bool ArchiveKeyCustody::recoverKeptLocalKey(const QByteArray& notThis)
{
    const ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    const QString keyName = QFileInfo(m_places.keyFile).fileName();
    QFileInfoList candidates;
    for (const QString& folder : {SecureFiles::folderOf(m_places.keyFile), m_places.dataFolder}) {
        for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.key")},
                                                                QDir::Files | QDir::Hidden | QDir::System)) {
            if (!info.isSymLink() && info.fileName() != keyName &&
                info.size() == LocalKeyFileStore::keyByteCount) {
                candidates.append(info);
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() > b.lastModified();
    });
    for (const QFileInfo& candidate : candidates) {
        auto kept = LocalKeyFileStore::load(candidate.filePath());
        if (!kept) {
            continue;
        }
        Crypto::WipeOnExit wipeKept(*kept);
        if (*kept == notThis || wasRejected(mode, *kept)) {
            continue;
        }
        if (verdict(mode, *kept, true) != Verdict::opens) {
            // Not tried again this run, should the files stay closed.
            rememberRejected(mode, *kept);
            continue;
        }
        const QString from = candidate.filePath();
        qCWarning(lcArchiveKey) << "The key file did not open the history; the key kept as"
                                << QFileInfo(from).fileName() << "did";
        Slot& held = slot(mode);
        held.inUse = privateCopy(*kept);
        held.unconfirmed = false;
        QString replacedAs;
        if (putLocalKeyBack(&replacedAs)) {
            held.awaitingRestore = false;
            notify(mode, Notice::recovered, from);
        } else {
            // The key it was found in stays where it is: the way back until the key file is restored.
            m_localKeyInUseCopy = from;
            held.awaitingRestore = true;
            notify(mode, Notice::notRestored, from);
        }
        return true;
    }
    return false;
}

std::optional<EncryptedArchiveStoreFailure> ArchiveKeyCustody::checkKeychainKey()
{
    const ArchiveProtectionMode mode = ArchiveProtectionMode::keychain;
    Slot& held = slot(mode);
    auto found = m_keys.load(m_places.item);
    if (found && *found == held.inUse) {
        Crypto::wipe(*found);
        if (std::exchange(held.awaitingRestore, false)) {
            notify(mode, Notice::restored);
        }
        return std::nullopt;
    }
    if (!found && !ArchiveKeyProvider::isMissing(found.error())) {
        return EncryptedArchiveStoreFailure(found.error());
    }
    auto notRestored = [&](const QString& why) {
        qCCritical(lcArchiveKey) << "The archive key could not be stored in the keyring again:" << why;
        if (!std::exchange(held.awaitingRestore, true)) {
            notify(mode, Notice::notRestored);
        }
    };
    QString keptAccount;
    if (found) {
        Crypto::WipeOnExit wipeFound(*found);
        // The item's secret changed: it is no key of the files of this run. What it holds is
        // kept in an item of its own before the key in use takes its place; an empty secret holds
        // nothing to keep.
        if (!found->isEmpty()) {
            if (auto kept = keepItemAside(*found, &keptAccount)) {
                notRestored(describeFailure(*kept));
                return std::nullopt;
            }
        }
    }
    if (auto restored = m_keys.restore(m_places.item, held.inUse)) {
        notRestored(describeFailure(*restored));
        return std::nullopt;
    }
    held.awaitingRestore = false;
    if (found) {
        qCWarning(lcArchiveKey) << "The keyring item held another secret; kept it as" << keptAccount
                                << "and stored the key in use again";
        notify(mode, Notice::replaced, keptAccount);
    } else {
        qCWarning(lcArchiveKey) << "The archive key was removed while in use and has been stored again";
        notify(mode, Notice::restored);
    }
    return std::nullopt;
}

void ArchiveKeyCustody::checkLocalKey()
{
    const ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    Slot& held = slot(mode);
    auto found = LocalKeyFileStore::load(m_places.keyFile);
    if (found && *found == held.inUse) {
        Crypto::wipe(*found);
        if (std::exchange(held.awaitingRestore, false)) {
            notify(mode, Notice::restored);
        }
        return;
    }
    if (found) {
        Crypto::wipe(*found);
    }
    QString replacedAs;
    if (!putLocalKeyBack(&replacedAs)) {
        const QString copy = keepLocalKeyInUse();
        if (!std::exchange(held.awaitingRestore, true)) {
            notify(mode, Notice::notRestored, copy);
        }
        return;
    }
    held.awaitingRestore = false;
    if (replacedAs.isEmpty()) {
        qCWarning(lcArchiveKey) << "The archive key was removed while in use and has been written back";
        notify(mode, Notice::restored);
    } else {
        qCWarning(lcArchiveKey) << "The key file was not the key in use; kept it as"
                                << QFileInfo(replacedAs).fileName() << "and wrote the key in use back";
        notify(mode, Notice::replaced, replacedAs);
    }
}

bool ArchiveKeyCustody::putLocalKeyBack(QString* replacedAs)
{
    const QByteArray& inUse = slot(ArchiveProtectionMode::localFile).inUse;
    const QString& keyFile = m_places.keyFile;
    // Twice at most: a key file that another writer put in the empty place meanwhile is kept aside
    // like any other.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto found = LocalKeyFileStore::load(keyFile);
        if (found && *found == inUse) {
            Crypto::wipe(*found);
            return true;
        }
        if (!found && LocalKeyFileStore::isMissing(found.error()) && !entryExists(keyFile)) {
            auto restored = LocalKeyFileStore::restore(keyFile, inUse);
            if (!restored) {
                qCCritical(lcArchiveKey)
                    << "The archive key could not be written back:" << describeFailure(restored.error());
                return false;
            }
            const bool same = *restored == inUse;
            Crypto::wipe(*restored);
            if (same) {
                return true;
            }
            continue;
        }
        const QString what = standInKind(found);
        if (found) {
            Crypto::wipe(*found);
        }
        if (!entryExists(keyFile)) {
            // Nothing to keep aside, and no place for the key either (the key file's folder is
            // not a folder).
            qCCritical(lcArchiveKey) << "The archive key cannot be written back: its place cannot be reached";
            return false;
        }
        const QString folder = SecureFiles::folderOf(keyFile);
        const QString keptAs = keptKeyURL(folder, QStringLiteral("archive"), what);
        const QString keyCopy = keptKeyURL(folder, QStringLiteral("archive-key"), QStringLiteral("in-use"));
        if (auto replaced = LocalKeyFileStore::replace(keyFile, inUse, keptAs, keyCopy); !replaced) {
            qCCritical(lcArchiveKey) << "The key file could not be set aside and written back:"
                                     << describeFailure(replaced.error());
            return false;
        }
        *replacedAs = keptAs;
        return true;
    }
    return false;
}

std::optional<KeychainKeyStoreError> ArchiveKeyCustody::keepItemAside(const QByteArray& secret,
                                                                      QString* account)
{
    const QString what =
        secret.size() == KeychainKeyStore::keySize ? QStringLiteral("other-key") : QStringLiteral("damaged");
    auto free = keptItemAccount(what);
    if (!free) {
        return free.error();
    }
    *account = std::move(free).value();
    return m_keys.restore(KeychainKeyStore{m_places.item.service, *account}, secret);
}

std::optional<KeychainKeyStoreError> ArchiveKeyCustody::keepChangedItem()
{
    const QByteArray& inUse = slot(ArchiveProtectionMode::keychain).inUse;
    if (inUse.isEmpty()) {
        return std::nullopt;
    }
    auto found = m_keys.load(m_places.item);
    if (!found) {
        return ArchiveKeyProvider::isMissing(found.error()) ? std::nullopt : std::optional(found.error());
    }
    Crypto::WipeOnExit wipeFound(*found);
    if (*found == inUse || found->isEmpty()) {
        return std::nullopt;
    }
    QString account;
    if (auto failed = keepItemAside(*found, &account)) {
        return failed;
    }
    qCWarning(lcArchiveKey) << "The keyring item held another secret; kept it as" << account;
    return std::nullopt;
}

QString ArchiveKeyCustody::keepLocalKeyInUse()
{
    const QByteArray& inUse = slot(ArchiveProtectionMode::localFile).inUse;
    if (!m_localKeyInUseCopy.isEmpty()) {
        auto kept = SecureFiles::readRegularFile(m_localKeyInUseCopy);
        const bool still = kept && *kept == inUse;
        if (kept) {
            Crypto::wipe(*kept);
        }
        if (still) {
            return m_localKeyInUseCopy;
        }
    }
    m_localKeyInUseCopy.clear();
    if (auto folder = SecureFiles::createPrivateFolders(m_places.dataFolder); !folder) {
        qCCritical(lcArchiveKey) << "No copy of the key in use could be kept:" << folder.error().message();
        return QString();
    }
    const QString copy =
        keptKeyURL(m_places.dataFolder, QStringLiteral("archive-key"), QStringLiteral("in-use"));
    auto written = SecureFiles::writeAtomically(copy, inUse, SecureFiles::WriteMode::keepExisting);
    if (!written || *written != SecureFiles::WriteOutcome::written) {
        qCCritical(lcArchiveKey) << "No copy of the key in use could be kept:"
                                 << (written ? QStringLiteral("name taken") : written.error().message());
        return QString();
    }
    qCWarning(lcArchiveKey) << "Kept a copy of the key in use as" << QFileInfo(copy).fileName();
    m_localKeyInUseCopy = copy;
    return copy;
}

Expected<bool, FileSystemError>
ArchiveKeyCustody::retireLocalKey(const std::function<bool(const LocalKeyReader&)>& prepare)
{
    std::lock_guard lock(m_mutex);
    const ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    const QByteArray& inUse = slot(mode).inUse;
    const QString& keyFile = m_places.keyFile;
    // Everything this run sealed, and the files it opened, are under the key in use: the key file
    // may have gone or been replaced since without a write reading it again.
    const LocalKeyReader reader = [&]() -> Expected<std::optional<QByteArray>, FileSystemError> {
        if (!inUse.isEmpty()) {
            return std::optional<QByteArray>(privateCopy(inUse));
        }
        if (!entryExists(keyFile)) {
            return std::optional<QByteArray>();
        }
        auto read = SecureFiles::readRegularFile(keyFile);
        if (!read) {
            return read.error();
        }
        return std::optional<QByteArray>(std::move(read).value());
    };
    if (!prepare(reader)) {
        return false;
    }
    auto found = LocalKeyFileStore::load(keyFile);
    if (!found && !entryExists(keyFile)) {
        forgetKeyInUse(mode);
        return true;
    }
    // Without a key in use this run, a key file that reads as a key is taken for it.
    const bool isKeyInUse = found && (inUse.isEmpty() || *found == inUse);
    const QString what = standInKind(found);
    if (found) {
        Crypto::wipe(*found);
    }
    if (isKeyInUse) {
        if (::unlink(QFile::encodeName(keyFile).constData()) != 0 && errno != ENOENT) {
            return FileSystemError{"unlink", keyFile, errno};
        }
    } else {
        auto kept = KeptFileName::moveAside(
            keyFile, keptKeyBase(SecureFiles::folderOf(keyFile), QStringLiteral("archive"), what),
            QStringLiteral(".key"));
        if (!kept) {
            return kept.error();
        }
        qCWarning(lcArchiveKey) << "The key file was not the key in use; kept it as"
                                << QFileInfo(*kept).fileName();
    }
    forgetKeyInUse(mode);
    return true;
}

std::optional<KeychainKeyStoreError> ArchiveKeyCustody::retireKeyringKey()
{
    std::lock_guard lock(m_mutex);
    if (auto failed = keepChangedItem()) {
        return failed;
    }
    if (auto failed = m_keys.remove(m_places.item)) {
        return failed;
    }
    // A later move back to the keyring makes a new key instead of taking this one's removal for a
    // loss.
    forgetKeyInUse(ArchiveProtectionMode::keychain);
    return std::nullopt;
}

void ArchiveKeyCustody::forgetKeyInUse(ArchiveProtectionMode mode)
{
    Slot& held = slot(mode);
    Crypto::wipe(held.inUse);
    held.inUse.clear();
    held.awaitingRestore = false;
    held.unconfirmed = false;
}

QString ArchiveKeyCustody::keptKeyBase(const QString& folder, const QString& stem, const QString& what) const
{
    return folder + u'/' + stem + u'-' + what + u'-' + KeptFileName::stamp(m_clock.now());
}

QString ArchiveKeyCustody::keptKeyURL(const QString& folder, const QString& stem, const QString& what) const
{
    const QString base = keptKeyBase(folder, stem, what);
    // With every name taken, the first: the write that never replaces an entry then fails.
    return KeptFileName::firstFree(base, QStringLiteral(".key")).value_or(base + QStringLiteral(".key"));
}

Expected<QString, KeychainKeyStoreError> ArchiveKeyCustody::keptItemAccount(const QString& what)
{
    const QString base = m_places.item.account + u'-' + what + u'-' + KeptFileName::stamp(m_clock.now());
    // An account is free only when the keyring says that no item has it: one that does not answer
    // could hide a secret kept there the same second, which the write would replace.
    std::optional<KeychainKeyStoreError> unanswered;
    const std::optional<QString> account = KeptFileName::firstFree(base, QString(), [&](const QString& candidate) {
        if (unanswered) {
            return false;
        }
        auto found = m_keys.load(KeychainKeyStore{m_places.item.service, candidate});
        if (found) {
            Crypto::wipe(*found);
            return true;
        }
        if (!ArchiveKeyProvider::isMissing(found.error())) {
            unanswered = found.error();
        }
        return false;
    });
    if (unanswered) {
        return *unanswered;
    }
    if (!account) {
        qCCritical(lcArchiveKey) << "The keyring has an item under each of" << KeptFileName::kMostCandidates
                                 << "accounts tried for keeping a secret aside";
        return KeychainKeyStoreError{
            KeychainKeyStoreError::Kind::unexpectedStatus, SecretItemStoreErrorKind::failed,
            QStringLiteral("The keyring reports an item for every account Harnix tried (%1 of them) to keep "
                           "the secret it replaces under")
                .arg(KeptFileName::kMostCandidates)};
    }
    return *account;
}

} // namespace tambrel
