#pragma once

#include "Credentials/PasswordSuggestionKind.h"
#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"
#include "OneTimeCodes/OTPConfiguration.h"

#include <QString>
#include <QStringView>
#include <QUuid>

#include <array>
#include <optional>
#include <vector>

namespace tambrel {

// How sure a detection is; stored as its raw text. Has no order: the vault treats low as not
// actionable.
enum class PasswordSuggestionConfidence
{
    low,
    medium,
    high,
};

namespace PasswordSuggestionConfidences {
inline constexpr std::array<PasswordSuggestionConfidence, 3> allCases = {
    PasswordSuggestionConfidence::low, PasswordSuggestionConfidence::medium, PasswordSuggestionConfidence::high};
QString rawValue(PasswordSuggestionConfidence confidence);
// Exact, case-sensitive match of a raw text.
std::optional<PasswordSuggestionConfidence> fromRawValue(QStringView raw);
} // namespace PasswordSuggestionConfidences

// A detected login waiting for the user's decision: a plain value. `id` and `createdAt` are fixed at
// creation; the other fields are assignable without side effects. `password` and `otp` are
// sensitive and never searched or logged.
struct PasswordSuggestion
{
    QUuid id;
    PasswordSuggestionKind kind;
    std::optional<QString> serviceName;
    std::optional<QString> website;
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<OTPConfiguration> otp;
    PasswordSuggestionConfidence confidence = PasswordSuggestionConfidence::low;
    QString reason;
    std::vector<QUuid> contributingClipIDs; // in arrival order
    std::optional<std::vector<QUuid>> sensitiveSourceClipIDs;
    std::optional<QString> notes;
    std::optional<bool> userEdited; // only true counts as edited
    Date createdAt = 0;             // the vault orders suggestions by it, newest first

    PasswordSuggestion() = default;
    // sensitiveSourceClipIDs, notes and userEdited start absent.
    PasswordSuggestion(QUuid id, PasswordSuggestionKind kind, std::optional<QString> serviceName,
                       std::optional<QString> website, std::optional<QString> username,
                       std::optional<QString> password, std::optional<OTPConfiguration> otp,
                       PasswordSuggestionConfidence confidence, QString reason, std::vector<QUuid> contributingClipIDs,
                       Date createdAt);

    bool isUserEdited() const { return userEdited.value_or(false); }

    // Whether a smart search built from `query` matches the service name, website, user name and
    // notes, each "" when absent. Passwords and the one-time-code generator are never searched.
    bool matches(QStringView query) const;

    // Every field equal: texts by canonical equivalence, lists in order.
    bool operator==(const PasswordSuggestion& other) const;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h).
    static PasswordSuggestion fromJson(const Json& value, std::string context = "PasswordSuggestion");
    static Expected<PasswordSuggestion, JsonError> decode(QByteArrayView bytes);
    QByteArray encode() const { return serializeJson(toJson()); }
};

} // namespace tambrel
