#include "Transfer/HistoryTransferPayload.h"

#include "Foundation/JsonCoding.h"

#include <algorithm>
#include <string>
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
    Expected<HistoryTransferPayload, JsonError> payload =
        decodeJsonDocument<HistoryTransferPayload>(bytes, [](const Json& j) { return readPayload(j); });
    if (!payload) {
        return HistoryTransferError::invalidPasswordOrCorruptArchive();
    }
    if (payload->payloadVersion != currentPayloadVersion) {
        return HistoryTransferError::unsupportedTransferVersion(payload->payloadVersion);
    }
    const int64_t schema = payload->archive.schemaVersion;
    if (schema < BrelArchive::minimumSupportedSchemaVersion || schema > BrelArchive::currentSchemaVersion) {
        return HistoryTransferError::unsupportedHistorySchema(schema);
    }
    return std::move(payload).value();
}

} // namespace tambrel
