/*
 * Implements a stored login's construction, search, comparison and JSON form. toJson and fromJson
 * must agree on key names and on which keys may be absent, since decode reads documents through
 * fromJson. Comparison treats canonically equivalent Unicode spellings as the same text, while the
 * JSON code passes the texts on without normalizing them here.
 */
#include "Credentials/PasswordRecord.h"

#include "Foundation/RecordCoding.h"
#include "History/SmartSearch.h"

#include <algorithm>

namespace tambrel {
namespace {

// Hashing a QString distinguishes canonically equivalent spellings, so sets are compared only
// after conversion to NFC. For example, "é" as one code point and as "e" plus a combining accent
// become one entry, which can make the result smaller than the input.
QSet<QString> normalizedSet(const QSet<QString>& texts)
{
    QSet<QString> normalized;
    normalized.reserve(texts.size());
    for (const QString& text : texts) {
        normalized.insert(UnicodeText::toNfc(text));
    }
    return normalized;
}

} // namespace

// Omitted update and last-seen dates fall back to the creation date. The fallback reads the
// parameter createdAt_, not the member, so it does not depend on member initialization order.
PasswordRecord::PasswordRecord(QUuid id_, QString serviceName_, std::optional<QString> website_, QString username_,
                               QString password_, std::vector<SecretVersion> previousPasswords_,
                               std::optional<OTPConfiguration> otp_, QString notes_, Date createdAt_,
                               std::optional<Date> updatedAt_, std::optional<Date> lastSeenAt_,
                               QSet<QString> sourceBundleIdentifiers_)
    : id(id_), serviceName(std::move(serviceName_)), website(std::move(website_)), username(std::move(username_)),
      password(std::move(password_)), previousPasswords(std::move(previousPasswords_)), otp(std::move(otp_)),
      notes(std::move(notes_)), createdAt(createdAt_), updatedAt(updatedAt_.value_or(createdAt_)),
      lastSeenAt(lastSeenAt_.value_or(createdAt_)), sourceBundleIdentifiers(std::move(sourceBundleIdentifiers_))
{
}

bool PasswordRecord::matches(QStringView query) const
{
    // Passwords, earlier passwords and the one-time-code setup are not handed to the search, so a
    // query cannot find a record through its secrets.
    return SmartSearch(query).matches({serviceName, website.value_or(QString()), username, notes});
}

bool PasswordRecord::operator==(const PasswordRecord& o) const
{
    // Every stored field takes part, including the dates, so two records with the same login but
    // different lastSeenAt are unequal. Earlier passwords are compared in order; source
    // identifiers are compared without order.
    return id == o.id && UnicodeText::canonicallyEqual(serviceName, o.serviceName) &&
           RecordCoding::sameText(website, o.website) && UnicodeText::canonicallyEqual(username, o.username) &&
           UnicodeText::canonicallyEqual(password, o.password) && previousPasswords == o.previousPasswords &&
           otp == o.otp && UnicodeText::canonicallyEqual(notes, o.notes) && createdAt == o.createdAt &&
           updatedAt == o.updatedAt && lastSeenAt == o.lastSeenAt &&
           normalizedSet(sourceBundleIdentifiers) == normalizedSet(o.sourceBundleIdentifiers);
}

Json PasswordRecord::toJson() const
{
    Json j = Json::object();
    j["id"] = JsonWrite::uuid(id);
    j["serviceName"] = JsonWrite::string(serviceName);
    RecordCoding::putOptional(j, "website", website);
    j["username"] = JsonWrite::string(username);
    j["password"] = JsonWrite::string(password);
    Json previous = Json::array();
    for (const SecretVersion& version : previousPasswords) {
        previous.push_back(version.toJson());
    }
    j["previousPasswords"] = std::move(previous);
    // The key is left out when there is no setup, which fromJson accepts because it reads "otp" as
    // optional.
    if (otp) {
        j["otp"] = otp->toJson();
    }
    j["notes"] = JsonWrite::string(notes);
    j["createdAt"] = createdAt;
    j["updatedAt"] = updatedAt;
    j["lastSeenAt"] = lastSeenAt;
    // A set has no order; sorting keeps the written form stable.
    QStringList identifiers(sourceBundleIdentifiers.cbegin(), sourceBundleIdentifiers.cend());
    // QString's own ordering compares code units and ignores the locale, so the order is the same
    // under any language setting.
    std::sort(identifiers.begin(), identifiers.end());
    j["sourceBundleIdentifiers"] = RecordCoding::stringArray(identifiers);
    return j;
}

PasswordRecord PasswordRecord::fromJson(const Json& value, std::string context)
{
    JsonObjectReader r(value, context);
    PasswordRecord p;
    p.id = r.requiredUuid("id");
    p.serviceName = r.requiredString("serviceName");
    p.website = r.optionalString("website");
    p.username = r.requiredString("username");
    p.password = r.requiredString("password");
    const Json& previous = r.requiredArray("previousPasswords");
    p.previousPasswords.reserve(previous.size());
    // The index goes into the context so that a problem can be traced to its element: the third
    // entry gets the suffix ".previousPasswords[2]".
    for (size_t i = 0; i < previous.size(); ++i) {
        p.previousPasswords.push_back(
            SecretVersion::fromJson(previous[i], context + ".previousPasswords[" + std::to_string(i) + "]"));
    }
    if (const Json* otp = r.optionalObject("otp")) {
        p.otp = OTPConfiguration::fromJson(*otp, context + ".otp");
    }
    p.notes = r.requiredString("notes");
    p.createdAt = r.requiredDate("createdAt");
    // Both later dates are required here; the constructor's fallback to createdAt does not apply
    // to decoded records.
    p.updatedAt = r.requiredDate("updatedAt");
    p.lastSeenAt = r.requiredDate("lastSeenAt");
    const QStringList identifiers = RecordCoding::readStringArray(r.requiredArray("sourceBundleIdentifiers"),
                                                                  context + ".sourceBundleIdentifiers");
    // Identifiers repeated in the array collapse into one set entry.
    p.sourceBundleIdentifiers = QSet<QString>(identifiers.cbegin(), identifiers.cend());
    return p;
}

Expected<PasswordRecord, JsonError> PasswordRecord::decode(QByteArrayView bytes)
{
    return decodeJsonDocument<PasswordRecord>(bytes, [](const Json& j) { return fromJson(j); });
}

} // namespace tambrel
