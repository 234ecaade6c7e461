#pragma once

#include "PasswordManager/PasswordArchiveStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "Vault/PasswordVaultCipher.h"

#include <QString>

#include <memory>

namespace tambrel {

// The password vault's files in the history's data folder: "passwords-local.tmbrl" sealed under the
// key file "Local Protection/archive.key", "passwords-keychain.tmbrl" under the secret-service item,
// both shared with the history archive and reached through the history's file set, and vaults that
// could not be opened, kept as "passwords-corrupt-<UTC date and time>[-N].tmbrl".
//
// While the keyring does not give the key, the vault's latest state is kept sealed under the key
// in use beside it (keepUnsaved): loading reads that file in the vault's place, and the next save
// writes there and moves it into the vault's place in one rename, so a stop at any point leaves
// the newest state to be read.
//
// A vault is moved aside only when it fails to open under a key that was actually obtained; a key
// that cannot be had (a locked keyring, a secret service not yet running) leaves every file alone.
//
// Holds no state besides its paths; every call reads the disk afresh. Threads: any; the caller
// orders writes. Lifetime: the history's file set must outlive nothing here (it is shared).
class EncryptedPasswordArchiveStore final : public PasswordArchiveStore
{
public:
    explicit EncryptedPasswordArchiveStore(std::shared_ptr<const EncryptedArchiveStore> historyFiles);

    const QString directoryURL;
    const QString localArchiveURL;    // "passwords-local.tmbrl"
    const QString keychainArchiveURL; // "passwords-keychain.tmbrl"

    QString archiveURL(ArchiveProtectionMode mode) const;

    Expected<PasswordVaultArchive, PasswordArchiveStoreError> load(ArchiveProtectionMode mode) override;
    bool exists(ArchiveProtectionMode mode) const override;
    // The record of a protection change in the data folder (ProtectionChangeRecord).
    bool changeUnderWay() const override;
    Expected<Done, PasswordArchiveStoreError> save(const PasswordVaultArchive& vault,
                                                   ArchiveProtectionMode mode) override;
    Expected<Done, PasswordArchiveStoreError>
    migrate(const PasswordVaultArchive& vault, ArchiveProtectionMode from, ArchiveProtectionMode to) override;
    Expected<QString, PasswordArchiveStoreError> setAside(ArchiveProtectionMode mode) override;
    // "passwords-<local|keychain>-unsaved.tmbrl" (EncryptedArchiveStore::vaultUnsavedURL).
    Expected<QString, PasswordArchiveStoreError> keepUnsaved(const PasswordVaultArchive& vault,
                                                             ArchiveProtectionMode mode) override;
    Expected<QByteArray, PasswordArchiveStoreError> vaultKey(ArchiveProtectionMode mode) override;

private:
    [[nodiscard]] Expected<QByteArray, PasswordArchiveStoreError> rootKey(ArchiveProtectionMode mode) const;
    // The sealed vault at `url` read and opened under the mode's key: what opening it gave, or the
    // store's error, with the file left in place, when it cannot be read or the key cannot be had.
    [[nodiscard]] Expected<Expected<PasswordVaultArchive, PasswordVaultCipherError>,
                           PasswordArchiveStoreError>
    openFile(const QString& url, ArchiveProtectionMode mode) const;

    std::shared_ptr<const EncryptedArchiveStore> m_historyFiles;
};

} // namespace tambrel
