/*
 * Stores a kind as an object with one key, the case name, whose value is a payload object:
 * {"passwordUpdate": {"recordID": "..."}} or {"newRecord": {}}. Writing and reading share one name
 * table.
 */
#include "Credentials/PasswordSuggestionKind.h"

#include <array>
#include <utility>

namespace tambrel {
namespace {

// The names are the stored keys; renaming one breaks saved data.
constexpr std::array<std::pair<PasswordSuggestionKind::Case, const char*>, 3> kCaseNames = {{
    {PasswordSuggestionKind::Case::newRecord, "newRecord"},
    {PasswordSuggestionKind::Case::passwordUpdate, "passwordUpdate"},
    {PasswordSuggestionKind::Case::otpAttachment, "otpAttachment"},
}};

const char* nameOf(PasswordSuggestionKind::Case which)
{
    for (const auto& [c, name] : kCaseNames) {
        if (c == which) {
            return name;
        }
    }
    return "newRecord";
}

} // namespace

Json PasswordSuggestionKind::toJson() const
{
    Json payload = Json::object();
    // An otpAttachment without a target writes an empty payload, which optionalUuid accepts on
    // reading.
    if (m_recordID) {
        payload["recordID"] = JsonWrite::uuid(*m_recordID);
    }
    Json j = Json::object();
    j[nameOf(m_case)] = std::move(payload);
    return j;
}

PasswordSuggestionKind PasswordSuggestionKind::fromJson(const Json& value, const std::string& context)
{
    if (!value.is_object()) {
        throw JsonDecodeFailure(context + ": expected an object");
    }
    std::optional<Case> found;
    const char* foundName = nullptr;
    int count = 0;
    // The loop goes through the whole table instead of stopping at the first hit, so that two case
    // keys give a count of 2 and fail below.
    for (const auto& [c, name] : kCaseNames) {
        if (value.contains(name)) {
            ++count;
            found = c;
            foundName = name;
        }
    }
    if (count != 1) {
        throw JsonDecodeFailure(context + ": Invalid number of keys found, expected one.");
    }
    const std::string payloadContext = context + "." + foundName;
    JsonObjectReader payload(value.at(foundName), payloadContext);
    switch (*found) {
    case Case::newRecord: return newRecord();
    // A password update needs its target, so recordID is required here but optional for
    // otpAttachment.
    case Case::passwordUpdate: return passwordUpdate(payload.requiredUuid("recordID"));
    case Case::otpAttachment: return otpAttachment(payload.optionalUuid("recordID"));
    }
    return newRecord();
}

} // namespace tambrel
