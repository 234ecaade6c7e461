/*
 * Turns the clip history into JSON text and back. Encoding appends one serialised clip at a time
 * to a growing buffer and looks at a stop flag before each. The byte decoders, with or without
 * wiping, hand the text to the On-Demand reader and supply fromJson as the strict alternative,
 * while readFields holds the member rules that fromJson applies through a JsonObjectReader. The
 * decoders report failure in an Expected, whereas fromJson throws.
 */
#include "History/BrelArchive.h"

#include "Foundation/Crypto.h"
#include "Foundation/SimdJsonObjectReader.h"
#include "Foundation/SimdJsonOnDemandReader.h"
#include "History/BrelArchiveOnDemandReader.h"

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

QByteArray BrelArchive::encode() const
{
    // The overload returns nothing only when the flag reads true, and this local flag stays false,
    // so its result can be dereferenced unchecked.
    const std::atomic<bool> never = false;
    return *encode(never);
}

std::optional<QByteArray> BrelArchive::encode(const std::atomic<bool>& stop) const
{
    return encode(schemaVersion, items, stop);
}

std::optional<QByteArray> BrelArchive::encode(int64_t schemaVersion, const std::vector<ClipItem>& items,
                                              const std::atomic<bool>& stop)
{
    // The members in toJson's order; each clip is serialised as it would be inside the whole.
    QByteArray text = "{\"schemaVersion\":" + QByteArray::number(schemaVersion) + ",\"items\":[";
    for (size_t i = 0; i < items.size(); ++i) {
        // A stop raised while the last clip is being written goes unnoticed, and the finished text
        // is returned. Relaxed order is enough because no other data is read on the strength of
        // the flag.
        if (stop.load(std::memory_order_relaxed)) {
            // The partial text already holds clip contents, so it is wiped before the buffer is
            // released.
            Crypto::wipe(text);
            return std::nullopt;
        }
        if (i > 0) {
            text += ',';
        }
        text += serializeJson(items[i].toJson());
    }
    text += "]}";
    return text;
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

// The template's body is in this source file alone, so a reader type used from another one needs
// an instantiation here to link.
template BrelArchive BrelArchive::readFields(const JsonObjectReader&);
template BrelArchive BrelArchive::readFields(const SimdJsonObjectReader&);

namespace {

// The history document read as the whole of `document`.
BrelArchive readOnDemand(simdjson::ondemand::document& document, Crypto::WipeBehind* wipe)
{
    simdjson::ondemand::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) {
        throw JsonDecodeFailure("BrelArchive: expected an object");
    }
    // Depth 1, because the history object is the top-level value here.
    return BrelArchiveOnDemandReader::read(object, document, 1, wipe);
}

template <class Bytes>
Expected<BrelArchive, JsonError> decodeArchive(const Bytes& bytes)
{
    return decodeJsonDocumentOnDemand<BrelArchive>(
        bytes, [](simdjson::ondemand::document& document) { return readOnDemand(document, nullptr); },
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

Expected<BrelArchive, JsonError> BrelArchive::decodeWipingBehind(PaddedJsonText text,
                                                                 Crypto::WipeBehind& wipe)
{
    // The last callback permits the strict reader only while nothing has been wiped. Once some
    // text is gone, a second reading from the start would meet damaged input.
    return decodeJsonDocumentOnDemand<BrelArchive>(
        text, [&](simdjson::ondemand::document& document) { return readOnDemand(document, &wipe); },
        [](const Json& j) { return fromJson(j); }, [&] { return !wipe.wipedAny(); });
}

} // namespace tambrel
