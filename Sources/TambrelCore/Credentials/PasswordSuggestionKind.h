#pragma once

#include "Foundation/JsonCoding.h"

#include <QUuid>

#include <optional>
#include <string>

namespace tambrel {

// What confirming a suggestion does: create a login, update the password of a saved login, or
// attach a one-time-code generator to a saved login (chosen later when still absent). Stored as an
// object with the case name as its only key.
class PasswordSuggestionKind
{
public:
    enum class Case
    {
        newRecord,
        passwordUpdate,
        otpAttachment,
    };

    static PasswordSuggestionKind newRecord() { return PasswordSuggestionKind(Case::newRecord, std::nullopt); }
    static PasswordSuggestionKind passwordUpdate(QUuid recordID)
    {
        return PasswordSuggestionKind(Case::passwordUpdate, recordID);
    }
    static PasswordSuggestionKind otpAttachment(std::optional<QUuid> recordID)
    {
        return PasswordSuggestionKind(Case::otpAttachment, recordID);
    }

    PasswordSuggestionKind() = default; // newRecord

    Case which() const { return m_case; }
    // The target login: always present for passwordUpdate, never for newRecord.
    const std::optional<QUuid>& recordID() const { return m_recordID; }

    bool operator==(const PasswordSuggestionKind&) const = default;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h). Keys that name no case are ignored; anything
    // but exactly one case key fails with "Invalid number of keys found, expected one.".
    static PasswordSuggestionKind fromJson(const Json& value, const std::string& context = "PasswordSuggestionKind");

private:
    PasswordSuggestionKind(Case which, std::optional<QUuid> recordID) : m_case(which), m_recordID(recordID) {}

    Case m_case = Case::newRecord;
    std::optional<QUuid> m_recordID;
};

} // namespace tambrel
