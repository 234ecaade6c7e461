/*
 * Converts the vault document to and from JSON. `toJson` writes the schema version, the three
 * lists in their stored order and, when there is one, the history scan version; `fromJson` reads
 * the same keys back, and `decode` runs it on raw bytes. PasswordVaultCipher seals the output of
 * the one and opens through the other.
 */
#include "Vault/PasswordVaultArchive.h"

namespace tambrel {

Json PasswordVaultArchive::toJson() const
{
    Json j = Json::object();
    j["schemaVersion"] = schemaVersion;
    Json list = Json::array();
    for (const PasswordRecord& record : records) {
        list.push_back(record.toJson());
    }
    j["records"] = std::move(list);
    // The list was moved from just above, so it is given a fresh array before it is filled again.
    list = Json::array();
    for (const PasswordSuggestion& suggestion : suggestions) {
        list.push_back(suggestion.toJson());
    }
    j["suggestions"] = std::move(list);
    list = Json::array();
    for (const SuggestionSuppression& suppression : suppressions) {
        list.push_back(suppression.toJson());
    }
    j["suppressions"] = std::move(list);
    // An absent version writes no key at all, which `fromJson` reads back as absent.
    if (historyScanVersion) {
        j["historyScanVersion"] = *historyScanVersion;
    }
    return j;
}

PasswordVaultArchive PasswordVaultArchive::fromJson(const Json& value)
{
    JsonObjectReader r(value, "PasswordVaultArchive");
    PasswordVaultArchive archive;
    archive.schemaVersion = r.requiredInt64("schemaVersion");
    for (const Json& record : r.requiredArray("records")) {
        archive.records.push_back(PasswordRecord::fromJson(record, "PasswordVaultArchive.records[]"));
    }
    for (const Json& suggestion : r.requiredArray("suggestions")) {
        archive.suggestions.push_back(PasswordSuggestion::fromJson(suggestion, "PasswordVaultArchive.suggestions[]"));
    }
    // Array order is kept, because PasswordVaultEngine drops suppressions from the front as the
    // oldest.
    for (const Json& suppression : r.requiredArray("suppressions")) {
        archive.suppressions.push_back(
            SuggestionSuppression::fromJson(suppression, "PasswordVaultArchive.suppressions[]"));
    }
    archive.historyScanVersion = r.optionalInt64("historyScanVersion");
    return archive;
}

Expected<PasswordVaultArchive, JsonError> PasswordVaultArchive::decode(QByteArrayView bytes)
{
    return decodeJsonDocument<PasswordVaultArchive>(bytes, [](const Json& j) { return fromJson(j); });
}

} // namespace tambrel
