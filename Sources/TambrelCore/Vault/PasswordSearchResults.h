#pragma once

#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"

#include <QString>

#include <vector>

namespace tambrel {

// The saved logins and suggestions a search query matches, in their input order. They are matched
// on service name, website, user name, notes and the one-time-code issuer and account name; never
// on a password or a secret. A plain value.
class PasswordSearchResults
{
public:
    PasswordSearchResults() = default;
    // With `requireQuery`, a query that is blank after trimming matches nothing; without it, an
    // empty query matches everything.
    PasswordSearchResults(const std::vector<PasswordRecord>& records, const std::vector<PasswordSuggestion>& suggestions,
                          const QString& query, bool requireQuery);

    const std::vector<PasswordRecord>& records() const { return m_records; }
    const std::vector<PasswordSuggestion>& suggestions() const { return m_suggestions; }
    size_t count() const { return m_records.size() + m_suggestions.size(); }

private:
    std::vector<PasswordRecord> m_records;
    std::vector<PasswordSuggestion> m_suggestions;
};

} // namespace tambrel
