#include "Transfer/HistoryTransferPayload.h"

#include "Foundation/Crypto.h"
#include "Foundation/JsonCoding.h"
#include "Foundation/SimdJsonOnDemandReader.h"
#include "History/BrelArchiveOnDemandReader.h"
#include "History/ClipKind.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tambrel {
namespace {

// A copy of the value with the keys of every object in ascending byte order. The depth is that of
// the clip record (a handful of levels), so the recursion is bounded.
Json withSortedKeys(const Json& value)
{
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) {
            out.push_back(withSortedKeys(element));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
        keys.push_back(&it.key());
    }
    // std::string compares its chars as unsigned values, which is UTF-8 byte order.
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Json out = Json::object();
    for (const std::string* key : keys) {
        out[*key] = withSortedKeys(value.at(*key));
    }
    return out;
}

HistoryTransferPayload readPayload(const Json& value)
{
    JsonObjectReader r(value, "HistoryTransferPayload");
    HistoryTransferPayload payload;
    payload.archive = BrelArchive::fromJson(r.requiredObject("archive"));
    payload.exportedAt = r.requiredDate("exportedAt");
    payload.payloadVersion = r.requiredInt64("payloadVersion");
    payload.sourceAppVersion = r.optionalString("sourceAppVersion");
    return payload;
}

// The payload read with the On-Demand parser under readPayload's rules, its history document clip
// by clip (see BrelArchiveOnDemandReader). `unknownKind` is set when a clip is refused for a kind
// this version does not know; `stop`, once true, ends the reading at the next clip.
HistoryTransferPayload readPayloadOnDemand(simdjson::ondemand::document& document, Crypto::WipeBehind* wipe,
                                           bool& unknownKind, const std::atomic<bool>* stop = nullptr)
{
    using Value = SimdJsonOnDemandReader::Value;
    simdjson::ondemand::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) {
        throw JsonDecodeFailure("HistoryTransferPayload: expected an object");
    }
    const auto checkKind = [&unknownKind, stop](const Value& clip) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            throw JsonDecodeFailure("HistoryTransferPayload: reading stopped");
        }
        if (clip.type != Value::Type::object) {
            return; // refused by the clip's reader
        }
        const std::optional<QString> kind = SimdJsonOnDemandReader(clip, "ClipItem").optionalString("kind");
        if (kind && !ClipKinds::fromRawValue(*kind)) {
            unknownKind = true;
            throw JsonDecodeFailure("ClipItem.kind: names no known case");
        }
    };
    std::optional<BrelArchive> archive;
    // The members other than "archive", kept for the reader's rules.
    const Value root = Value::takeMembersStreaming(
        object, 1, "HistoryTransferPayload", "archive", [&](simdjson::ondemand::value& value) {
            simdjson::ondemand::object archiveObject;
            if (value.get_object().get(archiveObject) != simdjson::SUCCESS) {
                // Not an object: null reads as absent, anything else fails below.
                archive.reset();
                return false;
            }
            archive = BrelArchiveOnDemandReader::read(archiveObject, document, 2, wipe, checkKind);
            return true;
        });
    const SimdJsonOnDemandReader reader(root, "HistoryTransferPayload");
    if (reader.has("archive")) {
        reader.requiredObject("archive"); // fails: an object would have been read above
    }
    if (!archive) {
        reader.fail("archive", "required key is missing");
    }
    HistoryTransferPayload payload;
    payload.archive = std::move(*archive);
    payload.exportedAt = reader.requiredDate("exportedAt");
    payload.payloadVersion = reader.requiredInt64("payloadVersion");
    payload.sourceAppVersion = reader.optionalString("sourceAppVersion");
    return payload;
}

// The checks of decode on what the readers gave.
Expected<HistoryTransferPayload, HistoryTransferError>
checked(Expected<HistoryTransferPayload, JsonError> payload, bool unknownKind)
{
    if (!payload) {
        return unknownKind ? HistoryTransferError::unsupportedContent()
                           : HistoryTransferError::invalidPasswordOrCorruptArchive();
    }
    if (payload->payloadVersion != HistoryTransferPayload::currentPayloadVersion) {
        return HistoryTransferError::unsupportedTransferVersion(payload->payloadVersion);
    }
    const int64_t schema = payload->archive.schemaVersion;
    if (schema < BrelArchive::minimumSupportedSchemaVersion || schema > BrelArchive::currentSchemaVersion) {
        return HistoryTransferError::unsupportedHistorySchema(schema);
    }
    return std::move(payload).value();
}

} // namespace

QByteArray HistoryTransferPayload::encode() const
{
    Json j = Json::object();
    j["archive"] = archive.toJson();
    j["exportedAt"] = exportedAt;
    j["payloadVersion"] = payloadVersion;
    if (sourceAppVersion) {
        j["sourceAppVersion"] = JsonWrite::string(*sourceAppVersion);
    }
    return serializeJson(withSortedKeys(j));
}

Expected<HistoryTransferPayload, HistoryTransferError> HistoryTransferPayload::decode(QByteArrayView bytes)
{
    bool unknownKind = false;
    return checked(decodeJsonDocumentOnDemand<HistoryTransferPayload>(
                       bytes,
                       [&](simdjson::ondemand::document& document) {
                           return readPayloadOnDemand(document, nullptr, unknownKind);
                       },
                       [](const Json& j) { return readPayload(j); }),
                   unknownKind);
}

Expected<HistoryTransferPayload, HistoryTransferError>
HistoryTransferPayload::decodeWipingBehind(PaddedJsonText text, Crypto::WipeBehind& wipe,
                                           const std::atomic<bool>* stop)
{
    bool unknownKind = false;
    return checked(decodeJsonDocumentOnDemand<HistoryTransferPayload>(
                       text,
                       [&](simdjson::ondemand::document& document) {
                           return readPayloadOnDemand(document, &wipe, unknownKind, stop);
                       },
                       [](const Json& j) { return readPayload(j); },
                       [&] { return !wipe.wipedAny() && !(stop && stop->load()); }),
                   unknownKind);
}

} // namespace tambrel
