/*
 * Stores an import candidate as JSON, with its configuration nested as an object of its own. A
 * page field without a value is left out instead of being written as null, and reading takes these
 * fields as optional.
 */
#include "OneTimeCodes/OTPImportCandidate.h"

namespace tambrel {

OTPImportCandidate::OTPImportCandidate(QUuid id_, OTPConfiguration configuration_, std::optional<int64_t> batchID_,
                                       std::optional<int64_t> batchSize_, std::optional<int64_t> batchIndex_)
    : id(id_), configuration(std::move(configuration_)), batchID(batchID_), batchSize(batchSize_),
      batchIndex(batchIndex_)
{
}

Json OTPImportCandidate::toJson() const
{
    Json j = Json::object();
    j["id"] = JsonWrite::uuid(id);
    j["configuration"] = configuration.toJson();
    if (batchID) {
        j["batchID"] = *batchID;
    }
    if (batchSize) {
        j["batchSize"] = *batchSize;
    }
    // Tests presence, not value: the first page has index 0 and must still be written.
    if (batchIndex) {
        j["batchIndex"] = *batchIndex;
    }
    return j;
}

OTPImportCandidate OTPImportCandidate::fromJson(const Json& value)
{
    JsonObjectReader r(value, "OTPImportCandidate");
    OTPImportCandidate c;
    c.id = r.requiredUuid("id");
    // The longer context makes an error inside the nested object name its full key path.
    c.configuration = OTPConfiguration::fromJson(r.requiredObject("configuration"), "OTPImportCandidate.configuration");
    c.batchID = r.optionalInt64("batchID");
    c.batchSize = r.optionalInt64("batchSize");
    c.batchIndex = r.optionalInt64("batchIndex");
    return c;
}

Expected<OTPImportCandidate, JsonError> OTPImportCandidate::decode(QByteArrayView bytes)
{
    return decodeJsonDocument<OTPImportCandidate>(bytes, &OTPImportCandidate::fromJson);
}

} // namespace tambrel
