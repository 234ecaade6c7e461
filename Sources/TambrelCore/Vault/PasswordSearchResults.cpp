/*
 * Filters saved logins and suggestions through one shared SmartSearch and keeps copies of those
 * that match. All the work happens in the constructor; afterwards the object only hands out the
 * two lists.
 */
#include "Vault/PasswordSearchResults.h"

#include "Foundation/UnicodeText.h"
#include "History/SmartSearch.h"

namespace tambrel {

PasswordSearchResults::PasswordSearchResults(const std::vector<PasswordRecord>& records,
                                             const std::vector<PasswordSuggestion>& suggestions, const QString& query,
                                             bool requireQuery)
{
    // Returning here leaves both lists empty, so `count` is 0.
    if (requireQuery && UnicodeText::trimmed(query).isEmpty()) {
        return;
    }
    const SmartSearch search(query);
    for (const PasswordRecord& r : records) {
        // An absent website or one-time code is passed as an empty string, so a login is searched
        // the same way whether or not it has them.
        if (search.matches({r.serviceName, r.website.value_or(QString()), r.username, r.notes,
                            r.otp ? r.otp->issuer : QString(), r.otp ? r.otp->accountName : QString()})) {
            m_records.push_back(r);
        }
    }
    for (const PasswordSuggestion& s : suggestions) {
        if (search.matches({s.serviceName.value_or(QString()), s.website.value_or(QString()),
                            s.username.value_or(QString()), s.notes.value_or(QString()),
                            s.otp ? s.otp->issuer : QString(), s.otp ? s.otp->accountName : QString()})) {
            m_suggestions.push_back(s);
        }
    }
}

} // namespace tambrel
