#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Keychain/KeychainKeyStore.h"
#include "Store/EncryptedArchiveStoreFailure.h"

#include <QString>
#include <optional>

namespace tambrel {

// What the history store's message line says, held as its cause and the values its words need;
// ClipboardStore makes the words only when it shows the line.
struct HistoryLine
{
    enum class Cause
    {
        opening,           // the files are being opened in the background
        notOpen,           // the files stay closed and nothing was set aside (`failure`)
        keyNotRestored,    // a removed key could not be written back (`mode`, `location`, `kept`: its copy)
        saveFailed,        // a write failed after its retries
        waitingForKeyring, // changes wait for the keyring (`keyring`, its item `location`, sealed in `kept`)
        saidOnce,          // the messages said once (ClipboardStore::unreadableFilesMessage)
    };

    Cause cause = Cause::opening;
    std::optional<EncryptedArchiveStoreFailure> failure;
    std::optional<KeychainKeyStoreError> keyring;
    ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    QString location;
    QString kept;
    // saveFailed, waitingForKeyring: said after the words of the key that could not be written
    // back, which held then.
    bool besideKeyNotRestored = false;
};

} // namespace tambrel
