#pragma once

#include "OneTimeCodes/OTPConfiguration.h"

#include <QUuid>

#include <cstdint>
#include <optional>

namespace tambrel {

// One parsed one-time-code setup offered for import. The three page fields are present together
// on candidates of an authenticator migration page and absent together on every other candidate.
struct OTPImportCandidate
{
    QUuid id; // fixed at creation; a new random id for every parsed candidate
    OTPConfiguration configuration;
    std::optional<int64_t> batchID;    // shared by all pages of one migration export
    std::optional<int64_t> batchSize;  // pages of that export, 1 to 100
    std::optional<int64_t> batchIndex; // zero-based page index, below batchSize

    OTPImportCandidate() = default;
    OTPImportCandidate(QUuid id, OTPConfiguration configuration, std::optional<int64_t> batchID,
                       std::optional<int64_t> batchSize, std::optional<int64_t> batchIndex);

    bool operator==(const OTPImportCandidate& other) const = default;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h).
    static OTPImportCandidate fromJson(const Json& value);
    static Expected<OTPImportCandidate, JsonError> decode(QByteArrayView bytes);
    QByteArray encode() const { return serializeJson(toJson()); }
};

} // namespace tambrel
