#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "PasswordManager/PasswordArchiveStore.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tambrel {

// What the password vault's message line says, held as its cause and the values its words need;
// PasswordManagerStore makes the words only when it shows the line.
struct PasswordVaultLine
{
    enum class Cause
    {
        keyMissing,           // the vault stays closed: its key is gone (`missingKey`, `protection`)
        keyUnavailable,       // the vault stays closed: its key was not read (`keyring`: why, if it said)
        unreadableVault,      // an unreadable vault was protected (`path`: where it was kept, if moved)
        saveFailed,           // a write failed after its retries
        keptForKeyring,       // the latest state waits for the keyring (`keyring`), sealed in `path`
        rollbackFailed,       // a protection change could not be undone
        incompleteSuggestion, // a suggestion cannot be saved as it stands
        missingLogin,         // the login to attach to is gone
        hotp,                 // a counter-based setup was not imported
        inconsistentPages,    // an authenticator export's pages disagree with themselves
        pageCountMismatch,    // an authenticator export's pages disagree about their number
        pageReceived,         // page `page` (from 0) of `pages` of an authenticator export came in
    };

    Cause cause = Cause::saveFailed;
    QString path;
    std::optional<KeychainKeyStoreError> keyring;
    std::optional<PasswordArchiveStoreError::MissingKey> missingKey;
    // The protection in use when the line was said (the key's own mode may differ).
    ArchiveProtectionMode protection = ArchiveProtectionMode::localFile;
    int64_t page = 0;
    int64_t pages = 0;
};

} // namespace tambrel
