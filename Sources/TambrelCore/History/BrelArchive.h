#pragma once

#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"
#include "History/ClipItem.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace tambrel {

struct PaddedJsonText; // Foundation/SimdJsonObjectReader.h
namespace Crypto {
class WipeBehind; // Foundation/Crypto.h
}

// The history document: a schema version and every clip in history order.
struct BrelArchive
{
    static constexpr int64_t currentSchemaVersion = 2;
    // Documents of schema 1 and 2 decode with the same rules; the schema test belongs to readers
    // of the sealed formats.
    static constexpr int64_t minimumSupportedSchemaVersion = 1;

    int64_t schemaVersion = currentSchemaVersion;
    std::vector<ClipItem> items;

    bool operator==(const BrelArchive&) const = default;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h). A bad clip fails the whole document.
    static BrelArchive fromJson(const Json& value);
    // The decoding rules, written once for every object reader (JsonObjectReader,
    // SimdJsonObjectReader).
    template <class Reader>
    static BrelArchive readFields(const Reader& reader);
    // Strict decoding of one history document. Large documents are read with the fast reader;
    // verdicts, messages and values are those of fromJson on parseJson's value.
    static Expected<BrelArchive, JsonError> decode(QByteArrayView bytes);
    // The same; a buffer with SimdJsonDocument::kPadding bytes of spare capacity is read in place.
    static Expected<BrelArchive, JsonError> decodeBuffer(const QByteArray& buffer);
    // The same, reading the text where it lies.
    static Expected<BrelArchive, JsonError> decodePadded(PaddedJsonText text);
    // The same, with `wipe` told of the text the reader has passed after each clip, so that a
    // large text need not stay resident beside the clips decoded from it. When the fast reader
    // refuses the text after part of it was wiped, its own failure is returned, as the strict
    // reader can no longer read the text: decodePadded on the text read anew gives the strict
    // verdict and message.
    static Expected<BrelArchive, JsonError> decodeWipingBehind(PaddedJsonText text, Crypto::WipeBehind& wipe);
    // The bytes of serializeJson(toJson()), written clip by clip so that a large history is never
    // held as one JSON value beside its text.
    QByteArray encode() const;
    // The same, read at each clip: nothing once `stop` is true (for a caller no longer waiting).
    std::optional<QByteArray> encode(const std::atomic<bool>& stop) const;
    // The same for the document of `schemaVersion` holding `items`, without a copy of them.
    static std::optional<QByteArray> encode(int64_t schemaVersion, const std::vector<ClipItem>& items,
                                            const std::atomic<bool>& stop);
};

} // namespace tambrel
