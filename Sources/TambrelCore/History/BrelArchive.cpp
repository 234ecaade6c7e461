#include "History/BrelArchive.h"

#include "Foundation/Crypto.h"
#include "Foundation/SimdJsonObjectReader.h"
#include "Foundation/SimdJsonOnDemandReader.h"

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

// The history document read with the On-Demand parser under readFields' rules. The clips are
// taken and decoded one by one as the parser reaches them, so no more than one clip's values are
// held beside the text; of repeated "items" the last one counts, as for every repeated key.
// `wipe`, when given, is told at each clip that the text before it is no longer needed.
BrelArchive readOnDemand(simdjson::ondemand::document& document, Crypto::WipeBehind* wipe)
{
    using Value = SimdJsonOnDemandReader::Value;
    simdjson::ondemand::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) {
        throw JsonDecodeFailure("BrelArchive: expected an object");
    }
    // The members other than "items", kept for the reader's rules.
    Value root;
    root.type = Value::Type::object;
    std::optional<std::vector<ClipItem>> items;
    for (auto member : object) {
        simdjson::ondemand::field field;
        std::string_view key;
        if (std::move(member).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS) {
            throw JsonDecodeFailure("BrelArchive: unreadable member");
        }
        simdjson::ondemand::value value = field.value();
        simdjson::ondemand::array list;
        if (key != "items" || value.get_array().get(list) != simdjson::SUCCESS) {
            Value taken = Value::take(value, 2, "BrelArchive");
            taken.key = key;
            if (key == "items") {
                // Not an array: null reads as absent, anything else fails below.
                items.reset();
            }
            root.children.push_back(std::move(taken));
            continue;
        }
        size_t count = 0;
        if (list.count_elements().get(count) != simdjson::SUCCESS) {
            throw JsonDecodeFailure("BrelArchive.items: unreadable array");
        }
        std::vector<ClipItem> clips;
        clips.reserve(count);
        for (auto element : list) {
            simdjson::ondemand::value clip;
            if (std::move(element).get(clip) != simdjson::SUCCESS) {
                throw JsonDecodeFailure("BrelArchive.items: unreadable element");
            }
            const char* at = nullptr;
            if (wipe && document.current_location().get(at) == simdjson::SUCCESS) {
                wipe->passed(at);
            }
            const Value taken = Value::take(clip, 3, "ClipItem");
            clips.push_back(ClipItem::readFields(SimdJsonOnDemandReader(taken, "ClipItem")));
        }
        items = std::move(clips);
        std::erase_if(root.children, [](const Value& v) { return v.key == "items"; });
    }
    const SimdJsonOnDemandReader reader(root, "BrelArchive");
    BrelArchive archive;
    archive.schemaVersion = reader.requiredInt64("schemaVersion");
    if (reader.has("items")) {
        reader.requiredArray("items"); // fails: an array would have been read above
    }
    if (!items) {
        reader.fail("items", "required key is missing");
    }
    archive.items = std::move(*items);
    return archive;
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
    return decodeJsonDocumentOnDemand<BrelArchive>(
        text, [&](simdjson::ondemand::document& document) { return readOnDemand(document, &wipe); },
        [](const Json& j) { return fromJson(j); }, [&] { return !wipe.wipedAny(); });
}

} // namespace tambrel
