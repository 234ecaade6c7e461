#pragma once

#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"
#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"
#include "Vault/SuggestionSuppression.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tambrel {

// The password-vault document: saved logins, pending suggestions, suppressions of dismissed
// suggestions and the rule version of the last complete history scan. A plain value.
struct PasswordVaultArchive
{
    // The only schema that exists.
    static constexpr int64_t currentSchemaVersion = 1;

    int64_t schemaVersion = currentSchemaVersion;
    std::vector<PasswordRecord> records;
    std::vector<PasswordSuggestion> suggestions;
    std::vector<SuggestionSuppression> suppressions; // oldest first
    std::optional<int64_t> historyScanVersion;

    bool operator==(const PasswordVaultArchive&) const = default;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h); the schema version is not judged here.
    static PasswordVaultArchive fromJson(const Json& value);
    static Expected<PasswordVaultArchive, JsonError> decode(QByteArrayView bytes);
};

} // namespace tambrel
