#pragma once

#include "ClipItem.h"
#include "Expected.h"
#include "JsonCoding.h"

#include <cstdint>
#include <vector>

namespace tambrel {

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
    static Expected<BrelArchive, JsonError> decode(QByteArrayView bytes);
    QByteArray encode() const { return serializeJson(toJson()); }
};

} // namespace tambrel
