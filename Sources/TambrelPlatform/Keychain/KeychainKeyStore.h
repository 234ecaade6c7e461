#pragma once

#include "Keychain/SecretItemStore.h"

#include <QString>

namespace tambrel {

// Why the archive key could not be obtained from the secret store.
struct KeychainKeyStoreError
{
    enum class Kind
    {
        unexpectedStatus,       // the secret store failed; `status` says how
        randomGenerationFailed, // no random bytes for a new key
    };
    Kind kind = Kind::unexpectedStatus;
    SecretItemStoreErrorKind status = SecretItemStoreErrorKind::failed;
    QString message; // the store's description; never holds key material
};

// Names one generic-password item of the secret store that holds a raw 32-byte key.
struct KeychainKeyStore
{
    QString service;
    QString account;

    static constexpr int keySize = 32;

    // The item shared by the history archive and the password vault.
    static KeychainKeyStore archiveKey()
    {
        return {QStringLiteral("com.pelgrove.Tambrel.archive-key.production"), QStringLiteral("primary")};
    }

    bool operator==(const KeychainKeyStore&) const = default;
};

} // namespace tambrel
