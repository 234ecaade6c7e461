#include "History/BrelArchive.h"

#include "Foundation/SimdJsonObjectReader.h"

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
    return readFields(JsonObjectReader(value, "BrelArchive"));
}

template <class Reader>
BrelArchive BrelArchive::readFields(const Reader& r)
{
    BrelArchive archive;
    archive.schemaVersion = r.requiredInt64("schemaVersion");
    const auto& list = r.requiredArray("items");
    archive.items.reserve(list.size());
    for (const auto& item : list) {
        archive.items.push_back(ClipItem::readFields(Reader(item, "ClipItem")));
    }
    return archive;
}

template BrelArchive BrelArchive::readFields(const JsonObjectReader&);
template BrelArchive BrelArchive::readFields(const SimdJsonObjectReader&);

namespace {

template <class Bytes>
Expected<BrelArchive, JsonError> decodeArchive(const Bytes& bytes)
{
    return decodeJsonDocumentFast<BrelArchive>(
        bytes,
        [](SimdJsonObjectReader::Value root) {
            return BrelArchive::readFields(SimdJsonObjectReader(root, "BrelArchive"));
        },
        [](const Json& j) { return BrelArchive::fromJson(j); });
}

} // namespace

Expected<BrelArchive, JsonError> BrelArchive::decode(QByteArrayView bytes)
{
    return decodeArchive(bytes);
}

Expected<BrelArchive, JsonError> BrelArchive::decodeBuffer(const QByteArray& buffer)
{
    return decodeArchive(buffer);
}

Expected<BrelArchive, JsonError> BrelArchive::decodePadded(PaddedJsonText text)
{
    return decodeArchive(text);
}

} // namespace tambrel
