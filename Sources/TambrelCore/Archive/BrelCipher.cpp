#include "Archive/BrelCipher.h"

#include "Foundation/Crypto.h"
#include "Foundation/SimdJsonObjectReader.h"

namespace tambrel {

Expected<QByteArray, BrelCipherFailure> BrelCipher::seal(const BrelArchive& archive, QByteArrayView keyData)
{
    if (keyData.size() != keyByteCount) {
        return BrelCipherFailure(BrelCipherError::invalidKey());
    }
    QByteArray plaintext = archive.encode();
    const Crypto::WipeOnExit wipePlaintext(plaintext);
    std::optional<QByteArray> sealed = Crypto::aesGcmSeal(keyData, plaintext);
    if (!sealed) {
        return BrelCipherFailure(AesGcmError{AesGcmError::Case::encryptionFailed});
    }
    return std::move(*sealed);
}

Expected<BrelArchive, BrelCipherFailure> BrelCipher::open(QByteArrayView data, QByteArrayView keyData)
{
    if (keyData.size() != keyByteCount) {
        return BrelCipherFailure(BrelCipherError::invalidKey());
    }
    if (data.size() < Crypto::kAesGcmNonceSize + Crypto::kAesGcmTagSize) {
        return BrelCipherFailure(AesGcmError{AesGcmError::Case::tooShort});
    }
    // Spare capacity lets the document be parsed in place: no second plaintext copy to make and wipe.
    std::optional<QByteArray> plaintext = Crypto::aesGcmOpen(keyData, data, {}, SimdJsonDocument::kPadding);
    if (!plaintext) {
        return BrelCipherFailure(AesGcmError{AesGcmError::Case::authenticationFailed});
    }
    const Crypto::WipeOnExit wipePlaintext(*plaintext);
    Expected<BrelArchive, JsonError> archive = BrelArchive::decodeBuffer(*plaintext);
    if (!archive) {
        return BrelCipherFailure(archive.error());
    }
    const int64_t version = archive->schemaVersion;
    if (version < BrelArchive::minimumSupportedSchemaVersion || version > BrelArchive::currentSchemaVersion) {
        return BrelCipherFailure(BrelCipherError::unsupportedSchema(version));
    }
    return std::move(archive).value();
}

} // namespace tambrel
