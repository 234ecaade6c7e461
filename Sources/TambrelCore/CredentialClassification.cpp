/*
 * Stores a detector version and its yes-or-no verdict as a JSON object with two keys, and requires
 * both when reading it back.
 */
#include "CredentialClassification.h"

namespace tambrel {

Json CredentialClassification::toJson() const
{
    Json j = Json::object();
    j["detectorVersion"] = detectorVersion;
    j["isCredential"] = isCredential;
    return j;
}

CredentialClassification CredentialClassification::fromJson(const Json& value)
{
    JsonObjectReader r(value, "CredentialClassification");
    return CredentialClassification{r.requiredInt64("detectorVersion"), r.requiredBool("isCredential")};
}

} // namespace tambrel
