#pragma once

#include "Credentials/CredentialFragment.h"
#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"
#include "Foundation/Date.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

namespace tambrel {

// Joins the fragments read from clips copied one after another in the same application into one
// candidate login and, once it has a service name, a user name and a password, turns it into a
// suggestion (a new login, or a password update of a saved one).
//
// A plain value owned by its caller; no internal locking: mutate it from one thread at a time.
// Copies are independent.
class CredentialCorrelationEngine
{
public:
    struct Session
    {
        CredentialFragment fragment; // merged; identity of the session's first fragment
        std::vector<QUuid> clipIDs;  // distinct contributing clips in arrival order
    };

    // Seconds a session lives after its first fragment: longer when it has a website.
    static constexpr double windowWithWebsite = 120.0;
    static constexpr double windowWithoutWebsite = 30.0;

    // Open sessions and the last completed session, each by source key (the source bundle
    // identifier, or "unknown").
    std::map<QString, Session> sessions;
    std::map<QString, Session> completedSessions;

    // Feeds one fragment in capture order. `records` are the saved logins in the caller's order;
    // `now` is the reference time (the fragment's capture time when absent).
    std::optional<PasswordSuggestion> ingest(const CredentialFragment& fragment,
                                             const std::vector<PasswordRecord>& records,
                                             std::optional<Date> now = std::nullopt);

    // Forgets every open and completed session.
    void reset();

    // HMAC-SHA256 under a 32-byte key of the folded site, the folded user name and the exact
    // password, separated by U+001F; nothing for a key of another length.
    static std::optional<QByteArray> suggestionFingerprint(const PasswordSuggestion& suggestion, QByteArrayView key);
};

} // namespace tambrel
