#pragma once

#include "Foundation/Expected.h"
#include "Transfer/HistoryTransferError.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace tambrel {

// The outer JSON object of a history export: how the key is derived and the sealed payload.
// It holds no secret (the salt and the sealed box are public). A plain value, safe on any thread.
//
// Stored form: one compact JSON object with exactly these keys, in this (ascending byte) order:
// "ciphertext" (Base64 of nonce || ciphertext || tag), "formatIdentifier", "keyDerivation",
// "keyDerivationRounds", "salt" (Base64 of 16 bytes), "transferVersion".
struct HistoryTransferEnvelope
{
    static constexpr const char* formatIdentifier = "com.pelgrove.tambrel.history";
    static constexpr const char* keyDerivation = "PBKDF2-HMAC-SHA256";
    static constexpr int64_t transferVersion = 1;
    static constexpr qsizetype saltByteCount = 16;
    // A sealed box holds at least its 12-byte nonce and 16-byte tag.
    static constexpr qsizetype minimumCiphertextByteCount = 28;

    // Capacity a decoded ciphertext has past its end, so that the payload can be decrypted and
    // read where it lies (the parser reads a little past the text, into the tag and beyond).
    static constexpr qsizetype ciphertextSpareCapacity = 64;

    int64_t keyDerivationRounds = 0;
    QByteArray salt;
    QByteArray ciphertext; // the AES-256-GCM combined box of the payload

    bool operator==(const HistoryTransferEnvelope&) const = default;

    QByteArray encode() const;

    // Reads and checks everything that can be checked before a key is derived, in this order,
    // the first failure deciding: the JSON shape (unsupportedFormat), the format identifier and
    // key-derivation name (unsupportedFormat), the transfer version (unsupportedTransferVersion),
    // the round count (invalidKeyDerivationParameters), the salt and the ciphertext as Base64 of
    // the right length (invalidKeyDerivationParameters). Keys that name no field are ignored.
    // The ciphertext comes with ciphertextSpareCapacity bytes of spare capacity.
    static Expected<HistoryTransferEnvelope, HistoryTransferError> decode(QByteArrayView bytes);
    // The same; a buffer with SimdJsonDocument::kPadding bytes of spare capacity is read in place,
    // so the envelope's text is never copied.
    static Expected<HistoryTransferEnvelope, HistoryTransferError> decodeBuffer(const QByteArray& buffer);
};

} // namespace tambrel
