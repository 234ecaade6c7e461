#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "History/ClipItem.h"
#include "Vault/PasswordVaultArchive.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace tambrel {

enum class PasswordVaultEngineError
{
    missingSuggestion,    // no suggestion has the given id
    incompleteSuggestion, // a new-login suggestion lacks its service name, user name or password
    missingTarget,        // the targeted login is gone, or the suggestion lacks the value to apply
};

// The in-memory password vault and the only code that changes it: saved logins (newest change
// first), pending suggestions (newest first), suppressions of dismissed suggestions (oldest first,
// at most 1000 after any dismissal) and the rule version of the last complete history scan.
//
// A plain value without side effects. Its owner serialises every call; background work (the
// repair) runs on a copy whose result is merged back with applySuggestionRepairs(). Time is
// passed in by the caller.
class PasswordVaultEngine
{
public:
    static constexpr size_t maximumSuppressions = 1000;

    std::vector<PasswordRecord> records;
    std::vector<PasswordSuggestion> suggestions;
    std::vector<SuggestionSuppression> suppressions;
    std::optional<int64_t> historyScanVersion;

    PasswordVaultEngine() = default;
    // Takes over the archive's records (sorted) and its actionable suggestions (sorted); the
    // suppressions and the scan version as they are.
    explicit PasswordVaultEngine(const PasswordVaultArchive& archive);

    // The document to seal, always of the supported schema.
    PasswordVaultArchive archive() const;

    void markHistoryScanned(int64_t version) { historyScanVersion = version; }

    // Adds or merges a detected suggestion; true when the suggestions changed. A suggestion that
    // is not actionable, or whose fingerprint a suppression holds, is refused.
    bool offer(const PasswordSuggestion& suggestion, const std::optional<QByteArray>& fingerprint);

    // Replaces the first suggestion with the same id and re-sorts; unknown ids change nothing.
    void updateSuggestion(const PasswordSuggestion& suggestion);

    // Applies a suggestion: a new login, a password update or a one-time-code attachment. Returns
    // the new or changed record. On error nothing changes.
    Expected<PasswordRecord, PasswordVaultEngineError> confirm(const QUuid& suggestionID, Date at);

    // Removes the suggestion and remembers its fingerprint (stamped `now`) so it is not offered again.
    void dismiss(const QUuid& suggestionID, const std::optional<QByteArray>& fingerprint, Date now);

    // Inserts the record or replaces the one with its id.
    void add(const PasswordRecord& record);

    // Removes the record and the suggestions that target it.
    void deleteRecord(const QUuid& recordID);

    // Sets the record's one-time-code generator. Returns the changed record.
    Expected<PasswordRecord, PasswordVaultEngineError> attach(const OTPConfiguration& configuration,
                                                              const QUuid& recordID, Date at);

    // The records a search query matches on service name, website, user name and notes, in order.
    std::vector<PasswordRecord> filteredRecords(const QString& query) const;

    // Re-checks the untouched suggestions against the clips they came from with the current rules:
    // invalid detections are dropped, stale user names and passwords take the freshly read values.
    // True when the list changed.
    bool repairDetectedSuggestions(const std::vector<ClipItem>& clips);

    // Merges a repair made on a copy: only suggestions still equal to their state before the repair
    // take the repaired form (or go when it dropped them); everything changed meanwhile stays.
    void applySuggestionRepairs(const std::vector<PasswordSuggestion>& original,
                                const std::vector<PasswordSuggestion>& repaired);

    // The rules the engine decides by, exposed for callers and tests.
    static bool isActionable(const PasswordSuggestion& suggestion);
    static bool sameService(const PasswordSuggestion& a, const PasswordSuggestion& b);
    static void sortRecords(std::vector<PasswordRecord>& records);
    static void sortSuggestions(std::vector<PasswordSuggestion>& suggestions);
};

} // namespace tambrel
