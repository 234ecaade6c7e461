/*
 * Gathers partial logins per source application until they form a whole one, then returns a
 * suggestion. A new fragment first expires old sessions, then joins the open session of its source
 * or, when it brings a one-time code without a password, the last completed one. Nothing is
 * returned while service, user or password is missing, and the session stays open. A whole login
 * moves from the open map to the completed map, even if a saved record already covers it.
 * Fingerprinting is separate and touches no session.
 */
#include "Credentials/CredentialCorrelationEngine.h"

#include "Foundation/Crypto.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UrlReference.h"
#include "Foundation/UuidText.h"
#include "History/SearchFolding.h"

#include <algorithm>

namespace tambrel {
namespace {

// Must stay equal to the tag the fragment parser writes for a bare hexadecimal value, or ingest
// would treat such a guess like any other password.
const QString kHexadecimalTag = QStringLiteral("standalone hexadecimal candidate");

QString folded(QStringView text)
{
    return SearchFolding::fold(UnicodeText::trimmed(text));
}

bool foldedEqual(QStringView a, QStringView b)
{
    return folded(a) == folded(b);
}

std::optional<QString> hostOf(QStringView text)
{
    const std::optional<UrlReference> url = UrlReference::parse(text);
    if (url && url->host && !url->host->isEmpty()) {
        return url->host;
    }
    return std::nullopt;
}

// When a host can be read, only the lower-cased host counts, so two pages of one site give the
// same key. Other text is compared folded.
QString siteKey(QStringView website)
{
    if (const std::optional<QString> host = hostOf(website)) {
        return UnicodeText::lowercased(*host);
    }
    return folded(website);
}

QString sourceKey(const CredentialFragment& fragment)
{
    return fragment.sourceBundleIdentifier.value_or(QStringLiteral("unknown"));
}

double windowOf(const CredentialFragment& fragment)
{
    return fragment.website ? CredentialCorrelationEngine::windowWithWebsite
                            : CredentialCorrelationEngine::windowWithoutWebsite;
}

bool hasEvidence(const CredentialFragment& fragment, const QString& tag)
{
    return fragment.evidence.contains(tag);
}

// Whether the new fragment contradicts the session and starts a new one.
bool shouldSplit(const CredentialCorrelationEngine::Session& session, const CredentialFragment& f)
{
    const CredentialFragment& s = session.fragment;
    // merge never changes capturedAt, so the age counts from the first fragment. Without a
    // website, 30 seconds still joins and 31 splits; once a website is merged in, the limit
    // becomes 120.
    if (f.capturedAt - s.capturedAt > windowOf(s)) {
        return true;
    }
    // Service names are compared only if neither side has a website. With a website on one side
    // only, differing names do not split.
    if (s.website && f.website) {
        if (siteKey(*s.website) != siteKey(*f.website)) {
            return true;
        }
    } else if (!s.website && !f.website && s.serviceName && f.serviceName &&
               !foldedEqual(*s.serviceName, *f.serviceName)) {
        return true;
    }
    if (s.username && f.username && !foldedEqual(*s.username, *f.username)) {
        return true;
    }
    // Compared without folding, because letter case matters in a password.
    if (s.password && f.password && !UnicodeText::canonicallyEqual(*s.password, *f.password)) {
        return true;
    }
    return false;
}

// The first value of each text field wins, while the newest one-time code replaces the older one.
// Evidence accumulates, so a hexadecimal tag stays with the session for the rest of its life.
void merge(const CredentialFragment& f, CredentialFragment& m)
{
    if (!m.serviceName) {
        m.serviceName = f.serviceName;
    }
    if (!m.website) {
        m.website = f.website;
    }
    if (!m.username) {
        m.username = f.username;
    }
    if (!m.password) {
        m.password = f.password;
    }
    if (f.otp) {
        m.otp = f.otp;
    }
    m.evidence.append(f.evidence);
}

void expire(std::map<QString, CredentialCorrelationEngine::Session>& sessions, Date reference)
{
    // A fragment captured after the reference time has a negative age and is kept.
    std::erase_if(sessions, [reference](const auto& entry) {
        const CredentialFragment& f = entry.second.fragment;
        return reference - f.capturedAt > windowOf(f);
    });
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    QString t = UnicodeText::trimmed(*text);
    if (t.isEmpty()) {
        return std::nullopt;
    }
    return t;
}

} // namespace

std::optional<PasswordSuggestion> CredentialCorrelationEngine::ingest(const CredentialFragment& fragment,
                                                                      const std::vector<PasswordRecord>& records,
                                                                      std::optional<Date> now)
{
    const Date reference = now.value_or(fragment.capturedAt);
    expire(sessions, reference);
    expire(completedSessions, reference);

    const QString key = sourceKey(fragment);
    std::optional<Session> base;
    if (auto open = sessions.find(key); open != sessions.end()) {
        if (shouldSplit(open->second, fragment)) {
            // A contradicting fragment discards the unfinished session and starts afresh; the
            // completed session is not consulted in this case.
            sessions.erase(open);
        } else {
            base = open->second;
        }
    } else if (fragment.otp && !fragment.password) {
        // A code copied after the login was completed joins that login, which makes the session
        // whole again and can give a second suggestion that includes the code.
        if (auto completed = completedSessions.find(key);
            completed != completedSessions.end() && !shouldSplit(completed->second, fragment)) {
            base = completed->second;
        }
    }

    Session session;
    if (base) {
        // base holds a copy of the map entry, so moving out of it leaves the stored session
        // intact.
        session = std::move(*base);
        merge(fragment, session.fragment);
    } else {
        session.fragment = fragment;
    }
    // One clip may deliver several fragments but counts once. The number of clips decides the
    // hexadecimal rule, the confidence and the reason below.
    if (std::find(session.clipIDs.begin(), session.clipIDs.end(), fragment.clipID) == session.clipIDs.end()) {
        session.clipIDs.push_back(fragment.clipID);
    }
    // Stored before the completeness checks, so that the early returns below leave the session
    // open for later fragments.
    sessions[key] = session;

    CredentialFragment& m = session.fragment;
    const std::optional<QString> service = trimmedNonEmpty(m.serviceName);
    const std::optional<QString> user = trimmedNonEmpty(m.username);
    // Blank text counts as missing. The trimmed password serves only this test; the suggestion
    // carries the untrimmed one.
    const std::optional<QString> password = trimmedNonEmpty(m.password);
    if (!service || !user || !password) {
        return std::nullopt;
    }
    const bool hexadecimal = hasEvidence(m, kHexadecimalTag);
    // A bare hexadecimal value is weak evidence, so it also needs a website, a known source and at
    // least two clips. Until then the session stays open.
    if (hexadecimal && (!m.website || !m.sourceBundleIdentifier || m.sourceBundleIdentifier->isEmpty() ||
                        session.clipIDs.size() < 2)) {
        return std::nullopt;
    }

    sessions.erase(key);
    // Filled in before the session is stored and before the code is compared with the saved one.
    if (m.otp) {
        if (m.otp->issuer.isEmpty()) {
            m.otp->issuer = *service;
        }
        if (m.otp->accountName.isEmpty()) {
            m.otp->accountName = *user;
        }
    }
    completedSessions[key] = session;

    const PasswordRecord* match = nullptr;
    for (const PasswordRecord& record : records) {
        // The first record in the caller's order that fits wins; the service may agree by name or
        // by website, but the user name has to agree as well.
        const bool sameService = foldedEqual(record.serviceName, *service) ||
                                 (record.website && m.website && siteKey(*record.website) == siteKey(*m.website));
        if (sameService && foldedEqual(record.username, *user)) {
            match = &record;
            break;
        }
    }
    // Nothing is suggested if the record already holds this password and, when a code was read,
    // the same code. A record without that code still gets an update.
    if (match && UnicodeText::canonicallyEqual(match->password, *m.password) && (!m.otp || (match->otp && *match->otp == *m.otp))) {
        return std::nullopt;
    }

    const bool singleClip = session.clipIDs.size() == 1;
    // Two clips without a website give medium, one clip without a website gives high, and
    // hexadecimal evidence gives medium in every case.
    const auto confidence = (hexadecimal || (!m.website && !singleClip)) ? PasswordSuggestionConfidence::medium
                                                                         : PasswordSuggestionConfidence::high;
    const QString reason = singleClip ? QStringLiteral("Recognized together in one copied value.")
                                      : QStringLiteral("Related values were copied from the same app within a short time.");
    return PasswordSuggestion(UuidText::create(),
                              match ? PasswordSuggestionKind::passwordUpdate(match->id) : PasswordSuggestionKind::newRecord(),
                              service, m.website, user, m.password, m.otp, confidence, reason, session.clipIDs, reference);
}

void CredentialCorrelationEngine::reset()
{
    sessions.clear();
    completedSessions.clear();
}

std::optional<QByteArray> CredentialCorrelationEngine::suggestionFingerprint(const PasswordSuggestion& suggestion,
                                                                             QByteArrayView key)
{
    if (key.size() != 32) {
        return std::nullopt;
    }
    std::optional<QString> site;
    // The host is preferred, so the fingerprint does not change with the page of the site; the
    // service name stands in when no host can be read.
    if (suggestion.website) {
        site = hostOf(*suggestion.website);
    }
    if (!site) {
        site = suggestion.serviceName;
    }
    // The separators keep field borders distinct: "ab" with "c" and "a" with "bc" give different
    // messages.
    const QString message = folded(site.value_or(QString())) + QChar(0x1F) +
                            folded(suggestion.username.value_or(QString())) + QChar(0x1F) +
                            suggestion.password.value_or(QString());
    QByteArray bytes = message.toUtf8();
    QByteArray mac = Crypto::hmac(Crypto::HashAlgorithm::sha256, key, bytes);
    Crypto::wipe(bytes);
    return mac;
}

} // namespace tambrel
