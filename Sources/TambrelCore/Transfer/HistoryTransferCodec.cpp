/*
 * Seals a history payload under a key derived from a password, and opens such files again.
 * Encoding goes from the password bytes through a random salt, key derivation and AES-GCM to the
 * envelope's JSON. Decoding reads the envelope first, because its salt and round count feed the
 * derivation, then decrypts the payload inside its own buffer. Guards declared beside the password
 * bytes, the key and the clear payload wipe them when the call returns, whichever step failed.
 */
#include "Transfer/HistoryTransferCodec.h"

#include "Foundation/CoreDumps.h"
#include "Foundation/Crypto.h"
#include "Foundation/SimdJsonObjectReader.h"
#include "Foundation/UnicodeText.h"
#include "Transfer/HistoryTransferEnvelope.h"
#include "Transfer/HistoryTransferPayload.h"

namespace tambrel {
namespace {

constexpr qsizetype kKeyByteCount = 32;

// The crypto wrappers report failure without a status; this stands for "the library failed".
constexpr int32_t kCryptoFailureStatus = -1;

Expected<QByteArray, HistoryTransferError> deriveKey(const QByteArray& passwordBytes, const QByteArray& salt,
                                                     int64_t rounds)
{
    // Both callers pass a round count already held between 100000 and 1000000, by encode itself or
    // by the envelope's checks, so the narrowing to int loses nothing.
    std::optional<QByteArray> key =
        Crypto::pbkdf2HmacSha256(passwordBytes, salt, static_cast<int>(rounds), kKeyByteCount);
    if (!key) {
        return HistoryTransferError::keyDerivationFailed(kCryptoFailureStatus);
    }
    return std::move(*key);
}

} // namespace

Expected<QByteArray, HistoryTransferError> HistoryTransferCodec::passwordKeyInput(const QString& password)
{
    QString precomposed = UnicodeText::toNfc(password);
    QByteArray bytes = precomposed.toUtf8();
    // More than 7 characters means at least 8: seven fail, eight pass. The byte limit stands
    // first, so the characters of an overlong password are not counted.
    const bool acceptable = bytes.size() <= maximumPasswordBytes &&
                            UnicodeText::hasMoreCharactersThan(precomposed, minimumPasswordCharacters - 1);
    // The normalized copy is as secret as the password, so it is cleared before either return.
    Crypto::wipe(precomposed);
    if (!acceptable) {
        Crypto::wipe(bytes);
        return HistoryTransferError::invalidPassword();
    }
    return bytes;
}

Expected<QByteArray, HistoryTransferEncodeError>
HistoryTransferCodec::encode(const std::vector<ClipItem>& items, const QString& password,
                             const std::optional<QString>& sourceAppVersion, Date exportedAt) const
{
    BrelArchive archive;
    archive.schemaVersion = BrelArchive::currentSchemaVersion;
    archive.items = items;
    return encode(archive, password, sourceAppVersion, exportedAt);
}

Expected<QByteArray, HistoryTransferEncodeError>
HistoryTransferCodec::encode(const BrelArchive& archive, const QString& password,
                             const std::optional<QString>& sourceAppVersion, Date exportedAt) const
{
    Expected<QByteArray, HistoryTransferError> passwordBytes = passwordKeyInput(password);
    if (!passwordBytes) {
        return HistoryTransferEncodeError(passwordBytes.error());
    }
    Crypto::WipeOnExit wipePassword(passwordBytes.value());
    // The envelope's reader applies the same bounds, so a count let through here would make a file
    // that decode refuses: 99999 fails, 100000 passes. The test comes before any salt is drawn or
    // key derived.
    if (rounds < minimumPBKDF2Rounds || rounds > maximumPBKDF2Rounds) {
        return HistoryTransferEncodeError(HistoryTransferError::invalidKeyDerivationParameters());
    }
    // A new salt for each export gives the same password a different key every time.
    std::optional<QByteArray> salt = Crypto::randomBytes(HistoryTransferEnvelope::saltByteCount);
    if (!salt) {
        return HistoryTransferEncodeError(HistoryTransferError::randomGenerationFailed(kCryptoFailureStatus));
    }
    Expected<QByteArray, HistoryTransferError> key = deriveKey(passwordBytes.value(), *salt, rounds);
    // The password has done its work once the derivation returns, so it is cleared now, also when
    // that failed, and not only at the end of the call.
    Crypto::wipe(passwordBytes.value());
    if (!key) {
        return HistoryTransferEncodeError(key.error());
    }
    Crypto::WipeOnExit wipeKey(key.value());

    HistoryTransferPayload payload;
    payload.archive = archive;
    payload.exportedAt = exportedAt;
    payload.payloadVersion = HistoryTransferPayload::currentPayloadVersion;
    payload.sourceAppVersion = sourceAppVersion;
    QByteArray plaintext = payload.encode();
    CoreDumps::exclude(plaintext);
    Crypto::WipeOnExit wipePlaintext(plaintext);

    std::optional<QByteArray> sealed = Crypto::aesGcmSeal(key.value(), plaintext);
    if (!sealed) {
        return HistoryTransferEncodeError(HistoryTransferCipherFailure{});
    }
    HistoryTransferEnvelope envelope;
    // The round count and salt are stored in the clear, as decode needs both before it can have a
    // key.
    envelope.keyDerivationRounds = rounds;
    envelope.salt = std::move(*salt);
    envelope.ciphertext = std::move(*sealed);
    return envelope.encode();
}

Expected<DecodedHistoryTransfer, HistoryTransferError>
HistoryTransferCodec::decode(QByteArrayView data, const QString& password) const
{
    // The caller's view may end right at its last byte, so the data is copied into a buffer with
    // the room that decodeFile needs to parse in place.
    QByteArray file;
    file.reserve(data.size() + fileSpareCapacity);
    file.append(data);
    return decodeFile(std::move(file), password);
}

Expected<DecodedHistoryTransfer, HistoryTransferError>
HistoryTransferCodec::decodeFile(QByteArray file, const QString& password,
                                 const std::atomic<bool>* stop) const
{
    Expected<QByteArray, HistoryTransferError> passwordBytes = passwordKeyInput(password);
    if (!passwordBytes) {
        return passwordBytes.error();
    }
    Crypto::WipeOnExit wipePassword(passwordBytes.value());
    // A caller that stopped waiting is answered between the steps too, not only in the payload.
    const auto stopped = [stop] { return stop && stop->load(); };

    static_assert(fileSpareCapacity >= SimdJsonDocument::kPadding);
    Expected<HistoryTransferEnvelope, HistoryTransferError> envelope =
        HistoryTransferEnvelope::decodeBuffer(file);
    // Only the sealed box is needed from here on; the file holds nothing secret.
    file = QByteArray();
    if (!envelope) {
        return envelope.error();
    }
    // Key derivation is the slow step and takes no stop flag, so the flag is read right before it
    // and right after it.
    if (stopped()) {
        return HistoryTransferError::invalidPasswordOrCorruptArchive();
    }
    Expected<QByteArray, HistoryTransferError> key =
        deriveKey(passwordBytes.value(), envelope->salt, envelope->keyDerivationRounds);
    Crypto::wipe(passwordBytes.value());
    if (!key) {
        return key.error();
    }
    Crypto::WipeOnExit wipeKey(key.value());
    if (stopped()) {
        return HistoryTransferError::invalidPasswordOrCorruptArchive();
    }

    // The payload is decrypted over the sealed box and read where it lies: the parser reads a
    // little past the text, which the tag and the spare capacity behind it cover.
    QByteArray& sealed = envelope->ciphertext;
    // Behind the text stand the 16-byte tag and 64 spare bytes, 80 readable bytes in all. The
    // build fails if the parser should need more.
    static_assert(HistoryTransferEnvelope::ciphertextSpareCapacity + Crypto::kAesGcmTagSize >=
                  SimdJsonDocument::kPadding);
    // Decryption writes over these bytes, so the buffer must have a single owner as well as the
    // spare room. A box lacking either is copied once into a buffer that has both.
    if (sealed.capacity() - sealed.size() < HistoryTransferEnvelope::ciphertextSpareCapacity ||
        !sealed.isDetached()) {
        QByteArray spacious;
        spacious.reserve(sealed.size() + HistoryTransferEnvelope::ciphertextSpareCapacity);
        spacious.append(sealed);
        sealed = std::move(spacious);
    }
    CoreDumps::exclude(sealed);
    const Crypto::WipeOnExit wipeSealed(sealed);
    // The clear text starts behind the nonce and is shorter than the box: 128 bytes hold a 12-byte
    // nonce, 100 bytes of text and a 16-byte tag.
    const std::optional<qsizetype> length = Crypto::aesGcmOpenInPlace(key.value(), sealed);
    Crypto::wipe(key.value());
    // A wrong password and a damaged box both show up only as a tag that does not match, so they
    // share one error, which a stop uses too.
    if (!length || stopped()) {
        return HistoryTransferError::invalidPasswordOrCorruptArchive();
    }
    Expected<HistoryTransferPayload, HistoryTransferError> payload = HistoryTransferError{};
    {
        // The wiper is given raw pointers into the buffer, so this block ends its life before the
        // buffer is released below.
        Crypto::WipeBehind wipe(sealed.data(), sealed.data() + sealed.size());
        payload = HistoryTransferPayload::decodeWipingBehind(
            PaddedJsonText{QByteArrayView(sealed.constData() + Crypto::kAesGcmNonceSize, *length)}, wipe,
            stop);
    }
    // Wiped whole: only the memory is left to free.
    sealed = QByteArray();
    if (!payload) {
        return payload.error();
    }
    DecodedHistoryTransfer decoded;
    decoded.exportedAt = payload->exportedAt;
    decoded.sourceAppVersion = std::move(payload->sourceAppVersion);
    decoded.items = std::move(payload->archive.items);
    return decoded;
}

} // namespace tambrel
