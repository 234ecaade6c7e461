/*
 * Turns a detected login into JSON and back, compares two of them and tests one against a search
 * query. toJson and fromJson are mirror images: a key written by the one must be read under the
 * same name by the other, or stored suggestions lose the field. Absent optional fields stay
 * distinct from empty ones on the way through. The JSON holds password and otp as well, so the
 * encoded bytes are as sensitive as the fields themselves.
 */
#include "Credentials/PasswordSuggestion.h"

#include "Foundation/RecordCoding.h"
#include "History/SmartSearch.h"

namespace tambrel {

namespace PasswordSuggestionConfidences {

// These texts are the stored form, so changing one makes values saved earlier unreadable to
// fromRawValue.
QString rawValue(PasswordSuggestionConfidence confidence)
{
    switch (confidence) {
    case PasswordSuggestionConfidence::low: return QStringLiteral("low");
    case PasswordSuggestionConfidence::medium: return QStringLiteral("medium");
    case PasswordSuggestionConfidence::high: return QStringLiteral("high");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return QString();
}

// Searches allCases through rawValue, so the two directions cannot drift apart. A new enumerator
// needs both a case in rawValue and an entry in allCases; without the entry its text would be
// written but not read back.
std::optional<PasswordSuggestionConfidence> fromRawValue(QStringView raw)
{
    for (PasswordSuggestionConfidence confidence : allCases) {
        if (rawValue(confidence) == raw) {
            return confidence;
        }
    }
    return std::nullopt;
}

} // namespace PasswordSuggestionConfidences

using RecordCoding::sameText;

PasswordSuggestion::PasswordSuggestion(QUuid id_, PasswordSuggestionKind kind_, std::optional<QString> serviceName_,
                                       std::optional<QString> website_, std::optional<QString> username_,
                                       std::optional<QString> password_, std::optional<OTPConfiguration> otp_,
                                       PasswordSuggestionConfidence confidence_, QString reason_,
                                       std::vector<QUuid> contributingClipIDs_, Date createdAt_)
    : id(id_), kind(kind_), serviceName(std::move(serviceName_)), website(std::move(website_)),
      username(std::move(username_)), password(std::move(password_)), otp(std::move(otp_)), confidence(confidence_),
      reason(std::move(reason_)), contributingClipIDs(std::move(contributingClipIDs_)), createdAt(createdAt_)
{
}

bool PasswordSuggestion::matches(QStringView query) const
{
    // The strings made by value_or are temporaries that live until the whole expression ends, long
    // enough for the search to read them.
    return SmartSearch(query).matches({serviceName.value_or(QString()), website.value_or(QString()),
                                       username.value_or(QString()), notes.value_or(QString())});
}

bool PasswordSuggestion::operator==(const PasswordSuggestion& o) const
{
    // userEdited is compared as an optional: absent and false differ here, although isUserEdited()
    // returns false for both.
    return id == o.id && kind == o.kind && sameText(serviceName, o.serviceName) && sameText(website, o.website) &&
           sameText(username, o.username) && sameText(password, o.password) && otp == o.otp &&
           confidence == o.confidence && UnicodeText::canonicallyEqual(reason, o.reason) &&
           contributingClipIDs == o.contributingClipIDs && sensitiveSourceClipIDs == o.sensitiveSourceClipIDs &&
           sameText(notes, o.notes) && userEdited == o.userEdited && createdAt == o.createdAt;
}

Json PasswordSuggestion::toJson() const
{
    Json j = Json::object();
    j["id"] = JsonWrite::uuid(id);
    j["kind"] = kind.toJson();
    RecordCoding::putOptional(j, "serviceName", serviceName);
    RecordCoding::putOptional(j, "website", website);
    RecordCoding::putOptional(j, "username", username);
    RecordCoding::putOptional(j, "password", password);
    if (otp) {
        j["otp"] = otp->toJson();
    }
    j["confidence"] = JsonWrite::string(PasswordSuggestionConfidences::rawValue(confidence));
    j["reason"] = JsonWrite::string(reason);
    j["contributingClipIDs"] = RecordCoding::uuidArray(contributingClipIDs);
    // An absent list leaves the key out, while a present but empty list still writes it, so the
    // two states remain different in the JSON.
    if (sensitiveSourceClipIDs) {
        j["sensitiveSourceClipIDs"] = RecordCoding::uuidArray(*sensitiveSourceClipIDs);
    }
    RecordCoding::putOptional(j, "notes", notes);
    RecordCoding::putOptional(j, "userEdited", userEdited);
    j["createdAt"] = createdAt;
    return j;
}

PasswordSuggestion PasswordSuggestion::fromJson(const Json& value, std::string context)
{
    JsonObjectReader r(value, context);
    PasswordSuggestion s;
    s.id = r.requiredUuid("id");
    // The nested context extends the path in error messages: with the default context a bad kind
    // is reported under "PasswordSuggestion.kind".
    s.kind = PasswordSuggestionKind::fromJson(r.requiredObject("kind"), context + ".kind");
    s.serviceName = r.optionalString("serviceName");
    s.website = r.optionalString("website");
    s.username = r.optionalString("username");
    s.password = r.optionalString("password");
    if (const Json* otp = r.optionalObject("otp")) {
        s.otp = OTPConfiguration::fromJson(*otp, context + ".otp");
    }
    // Passing fromRawValue ties the accepted texts to those rawValue writes.
    s.confidence = r.requiredEnum<PasswordSuggestionConfidence>("confidence",
                                                                PasswordSuggestionConfidences::fromRawValue);
    s.reason = r.requiredString("reason");
    s.contributingClipIDs =
        RecordCoding::readUuidArray(r.requiredArray("contributingClipIDs"), context + ".contributingClipIDs");
    if (const Json* sources = r.optionalArray("sensitiveSourceClipIDs")) {
        s.sensitiveSourceClipIDs = RecordCoding::readUuidArray(*sources, context + ".sensitiveSourceClipIDs");
    }
    s.notes = r.optionalString("notes");
    s.userEdited = r.optionalBool("userEdited");
    s.createdAt = r.requiredDate("createdAt");
    return s;
}

Expected<PasswordSuggestion, JsonError> PasswordSuggestion::decode(QByteArrayView bytes)
{
    // The lambda is needed because fromJson has a second parameter with a default, which a plain
    // function pointer would not fill in.
    return decodeJsonDocument<PasswordSuggestion>(bytes, [](const Json& j) { return fromJson(j); });
}

} // namespace tambrel
