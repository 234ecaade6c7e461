#include "History/BrelArchiveOnDemandReader.h"

#include "Foundation/Crypto.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tambrel {

BrelArchive BrelArchiveOnDemandReader::read(simdjson::ondemand::object& object,
                                            simdjson::ondemand::document& document, int depth,
                                            Crypto::WipeBehind* wipe, const ClipCheck& checkClip)
{
    using Value = SimdJsonOnDemandReader::Value;
    // The members other than "items", kept for the reader's rules.
    Value root;
    root.type = Value::Type::object;
    std::optional<std::vector<ClipItem>> items;
    for (auto member : object) {
        simdjson::ondemand::field field;
        std::string_view key;
        if (std::move(member).get(field) != simdjson::SUCCESS ||
            field.unescaped_key().get(key) != simdjson::SUCCESS) {
            throw JsonDecodeFailure("BrelArchive: unreadable member");
        }
        simdjson::ondemand::value value = field.value();
        simdjson::ondemand::array list;
        if (key != "items" || value.get_array().get(list) != simdjson::SUCCESS) {
            Value taken = Value::take(value, depth + 1, "BrelArchive");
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
            const Value taken = Value::take(clip, depth + 2, "ClipItem");
            if (checkClip) {
                checkClip(taken);
            }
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

} // namespace tambrel
