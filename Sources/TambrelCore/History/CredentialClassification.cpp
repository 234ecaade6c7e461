/*
 * Converts the stored verdict to and from JSON, with both fields written and both required on
 * reading, so a verdict cannot be read without the detector version that
 * CredentialDetector::upgrade checks.
 */
#include "History/CredentialClassification.h"

#include "Foundation/SimdJsonObjectReader.h"
#include "Foundation/SimdJsonOnDemandReader.h"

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
    return readFields(JsonObjectReader(value, "CredentialClassification"));
}

template <class Reader>
CredentialClassification CredentialClassification::readFields(const Reader& r)
{
    // The values follow the declaration order of the members, and braces evaluate from left to
    // right, so detectorVersion is read first.
    return CredentialClassification{r.requiredInt64("detectorVersion"), r.requiredBool("isCredential")};
}

// ClipItem::readFields links against these when a clip carries a verdict.
template CredentialClassification CredentialClassification::readFields(const JsonObjectReader&);
template CredentialClassification CredentialClassification::readFields(const SimdJsonObjectReader&);
template CredentialClassification CredentialClassification::readFields(const SimdJsonOnDemandReader&);

} // namespace tambrel
