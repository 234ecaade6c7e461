#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"

#include <QByteArray>

#include <string>

namespace tambrel {

// The remembered dismissal of a suggestion: its keyed fingerprint (32 bytes of HMAC-SHA256) and
// when it was dismissed. Both fields are fixed at creation.
struct SuggestionSuppression
{
    QByteArray fingerprint;
    Date createdAt = 0;

    SuggestionSuppression() = default;
    SuggestionSuppression(QByteArray fingerprint, Date createdAt);

    bool operator==(const SuggestionSuppression&) const = default;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h).
    static SuggestionSuppression fromJson(const Json& value, std::string context = "SuggestionSuppression");
    static Expected<SuggestionSuppression, JsonError> decode(QByteArrayView bytes);
    QByteArray encode() const { return serializeJson(toJson()); }
};

} // namespace tambrel
