#include "Foundation/Crypto.h"
#include "Foundation/SimdJsonObjectReader.h"
#include "Transfer/HistoryTransferCodec.h"
#include "Transfer/HistoryTransferEnvelope.h"
#include "Transfer/HistoryTransferPayload.h"

#include <cstddef>
#include <cstdint>

// The two stages of opening a history export that read outside bytes: the envelope (everything
// checked before the slow key derivation) and the payload (what the cipher hands back). Each must
// fail cleanly or give a value that survives writing and reading again; the payload read as the
// import reads it gives the same verdict.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tambrel;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    auto envelope = HistoryTransferEnvelope::decode(bytes);
    if (envelope.ok()) {
        if (envelope->salt.size() != HistoryTransferEnvelope::saltByteCount ||
            envelope->ciphertext.size() < HistoryTransferEnvelope::minimumCiphertextByteCount ||
            envelope->keyDerivationRounds < HistoryTransferCodec::minimumPBKDF2Rounds ||
            envelope->keyDerivationRounds > HistoryTransferCodec::maximumPBKDF2Rounds) {
            __builtin_trap();
        }
        auto again = HistoryTransferEnvelope::decode(envelope->encode());
        if (!again.ok() || !(*again == *envelope)) {
            __builtin_trap();
        }
    }

    auto payload = HistoryTransferPayload::decode(bytes);
    if (payload.ok()) {
        auto again = HistoryTransferPayload::decode(payload->encode());
        if (!again.ok() || !(*again == *payload)) {
            __builtin_trap();
        }
    }

    // The import's reader, which gives the text back as it reads, reaches the same verdict.
    QByteArray text;
    text.reserve(bytes.size() + SimdJsonDocument::kPadding);
    text.append(bytes);
    Expected<HistoryTransferPayload, HistoryTransferError> givenBack = HistoryTransferError{};
    {
        Crypto::WipeBehind wipe(text.data(), text.data() + text.size());
        givenBack = HistoryTransferPayload::decodeWipingBehind(PaddedJsonText{QByteArrayView(text)}, wipe);
    }
    if (givenBack.ok() != payload.ok() || (payload.ok() && !(*givenBack == *payload)) ||
        (!payload.ok() && !(givenBack.error() == payload.error()))) {
        __builtin_trap();
    }
    return 0;
}
