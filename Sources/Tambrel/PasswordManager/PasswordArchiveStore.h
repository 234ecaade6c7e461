#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Foundation/Expected.h"
#include "Keychain/KeychainKeyStore.h"
#include "Vault/PasswordVaultArchive.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace tambrel {

// Why the password vault's files could not be read, written or moved. `detail` is one line for the
// system log; it never holds key material or vault content.
struct PasswordArchiveStoreError
{
    enum class Kind
    {
        // The mode's key could not be obtained (a locked, absent or slow secret service, a key file
        // that cannot be read). Nothing was moved or written; a later attempt may succeed.
        keyUnavailable,
        // The vault's bytes could not be read; the file stays where it is.
        unreadable,
        // The vault did not open under a key that was read (or created after the secret service
        // confirmed that none exists): it was moved aside under a dated name, or, when even that
        // failed, `leftInPlace` is set.
        undecipherable,
        // The folder, the sealing, the write, a move aside or the removal of the old file failed.
        writeFailed,
    };

    PasswordArchiveStoreError() = default;
    PasswordArchiveStoreError(Kind kind, QString detail, bool leftInPlace, QString keptAs = {})
        : kind(kind), detail(std::move(detail)), leftInPlace(leftInPlace), keptAs(std::move(keptAs))
    {
    }

    Kind kind = Kind::writeFailed;
    QString detail;
    // Only for load failures: the unopened vault still lies under its own name and must be moved
    // aside before anything is written there.
    bool leftInPlace = false;
    // Only for load failures: where the vault that did not open was set aside (empty when it was
    // not moved).
    QString keptAs;

    // Only for keyUnavailable: the key is not there at all (no key file, no keyring item) while
    // the vault sealed under it is, or it is there but is not the key that sealed the vault and
    // the history (`wrong`), so asking again cannot help until it is put back.
    struct MissingKey
    {
        ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
        QString location; // the key file's path, or the keyring item's service name
        bool wrong = false;
    };
    std::optional<MissingKey> missingKey;
    // Only for keyUnavailable: what the keyring did, when it did not give the key.
    std::optional<KeychainKeyStoreError> keyring;
};

// The encrypted password vault on disk, one file per archive protection mode, sealed under the
// mode's key (the same key as the history's). The password-manager controller owns the only
// instance; tests give it an in-memory twin.
//
// Threads: implementations hold no mutable state of their own that needs the caller's order,
// apart from the files: the controller runs every writing call on its serial save queue, the
// start-up load on the main thread, and vaultKey() on its parser queue.
class PasswordArchiveStore
{
public:
    using Done = std::monostate;

    virtual ~PasswordArchiveStore() = default;

    // The vault of the mode; the empty vault when its file does not exist (nothing is created).
    [[nodiscard]] virtual Expected<PasswordVaultArchive, PasswordArchiveStoreError>
    load(ArchiveProtectionMode mode) = 0;
    // Whether the mode's vault file exists.
    [[nodiscard]] virtual bool exists(ArchiveProtectionMode mode) const = 0;
    // Whether a change of protection is under way, so that a vault found only in the other mode's
    // file may be moved to the current mode; otherwise it is opened where it is.
    [[nodiscard]] virtual bool changeUnderWay() const { return true; }
    // Writes the vault as the mode's file, atomically, mode 0600, the folder 0700.
    [[nodiscard]] virtual Expected<Done, PasswordArchiveStoreError> save(const PasswordVaultArchive& vault,
                                                                         ArchiveProtectionMode mode) = 0;
    // Writes the vault in the new mode, then removes the old mode's file. A failed write leaves the
    // old file untouched; a failed removal leaves the vault in both files. Nothing for equal modes.
    [[nodiscard]] virtual Expected<Done, PasswordArchiveStoreError>
    migrate(const PasswordVaultArchive& vault, ArchiveProtectionMode from, ArchiveProtectionMode to) = 0;
    // Moves the mode's file, bytes unchanged, to a free dated name beside it and returns that name;
    // nothing to do (an empty name) when the file does not exist. Never replaces another file.
    // What keepUnsaved kept for the mode goes aside too.
    [[nodiscard]] virtual Expected<QString, PasswordArchiveStoreError>
    setAside(ArchiveProtectionMode mode) = 0;
    // Keeps the vault whose key the keyring did not give (locked, its prompt cancelled, no answer)
    // sealed under the mode's key in use, without asking the keyring, in a file beside the vault,
    // and returns that file's path. Newer than the vault: load reads it in the vault's place, and
    // the next save that gets the key puts it there. A keyUnavailable error while the mode has no
    // key in use (none was obtained this run); nothing is written then.
    [[nodiscard]] virtual Expected<QString, PasswordArchiveStoreError>
    keepUnsaved(const PasswordVaultArchive& vault, ArchiveProtectionMode mode)
    {
        (void)vault;
        (void)mode;
        return PasswordArchiveStoreError{PasswordArchiveStoreError::Kind::keyUnavailable,
                                         QStringLiteral("no key in use to keep the vault under"), false};
    }
    // The 32-byte vault key of the mode, the key of suggestion fingerprints (created with the root
    // key when none exists yet). The caller wipes it.
    [[nodiscard]] virtual Expected<QByteArray, PasswordArchiveStoreError>
    vaultKey(ArchiveProtectionMode mode) = 0;
};

} // namespace tambrel
