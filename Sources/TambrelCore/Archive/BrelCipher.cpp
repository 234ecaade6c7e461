/*
 * Encrypts a history document as JSON and reads it back. Both ways of sealing end in the overload
 * that takes the items; open copies its input into a roomier buffer and leaves the decrypting,
 * decoding and version check to openInPlace. The key length is checked before any of that work,
 * and the buffers that hold plaintext are excluded from core dumps and wiped on the way out.
 */
#include "Archive/BrelCipher.h"

#include "Foundation/CoreDumps.h"
#include "Foundation/Crypto.h"
#include "Foundation/SimdJsonObjectReader.h"

namespace tambrel {

Expected<QByteArray, BrelCipherFailure> BrelCipher::seal(const BrelArchive& archive, QByteArrayView keyData,
                                                         const std::atomic<bool>* stop)
{
    return seal(archive.schemaVersion, archive.items, keyData, stop);
}

Expected<QByteArray, BrelCipherFailure> BrelCipher::seal(int64_t schemaVersion,
                                                         const std::vector<ClipItem>& items,
                                                         QByteArrayView keyData,
                                                         const std::atomic<bool>* stop)
{
    if (keyData.size() != keyByteCount) {
        return BrelCipherFailure(BrelCipherError::invalidKey());
    }
    // The encoder takes its flag by reference, so a caller without one gets a flag that stays
    // false.
    const std::atomic<bool> never = false;
    std::optional<QByteArray> text = BrelArchive::encode(schemaVersion, items, stop ? *stop : never);
    if (!text) {
        return BrelCipherFailure(BrelCipherError::stopped());
    }
    QByteArray plaintext = std::move(*text);
    CoreDumps::exclude(plaintext);
    // Declared before the encryption so that the text is wiped on each return below, failures
    // included.
    const Crypto::WipeOnExit wipePlaintext(plaintext);
    std::optional<QByteArray> sealed = Crypto::aesGcmSeal(keyData, plaintext, std::nullopt, {}, stop);
    if (!sealed) {
        // The cipher gives back nothing both when stopped and when it fails; reading the flag
        // again tells the two apart.
        if (stop && stop->load()) {
            return BrelCipherFailure(BrelCipherError::stopped());
        }
        return BrelCipherFailure(AesGcmError{AesGcmError::Case::encryptionFailed});
    }
    return std::move(*sealed);
}

Expected<BrelArchive, BrelCipherFailure> BrelCipher::open(QByteArrayView data, QByteArrayView keyData)
{
    if (keyData.size() != keyByteCount) {
        return BrelCipherFailure(BrelCipherError::invalidKey());
    }
    QByteArray sealed;
    // With this room openInPlace needs no second copy: 1000 bytes of input reserve 1064.
    sealed.reserve(data.size() + inPlaceSpareCapacity);
    sealed.append(data);
    return openInPlace(sealed, keyData);
}

Expected<BrelArchive, BrelCipherFailure> BrelCipher::openInPlace(QByteArray& sealed, QByteArrayView keyData,
                                                                 Plaintext plaintextUse)
{
    // Comes before the checks so that a wrong key length or a short buffer also leaves `sealed`
    // wiped.
    const Crypto::WipeOnExit wipeSealed(sealed);
    if (keyData.size() != keyByteCount) {
        return BrelCipherFailure(BrelCipherError::invalidKey());
    }
    // The least is 12 + 16 = 28 bytes, a box with an empty ciphertext.
    if (sealed.size() < Crypto::kAesGcmNonceSize + Crypto::kAesGcmTagSize) {
        return BrelCipherFailure(AesGcmError{AesGcmError::Case::tooShort});
    }
    // The parser reads ahead of the text: the tag and the spare capacity behind it must cover that.
    static_assert(inPlaceSpareCapacity + Crypto::kAesGcmTagSize >= SimdJsonDocument::kPadding);
    if (sealed.capacity() - sealed.size() < inPlaceSpareCapacity || !sealed.isDetached()) {
        // A shared buffer would be copied at the first write, into memory that need not have the
        // spare room, so that case is moved here too.
        QByteArray spacious;
        spacious.reserve(sealed.size() + inPlaceSpareCapacity);
        spacious.append(sealed);
        sealed = std::move(spacious);
    }
    // The history is decrypted right here: no core dump may hold these pages.
    CoreDumps::exclude(sealed);
    const std::optional<qsizetype> length = Crypto::aesGcmOpenInPlace(keyData, sealed);
    if (!length) {
        return BrelCipherFailure(AesGcmError{AesGcmError::Case::authenticationFailed});
    }
    // The text lies between nonce and tag: a box of 1028 bytes has 1000 bytes of text from offset
    // 12, followed by the 16 of the tag and at least 64 spare ones.
    const PaddedJsonText plaintext{QByteArrayView(sealed.constData() + Crypto::kAesGcmNonceSize, *length)};
    Expected<BrelArchive, JsonError> archive = JsonError{};
    if (plaintextUse == Plaintext::givenBackAsRead) {
        {
            // It points into the buffer of `sealed`, so its scope must end before that buffer is
            // released below.
            Crypto::WipeBehind wipe(sealed.data(), sealed.data() + sealed.size());
            archive = BrelArchive::decodeWipingBehind(plaintext, wipe);
        }
        // Wiped whole: only the memory is left to free.
        sealed = QByteArray();
    } else {
        archive = BrelArchive::decodePadded(plaintext);
    }
    if (!archive) {
        return BrelCipherFailure(archive.error());
    }
    const int64_t version = archive->schemaVersion;
    // The version is known only after decoding, so this check comes last.
    if (version < BrelArchive::minimumSupportedSchemaVersion || version > BrelArchive::currentSchemaVersion) {
        return BrelCipherFailure(BrelCipherError::unsupportedSchema(version));
    }
    return std::move(archive).value();
}

bool BrelCipher::sealedUnder(QByteArrayView data, QByteArrayView keyData)
{
    // False can mean damaged data as well as another key.
    return Crypto::aesGcmAuthentic(keyData, data);
}

} // namespace tambrel
