#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Archive/BrelCipher.h"
#include "Archive/EncryptedHistoryOverlay.h"
#include "Archive/LocalKeyFileStore.h"
#include "Foundation/FileSystemError.h"
#include "Keychain/KeychainKeyStore.h"

#include <QString>

#include <variant>

namespace tambrel {

// The mode's key is gone (no key file, no secret-service item) while files sealed under it are
// there: a new key would lock them away for good, so none is made and nothing is opened.
struct ArchiveKeyMissingError
{
    ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    // The key file's path, or the secret-service item's service name.
    QString location;
};

// The mode's key is there but opens none of the files sealed beside it (no change row, not the
// vault, not the archive), and no key kept beside them does either: it is not the key that sealed
// them (one restored from elsewhere, or changed), and they are not damaged. Nothing is opened,
// moved or sealed under it.
struct ArchiveWrongKeyError
{
    ArchiveProtectionMode mode = ArchiveProtectionMode::localFile;
    // The key file's path, or the secret-service item's service name.
    QString location;
    // The data folder, which holds the files the key does not open.
    QString folder;
};

// Every failure of the history file set, kept as the failing component's own error.
using EncryptedArchiveStoreFailure =
    std::variant<KeychainKeyStoreError, LocalKeyFileStoreFailure, BrelCipherFailure,
                 EncryptedHistoryOverlayFailure, FileSystemError, ArchiveKeyMissingError,
                 ArchiveWrongKeyError>;

// One line for the system log. Never holds key material or clip content.
QString describeFailure(const EncryptedArchiveStoreFailure& failure);

} // namespace tambrel
