/*
 * Stores the password vault as one sealed file per protection mode, with an optional second file
 * beside it for changes sealed while the keyring gave no key. Each call gets the mode's root key
 * from the history's file set, seals or opens with it, and wipes its copy on return. Where the
 * second file exists it counts as the newer state: load() prefers it and save() replaces it before
 * moving it over the vault. Files that do not open are renamed, not deleted, and errors tell the
 * caller whether a file still lies in the way.
 */
#include "PasswordManager/EncryptedPasswordArchiveStore.h"

#include "Foundation/Crypto.h"
#include "Foundation/KeptFileName.h"
#include "Foundation/SecureFiles.h"
#include "Store/ProtectionChangeRecord.h"
#include "Vault/PasswordVaultCipher.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace tambrel {

Q_LOGGING_CATEGORY(lcVaultFiles, "com.pelgrove.Tambrel.password-vault")

namespace {

using Kind = PasswordArchiveStoreError::Kind;

using KeptFileName::entryExists;

PasswordArchiveStoreError writeError(const FileSystemError& error)
{
    return {Kind::writeFailed, error.message(), false};
}

QString describeCipher(const PasswordVaultCipherError& error)
{
    // There is no default case, so that a compiler can warn about a kind added later; the sealing
    // failure shares the final return.
    switch (error.kind) {
    case PasswordVaultCipherError::Kind::unsupportedSchema:
        return QStringLiteral("vault: unsupported schema %1").arg(error.schemaVersion);
    case PasswordVaultCipherError::Kind::invalidKey:
        return QStringLiteral("vault: the key is not 32 bytes long");
    case PasswordVaultCipherError::Kind::authenticationFailed:
        return QStringLiteral("vault: sealed data damaged or sealed under another key");
    case PasswordVaultCipherError::Kind::decodingFailed:
        // The decoder's message may name decrypted keys; it is not logged.
        return QStringLiteral("vault: undecodable content");
    case PasswordVaultCipherError::Kind::encryptionFailed:
        break;
    }
    return QStringLiteral("vault: sealing failed");
}

} // namespace

// The three paths are declared before m_historyFiles and so are initialized first, while the
// parameter still holds the file set. Declaring m_historyFiles ahead of them would leave them
// reading from a moved-from pointer.
EncryptedPasswordArchiveStore::EncryptedPasswordArchiveStore(
    std::shared_ptr<const EncryptedArchiveStore> historyFiles)
    : directoryURL(historyFiles->directoryURL),
      localArchiveURL(historyFiles->vaultURL(ArchiveProtectionMode::localFile)),
      keychainArchiveURL(historyFiles->vaultURL(ArchiveProtectionMode::keychain)),
      m_historyFiles(std::move(historyFiles))
{
}

QString EncryptedPasswordArchiveStore::archiveURL(ArchiveProtectionMode mode) const
{
    return mode == ArchiveProtectionMode::keychain ? keychainArchiveURL : localArchiveURL;
}

bool EncryptedPasswordArchiveStore::exists(ArchiveProtectionMode mode) const
{
    // Kept changes alone count as a vault. Otherwise a first vault that only ever reached the
    // unsaved file would look absent, and the caller might open the other mode's file instead.
    return entryExists(archiveURL(mode)) || entryExists(m_historyFiles->vaultUnsavedURL(mode));
}

bool EncryptedPasswordArchiveStore::changeUnderWay() const
{
    return ProtectionChangeRecord(directoryURL).target().has_value();
}

Expected<QByteArray, PasswordArchiveStoreError>
EncryptedPasswordArchiveStore::rootKey(ArchiveProtectionMode mode) const
{
    auto key = m_historyFiles->key(mode);
    if (!key) {
        // The general failure always carries a line for the log; the branches add what the user
        // can act on. A missing key and a wrong key both fill missingKey, told apart by its last
        // field, while a keyring failure is passed on whole so that the caller can tell a locked
        // keyring from a silent one.
        PasswordArchiveStoreError error{Kind::keyUnavailable, describeFailure(key.error()), false};
        if (const auto* missing = std::get_if<ArchiveKeyMissingError>(&key.error())) {
            error.missingKey = PasswordArchiveStoreError::MissingKey{missing->mode, missing->location};
        } else if (const auto* wrong = std::get_if<ArchiveWrongKeyError>(&key.error())) {
            error.missingKey = PasswordArchiveStoreError::MissingKey{wrong->mode, wrong->location, true};
        } else if (const auto* keyring = std::get_if<KeychainKeyStoreError>(&key.error())) {
            error.keyring = *keyring;
        }
        return error;
    }
    return std::move(key).value();
}

Expected<Expected<PasswordVaultArchive, PasswordVaultCipherError>, PasswordArchiveStoreError>
EncryptedPasswordArchiveStore::openFile(const QString& url, ArchiveProtectionMode mode) const
{
    auto bytes = SecureFiles::readRegularFile(url);
    // The outer result says whether the file and the key could be had, the inner one whether the
    // vault opened with them. Callers need the difference: only an inner failure may lead to the
    // file being moved aside.
    if (!bytes) {
        return PasswordArchiveStoreError{Kind::unreadable, bytes.error().message(), true};
    }
    auto key = rootKey(mode);
    if (!key) {
        PasswordArchiveStoreError error = key.error();
        error.leftInPlace = true;
        return error;
    }
    // Declared after `key`, so it is destroyed first and wipes the bytes while they still exist,
    // on each path out of the function.
    Crypto::WipeOnExit wipeKey(*key);
    return PasswordVaultCipher::open(*bytes, *key);
}

Expected<PasswordVaultArchive, PasswordArchiveStoreError>
EncryptedPasswordArchiveStore::load(ArchiveProtectionMode mode)
{
    const QString unsaved = m_historyFiles->vaultUnsavedURL(mode);
    if (entryExists(unsaved)) {
        // The latest state, kept while the keyring did not give the key.
        auto kept = openFile(unsaved, mode);
        // Without the key or the bytes nothing is known about the kept file, so load() stops here.
        // Going on to the vault would show an older state as if it were the latest.
        if (!kept) {
            return kept.error();
        }
        if (auto& opened = *kept; opened) {
            qCInfo(lcVaultFiles) << "Read the password vault's changes kept while the keyring was locked";
            return std::move(opened).value();
        } else {
            // The key is the key in use, which sealed it: it is damaged. Kept aside; the vault
            // before it is read instead.
            auto moved =
                m_historyFiles->setAside(unsaved, QStringLiteral("passwords-unsaved"), QStringLiteral(".tmbrl"));
            qCWarning(lcVaultFiles) << "The password vault's kept changes do not open:"
                                    << describeCipher(opened.error()) << "kept as"
                                    << (moved ? QFileInfo(*moved).fileName() : moved.error().message());
            // A damaged file that cannot be moved would still be taken for the newest state, so
            // the older vault is not read behind it.
            if (!moved) {
                return PasswordArchiveStoreError{Kind::undecipherable, describeCipher(opened.error()), true};
            }
        }
    }
    const QString url = archiveURL(mode);
    // No file means an empty vault, found without asking for a key; a first start therefore raises
    // no keyring prompt here.
    if (!entryExists(url)) {
        return PasswordVaultArchive{};
    }
    auto read = openFile(url, mode);
    if (!read) {
        return read.error();
    }
    auto& opened = *read;
    if (opened) {
        return std::move(opened).value();
    }
    if (opened.error().kind == PasswordVaultCipherError::Kind::invalidKey) {
        // The key item holds something that is not a key: the vault is not at fault.
        return PasswordArchiveStoreError{Kind::keyUnavailable, describeCipher(opened.error()), true};
    }
    PasswordArchiveStoreError error{Kind::undecipherable, describeCipher(opened.error()), false};
    if (auto moved = m_historyFiles->setAside(url, QStringLiteral("passwords"), QStringLiteral(".tmbrl"));
        !moved) {
        qCWarning(lcVaultFiles) << "Could not set the unreadable password vault aside:"
                                << moved.error().message();
        // The caller must move the file aside before it writes under that name, or the unopened
        // vault would be overwritten.
        error.leftInPlace = true;
    } else {
        qCWarning(lcVaultFiles) << "Set an unreadable password vault aside as"
                                << QFileInfo(*moved).fileName();
        error.keptAs = *moved;
    }
    return error;
}

Expected<PasswordArchiveStore::Done, PasswordArchiveStoreError>
EncryptedPasswordArchiveStore::save(const PasswordVaultArchive& vault, ArchiveProtectionMode mode)
{
    if (auto folder = SecureFiles::createPrivateFolders(directoryURL); !folder) {
        return writeError(folder.error());
    }
    auto key = rootKey(mode);
    if (!key) {
        return key.error();
    }
    Crypto::WipeOnExit wipeKey(*key);
    auto sealed = PasswordVaultCipher::seal(vault, *key);
    if (!sealed) {
        return PasswordArchiveStoreError{Kind::writeFailed, describeCipher(sealed.error()), false};
    }
    const QString url = archiveURL(mode);
    const QString unsaved = m_historyFiles->vaultUnsavedURL(mode);
    // With no kept changes the vault is replaced directly. If there were some, writing only the
    // vault would leave the older kept file beside it, and the next load() would prefer that one.
    if (!entryExists(unsaved)) {
        if (auto written = SecureFiles::writeAtomically(url, *sealed); !written) {
            return writeError(written.error());
        }
        (void)SecureFiles::restrictToOwner(url);
        return Done{};
    }
    // What was kept while the keyring did not give the key is older than this: the newest state
    // replaces it where it lies, then takes the vault's place in one step.
    if (auto written = SecureFiles::writeAtomically(unsaved, *sealed); !written) {
        return writeError(written.error());
    }
    (void)SecureFiles::restrictToOwner(unsaved);
    // Up to this rename the newest state lies in the unsaved file, where load() finds it;
    // afterwards it is the vault and the unsaved file is gone. If the rename fails, the save is
    // reported as failed although the new state can still be read back.
    if (::rename(QFile::encodeName(unsaved).constData(), QFile::encodeName(url).constData()) != 0) {
        return writeError(FileSystemError{"rename", unsaved, errno});
    }
    qCInfo(lcVaultFiles) << "Saved the password vault's changes kept while the keyring was locked";
    return Done{};
}

Expected<QString, PasswordArchiveStoreError>
EncryptedPasswordArchiveStore::keepUnsaved(const PasswordVaultArchive& vault, ArchiveProtectionMode mode)
{
    // Uses the key already held in memory and does not ask the keyring, which has just failed to
    // give it. Without a held key nothing is sealed or written.
    std::optional<QByteArray> key = m_historyFiles->heldKey(mode);
    if (!key) {
        return PasswordArchiveStoreError{Kind::keyUnavailable, QStringLiteral("no key in use to keep the vault under"),
                                         false};
    }
    Crypto::WipeOnExit wipeKey(*key);
    if (auto folder = SecureFiles::createPrivateFolders(directoryURL); !folder) {
        return writeError(folder.error());
    }
    auto sealed = PasswordVaultCipher::seal(vault, *key);
    if (!sealed) {
        return PasswordArchiveStoreError{Kind::writeFailed, describeCipher(sealed.error()), false};
    }
    const QString unsaved = m_historyFiles->vaultUnsavedURL(mode);
    if (auto written = SecureFiles::writeAtomically(unsaved, *sealed); !written) {
        return writeError(written.error());
    }
    (void)SecureFiles::restrictToOwner(unsaved);
    return unsaved;
}

Expected<PasswordArchiveStore::Done, PasswordArchiveStoreError>
EncryptedPasswordArchiveStore::migrate(const PasswordVaultArchive& vault, ArchiveProtectionMode from,
                                       ArchiveProtectionMode to)
{
    if (from == to) {
        return Done{};
    }
    // The new file must be complete before anything old is removed, so a failure here leaves the
    // old mode's files as they were.
    if (auto saved = save(vault, to); !saved) {
        return saved.error();
    }
    // What the old mode kept while its keyring did not give the key is in what was just written.
    for (const QString& old : {m_historyFiles->vaultUnsavedURL(from), archiveURL(from)}) {
        // Either file may be absent, so ENOENT counts as removed. Any other failure is reported
        // although the new mode's file is already written; the vault may then exist in both modes.
        if (::unlink(QFile::encodeName(old).constData()) != 0 && errno != ENOENT) {
            return writeError(FileSystemError{"unlink", old, errno});
        }
    }
    return Done{};
}

Expected<QString, PasswordArchiveStoreError>
EncryptedPasswordArchiveStore::setAside(ArchiveProtectionMode mode)
{
    // What was kept beside an unopened vault goes aside with it: the next write would replace it.
    const QString unsaved = m_historyFiles->vaultUnsavedURL(mode);
    if (entryExists(unsaved)) {
        auto moved = m_historyFiles->setAside(unsaved, QStringLiteral("passwords-unsaved"), QStringLiteral(".tmbrl"));
        if (!moved) {
            return writeError(moved.error());
        }
        qCWarning(lcVaultFiles) << "Set the unopened password vault's kept changes aside as"
                                << QFileInfo(*moved).fileName();
    }
    const QString url = archiveURL(mode);
    if (!entryExists(url)) {
        // The empty name also comes back when only kept changes were moved above; their new name
        // appears in the log alone.
        return QString();
    }
    auto moved = m_historyFiles->setAside(url, QStringLiteral("passwords"), QStringLiteral(".tmbrl"));
    if (!moved) {
        return writeError(moved.error());
    }
    qCWarning(lcVaultFiles) << "Set an unopened password vault aside as" << QFileInfo(*moved).fileName();
    return std::move(moved).value();
}

Expected<QByteArray, PasswordArchiveStoreError>
EncryptedPasswordArchiveStore::vaultKey(ArchiveProtectionMode mode)
{
    auto root = rootKey(mode);
    if (!root) {
        return root.error();
    }
    // The derived key is a separate value, so the root key can be wiped here while the caller
    // receives, and later wipes, the derived one.
    Crypto::WipeOnExit wipeRoot(*root);
    auto derived = PasswordVaultCipher::derivedKey(*root);
    if (!derived) {
        return PasswordArchiveStoreError{Kind::keyUnavailable, describeCipher(derived.error()), false};
    }
    return std::move(derived).value();
}

} // namespace tambrel
