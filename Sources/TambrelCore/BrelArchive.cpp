/*
 * Writes the clip history as a JSON object with a schema version and an item list, and reads it
 * back in the same item order. Decoding parses the bytes and hands the document to fromJson.
 */
#include "BrelArchive.h"

namespace tambrel {

Json BrelArchive::toJson() const
{
    Json j = Json::object();
    j["schemaVersion"] = schemaVersion;
    Json list = Json::array();
    for (const ClipItem& item : items) {
        list.push_back(item.toJson());
    }
    j["items"] = std::move(list);
    return j;
}

BrelArchive BrelArchive::fromJson(const Json& value)
{
    JsonObjectReader r(value, "BrelArchive");
    BrelArchive archive;
    // The version is kept as read; it is not compared with the supported range here.
    archive.schemaVersion = r.requiredInt64("schemaVersion");
    const Json& list = r.requiredArray("items");
    archive.items.reserve(list.size());
    for (const Json& item : list) {
        archive.items.push_back(ClipItem::fromJson(item));
    }
    return archive;
}

Expected<BrelArchive, JsonError> BrelArchive::decode(QByteArrayView bytes)
{
    return decodeJsonDocument<BrelArchive>(bytes, [](const Json& j) { return fromJson(j); });
}

} // namespace tambrel
