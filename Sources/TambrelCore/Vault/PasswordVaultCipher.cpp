/*
 * Turns a vault document into an encrypted box and back. Each entry point first derives the vault
 * key from the root key, so a root key of the wrong length is refused before any encryption or
 * decryption. Keys and plaintext are excluded from core dumps and wiped when the function returns.
 */
#include "Vault/PasswordVaultCipher.h"

#include "Foundation/CoreDumps.h"
#include "Foundation/Crypto.h"

namespace tambrel::PasswordVaultCipher {

Expected<QByteArray, PasswordVaultCipherError> derivedKey(QByteArrayView rootKey)
{
    if (rootKey.size() != Crypto::kAesGcmKeySize) {
        return PasswordVaultCipherError::invalidKey();
    }
    // 32 bytes is the key length of AES-256.
    std::optional<QByteArray> key = Crypto::hkdfSha256(rootKey, {}, kKeyInfo, 32);
    if (!key) {
        return PasswordVaultCipherError{PasswordVaultCipherError::Kind::encryptionFailed, 0, {}};
    }
    CoreDumps::exclude(*key);
    return std::move(*key);
}

Expected<QByteArray, PasswordVaultCipherError> seal(const PasswordVaultArchive& archive, QByteArrayView rootKey)
{
    auto key = derivedKey(rootKey);
    if (!key.ok()) {
        return key.error();
    }
    // Declared after the key, so it is destroyed first and wipes the buffer while it still exists,
    // on every return path below.
    Crypto::WipeOnExit wipeKey(key.value());
    // The version is set on a copy; the caller's archive keeps its own.
    PasswordVaultArchive supported = archive;
    supported.schemaVersion = PasswordVaultArchive::currentSchemaVersion;
    QByteArray plaintext = serializeJson(supported.toJson());
    CoreDumps::exclude(plaintext);
    Crypto::WipeOnExit wipePlaintext(plaintext);
    std::optional<QByteArray> sealed = Crypto::aesGcmSeal(key.value(), plaintext);
    if (!sealed) {
        return PasswordVaultCipherError{PasswordVaultCipherError::Kind::encryptionFailed, 0, {}};
    }
    return std::move(*sealed);
}

Expected<PasswordVaultArchive, PasswordVaultCipherError> open(QByteArrayView sealed, QByteArrayView rootKey)
{
    auto key = derivedKey(rootKey);
    if (!key.ok()) {
        return key.error();
    }
    Crypto::WipeOnExit wipeKey(key.value());
    std::optional<QByteArray> plaintext = Crypto::aesGcmOpen(key.value(), sealed);
    if (!plaintext) {
        return PasswordVaultCipherError{PasswordVaultCipherError::Kind::authenticationFailed, 0, {}};
    }
    CoreDumps::exclude(*plaintext);
    // The decoded archive outlives this wipe; only the JSON text is cleared.
    Crypto::WipeOnExit wipePlaintext(*plaintext);
    auto archive = PasswordVaultArchive::decode(*plaintext);
    if (!archive.ok()) {
        return PasswordVaultCipherError{PasswordVaultCipherError::Kind::decodingFailed, 0, archive.error().message};
    }
    // A box that authenticates and decodes but says version 2 ends here, with 2 in the error.
    if (archive->schemaVersion != PasswordVaultArchive::currentSchemaVersion) {
        return PasswordVaultCipherError::unsupportedSchema(archive->schemaVersion);
    }
    return std::move(archive).value();
}

bool sealedUnder(QByteArrayView sealed, QByteArrayView rootKey)
{
    auto key = derivedKey(rootKey);
    if (!key.ok()) {
        return false;
    }
    Crypto::WipeOnExit wipeKey(key.value());
    return Crypto::aesGcmAuthentic(key.value(), sealed);
}

} // namespace tambrel::PasswordVaultCipher
