/*
 * Implements construction, comparison and the JSON form of a partial login. Writing and reading
 * use the same keys, so a new field has to be added to both and to the comparison. Clip identity,
 * content hash, capture time and evidence are required when reading; the source and the login
 * values are optional.
 */
#include "Credentials/CredentialFragment.h"

#include "Foundation/RecordCoding.h"

namespace tambrel {

using RecordCoding::sameText;

// Takes its texts by value and moves them into the fields, so temporaries can be handed over
// without copying.
CredentialFragment::CredentialFragment(QUuid clipID_, QString contentHash_, Date capturedAt_,
                                       std::optional<QString> sourceBundleIdentifier_,
                                       std::optional<QString> serviceName_, std::optional<QString> website_,
                                       std::optional<QString> username_, std::optional<QString> password_,
                                       std::optional<OTPConfiguration> otp_, QStringList evidence_)
    : clipID(clipID_), contentHash(std::move(contentHash_)), capturedAt(capturedAt_),
      sourceBundleIdentifier(std::move(sourceBundleIdentifier_)), serviceName(std::move(serviceName_)),
      website(std::move(website_)), username(std::move(username_)), password(std::move(password_)),
      otp(std::move(otp_)), evidence(std::move(evidence_))
{
}

bool CredentialFragment::isEmpty() const
{
    // Only presence is tested: a field holding an empty string still counts as present.
    return !serviceName && !website && !username && !password && !otp;
}

bool CredentialFragment::operator==(const CredentialFragment& o) const
{
    // Capture times must be exactly equal, with no tolerance.
    return clipID == o.clipID && UnicodeText::canonicallyEqual(contentHash, o.contentHash) &&
           capturedAt == o.capturedAt && sameText(sourceBundleIdentifier, o.sourceBundleIdentifier) &&
           sameText(serviceName, o.serviceName) && sameText(website, o.website) && sameText(username, o.username) &&
           sameText(password, o.password) && otp == o.otp && RecordCoding::sameTexts(evidence, o.evidence);
}

Json CredentialFragment::toJson() const
{
    Json j = Json::object();
    j["clipID"] = JsonWrite::uuid(clipID);
    j["contentHash"] = JsonWrite::string(contentHash);
    j["capturedAt"] = capturedAt;
    RecordCoding::putOptional(j, "sourceBundleIdentifier", sourceBundleIdentifier);
    RecordCoding::putOptional(j, "serviceName", serviceName);
    RecordCoding::putOptional(j, "website", website);
    RecordCoding::putOptional(j, "username", username);
    RecordCoding::putOptional(j, "password", password);
    // The key is left out when there is no code, and fromJson then leaves the field absent.
    if (otp) {
        j["otp"] = otp->toJson();
    }
    j["evidence"] = RecordCoding::stringArray(evidence);
    return j;
}

CredentialFragment CredentialFragment::fromJson(const Json& value)
{
    JsonObjectReader r(value, "CredentialFragment");
    CredentialFragment f;
    f.clipID = r.requiredUuid("clipID");
    f.contentHash = r.requiredString("contentHash");
    f.capturedAt = r.requiredDate("capturedAt");
    f.sourceBundleIdentifier = r.optionalString("sourceBundleIdentifier");
    f.serviceName = r.optionalString("serviceName");
    f.website = r.optionalString("website");
    f.username = r.optionalString("username");
    f.password = r.optionalString("password");
    // The nested object is read by its own type, so a malformed code fails the whole fragment.
    if (const Json* otp = r.optionalObject("otp")) {
        f.otp = OTPConfiguration::fromJson(*otp, "CredentialFragment.otp");
    }
    // The list is required even if it is empty, which toJson satisfies by writing it
    // unconditionally.
    f.evidence = RecordCoding::readStringArray(r.requiredArray("evidence"), "CredentialFragment.evidence");
    return f;
}

Expected<CredentialFragment, JsonError> CredentialFragment::decode(QByteArrayView bytes)
{
    return decodeJsonDocument<CredentialFragment>(bytes, &CredentialFragment::fromJson);
}

} // namespace tambrel
