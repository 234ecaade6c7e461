/*
 * Converts a dismissed suggestion's fingerprint and time to a JSON object and back, with decode()
 * handing the parsed document to fromJson() so that raw bytes and nested values meet the same
 * checks.
 */
#include "Vault/SuggestionSuppression.h"

namespace tambrel {

SuggestionSuppression::SuggestionSuppression(QByteArray fingerprint_, Date createdAt_)
    : fingerprint(std::move(fingerprint_)), createdAt(createdAt_)
{
}

Json SuggestionSuppression::toJson() const
{
    Json j = Json::object();
    j["fingerprint"] = JsonWrite::bytes(fingerprint);
    j["createdAt"] = createdAt;
    return j;
}

SuggestionSuppression SuggestionSuppression::fromJson(const Json& value, std::string context)
{
    JsonObjectReader r(value, std::move(context));
    // Both keys are required, so an entry lacking either is rejected.
    return SuggestionSuppression(r.requiredBytes("fingerprint"), r.requiredDate("createdAt"));
}

Expected<SuggestionSuppression, JsonError> SuggestionSuppression::decode(QByteArrayView bytes)
{
    return decodeJsonDocument<SuggestionSuppression>(bytes, [](const Json& j) { return fromJson(j); });
}

} // namespace tambrel
