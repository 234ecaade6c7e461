/*
 * Builds, compares and converts one earlier password to and from JSON, with the value written as
 * readable text.
 */
#include "Credentials/SecretVersion.h"

#include "Foundation/UnicodeText.h"

namespace tambrel {

SecretVersion::SecretVersion(QUuid id_, QString value_, Date capturedAt_)
    : id(id_), value(std::move(value_)), capturedAt(capturedAt_)
{
}

bool SecretVersion::operator==(const SecretVersion& o) const
{
    return id == o.id && UnicodeText::canonicallyEqual(value, o.value) && capturedAt == o.capturedAt;
}

Json SecretVersion::toJson() const
{
    Json j = Json::object();
    j["id"] = JsonWrite::uuid(id);
    j["value"] = JsonWrite::string(value);
    j["capturedAt"] = capturedAt;
    return j;
}

SecretVersion SecretVersion::fromJson(const Json& json, std::string context)
{
    JsonObjectReader r(json, std::move(context));
    // C++ leaves the order of these arguments open, so with several bad fields it is not fixed
    // which one is reported.
    return SecretVersion(r.requiredUuid("id"), r.requiredString("value"), r.requiredDate("capturedAt"));
}

} // namespace tambrel
