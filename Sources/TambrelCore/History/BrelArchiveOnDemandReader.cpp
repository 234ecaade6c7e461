/*
 * Builds a BrelArchive in one forward pass over the parser's input. The streaming callback decodes
 * the clips as the "items" array goes by, while the other members are collected into a root value
 * that is examined only afterwards. A bad clip therefore throws before the schema version is
 * looked at.
 */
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
    // Empty means that no usable "items" was seen, which differs from an empty array: {"items":[]}
    // gives zero clips, a missing key fails.
    std::optional<std::vector<ClipItem>> items;
    // The members other than "items", kept for the reader's rules.
    const Value root = Value::takeMembersStreaming(
        object, depth, "BrelArchive", "items", [&](simdjson::ondemand::value& value) {
            simdjson::ondemand::array list;
            if (value.get_array().get(list) != simdjson::SUCCESS) {
                // Not an array: null reads as absent, anything else fails below.
                items.reset();
                // The clips of an earlier "items" have just been dropped, so a later null ends as
                // a missing key.
                return false;
            }
            // Counting walks the array and rewinds it, so it has to come before the loop consumes
            // any element.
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
                // The position is taken before the clip is consumed, so what is reported as passed
                // stops short of the clip about to be read.
                const char* at = nullptr;
                if (wipe && document.current_location().get(at) == simdjson::SUCCESS) {
                    wipe->passed(at);
                }
                // The array lies one level below the object and its clips two: with the document
                // at depth 1, a clip is at 3.
                const Value taken = Value::take(clip, depth + 2, "ClipItem");
                if (checkClip) {
                    checkClip(taken);
                }
                clips.push_back(ClipItem::readFields(SimdJsonOnDemandReader(taken, "ClipItem")));
            }
            items = std::move(clips);
            return true;
        });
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
