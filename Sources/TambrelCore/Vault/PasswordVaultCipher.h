#pragma once

#include "Foundation/Expected.h"
#include "Vault/PasswordVaultArchive.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <string>

namespace tambrel {

// Why a vault could not be sealed or opened. `invalidKey` and `unsupportedSchema` are the
// vault's own; `authenticationFailed` is the cipher's (input too short, altered, or sealed under
// another key: they cannot be told apart) and `decodingFailed` the JSON layer's, whose message
// names the offending key but never a value.
struct PasswordVaultCipherError
{
    enum class Kind
    {
        unsupportedSchema,
        invalidKey,
        authenticationFailed,
        decodingFailed,
        encryptionFailed,
    };

    Kind kind = Kind::invalidKey;
    int64_t schemaVersion = 0; // the version found, for unsupportedSchema
    std::string message;       // for decodingFailed

    static PasswordVaultCipherError unsupportedSchema(int64_t version) { return {Kind::unsupportedSchema, version, {}}; }
    static PasswordVaultCipherError invalidKey() { return {Kind::invalidKey, 0, {}}; }

    // Equal cases (and, for unsupportedSchema, equal versions).
    bool operator==(const PasswordVaultCipherError& other) const
    {
        return kind == other.kind && (kind != Kind::unsupportedSchema || schemaVersion == other.schemaVersion);
    }
};

// Seals the vault document with AES-256-GCM (nonce || ciphertext || tag, no header, no associated
// data) under a key derived from the 32-byte root key with HKDF-SHA256 ("Tambrel/password-vault/v1",
// empty salt). Stateless; every function may run on any thread.
namespace PasswordVaultCipher {

inline constexpr char kKeyInfo[] = "Tambrel/password-vault/v1";

// The 32-byte vault key; also the key of suggestion fingerprints.
Expected<QByteArray, PasswordVaultCipherError> derivedKey(QByteArrayView rootKey);

// Always writes the supported schema version, whatever the archive says, so that nothing is
// sealed that the opener would refuse.
Expected<QByteArray, PasswordVaultCipherError> seal(const PasswordVaultArchive& archive, QByteArrayView rootKey);

// Checks in order: key length, box length and authenticity, document shape, schema version.
Expected<PasswordVaultArchive, PasswordVaultCipherError> open(QByteArrayView sealed, QByteArrayView rootKey);

// Whether `sealed` was sealed under the root key and is whole (it authenticates), whatever its
// document holds; none of its plaintext is kept.
bool sealedUnder(QByteArrayView sealed, QByteArrayView rootKey);

} // namespace PasswordVaultCipher
} // namespace tambrel
