#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "History/BrelArchive.h"
#include "Transfer/HistoryTransferError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

namespace tambrel {

struct PaddedJsonText; // Foundation/SimdJsonObjectReader.h
namespace Crypto {
class WipeBehind; // Foundation/Crypto.h
}

// The plaintext sealed inside a history export: the history document, the export time and the
// exporting application's version. A plain value, safe on any thread; its bytes hold the whole
// history, so callers wipe them once sealed or read.
//
// Stored form: compact JSON with the keys sorted in ascending byte order at every level, the
// clips inside the archive included: "archive", "exportedAt", "payloadVersion" and
// "sourceAppVersion" (left out when there is none).
struct HistoryTransferPayload
{
    static constexpr int64_t currentPayloadVersion = 1;

    BrelArchive archive;
    Date exportedAt = 0;
    int64_t payloadVersion = currentPayloadVersion;
    std::optional<QString> sourceAppVersion;

    bool operator==(const HistoryTransferPayload&) const = default;

    QByteArray encode() const;

    // Reads the whole document, every clip included (a clip of a kind this version does not know:
    // unsupportedContent; any other failure: invalidPasswordOrCorruptArchive), then checks the
    // payload version (unsupportedTransferVersion) and the archive's schema, which must be 1 or 2
    // (unsupportedHistorySchema). Nothing is returned unless every check passed.
    static Expected<HistoryTransferPayload, HistoryTransferError> decode(QByteArrayView bytes);
    // The same, with `wipe` told of the text the reader has passed after each clip, so that the
    // plaintext and the clips decoded from it are never both resident whole. A document the fast
    // reader refuses after part of it was wiped is refused with its verdict (see
    // BrelArchive::decodeWipingBehind); the verdict may differ from decode's only for texts that
    // no export writes. `stop`, when given, is read at each clip: once true, the reading ends
    // there with invalidPasswordOrCorruptArchive.
    static Expected<HistoryTransferPayload, HistoryTransferError>
    decodeWipingBehind(PaddedJsonText text, Crypto::WipeBehind& wipe,
                       const std::atomic<bool>* stop = nullptr);
};

} // namespace tambrel
