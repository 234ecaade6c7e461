/*
 * Holds the vault's logins, suggestions and suppressions in memory and applies every change to
 * them. Detected suggestions enter through `offer`, may be edited or repaired, and leave by
 * `confirm`, which turns them into login data, or by `dismiss`, which can suppress their
 * fingerprint for later offers. Logins are kept with the latest update first and suggestions with
 * the latest creation first, so a method that adds an entry or changes its sort date sorts again.
 * The constructor and `archive` convert from and to the stored document.
 */
#include "Vault/PasswordVaultEngine.h"

#include "Credentials/CredentialCorrelationEngine.h"
#include "Credentials/CredentialFragmentParser.h"
#include "Credentials/PasswordHistoryAnalysis.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UrlReference.h"
#include "Foundation/UuidText.h"
#include "History/SmartSearch.h"

#include <QHash>

#include <algorithm>

namespace tambrel {
namespace {

bool isBlank(const std::optional<QString>& text)
{
    return !text || UnicodeText::trimmed(*text).isEmpty();
}

// Two absent values are equal, but an absent value and an empty string are not.
bool equal(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || UnicodeText::canonicallyEqual(*a, *b);
}

bool equalLowercased(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || UnicodeText::canonicallyEqual(UnicodeText::lowercased(*a), UnicodeText::lowercased(*b));
}

bool sameOtp(const std::optional<OTPConfiguration>& a, const std::optional<OTPConfiguration>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || *a == *b;
}

std::optional<QString> websiteHost(const std::optional<QString>& website)
{
    if (!website) {
        return std::nullopt;
    }
    const std::optional<UrlReference> url = UrlReference::parse(*website);
    if (!url || !url->scheme || !url->host || url->host->isEmpty()) {
        return std::nullopt;
    }
    return UnicodeText::lowercased(*url->host);
}

// Whether both describe the same login detection. The id, the notes, the source clips and the
// one-time code are left out on purpose of the comparison: `offer` handles a differing code
// itself.
bool matching(const PasswordSuggestion& stored, const PasswordSuggestion& incoming)
{
    return stored.kind == incoming.kind && PasswordVaultEngine::sameService(stored, incoming) &&
           equalLowercased(stored.username, incoming.username) && equal(stored.password, incoming.password);
}

std::vector<PasswordSuggestion>::iterator findSuggestion(std::vector<PasswordSuggestion>& list, const QUuid& id)
{
    return std::find_if(list.begin(), list.end(), [&](const PasswordSuggestion& s) { return s.id == id; });
}

std::vector<PasswordRecord>::iterator findRecord(std::vector<PasswordRecord>& list, const QUuid& id)
{
    return std::find_if(list.begin(), list.end(), [&](const PasswordRecord& r) { return r.id == id; });
}

// The user name and password a suggestion was stored with, cleaned the way the parser cleans a
// labelled value.
std::optional<QString> cleaned(const std::optional<QString>& value)
{
    if (!value) {
        return std::nullopt;
    }
    return CredentialFragmentParser::sourceValue(*value);
}

// The repaired form of one suggestion; nothing when it is an invalid detection.
std::optional<PasswordSuggestion> repaired(const PasswordSuggestion& s, const QHash<QUuid, const ClipItem*>& clips)
{
    // Only a plain detection that still rests on its clips is examined. One the user edited, or
    // one with a code, notes or no source clips, is returned as it is.
    if (s.isUserEdited() || s.otp || (s.notes && !s.notes->isEmpty()) || s.contributingClipIDs.empty()) {
        return s;
    }
    std::vector<const ClipItem*> contributing;
    for (const QUuid& id : s.contributingClipIDs) {
        const auto it = clips.find(id);
        // With one source clip gone the evidence is incomplete, so the suggestion is neither
        // changed nor dropped.
        if (it == clips.end()) {
            return s;
        }
        contributing.push_back(it.value());
    }
    // Oldest first, so that the correlation below meets the fragments in the order the clips were
    // created.
    std::stable_sort(contributing.begin(), contributing.end(),
                     [](const ClipItem* a, const ClipItem* b) { return a->createdAt < b->createdAt; });

    QStringList sources;
    for (const ClipItem* clip : contributing) {
        for (const ClipRepresentation& rep : clip->representations) {
            if (rep.typeIdentifier == u"public.utf8-plain-text") {
                if (const std::optional<QString> text = UnicodeText::decodeUtf8(rep.data)) {
                    sources.push_back(*text);
                }
                // Only the first plain-text representation of a clip counts, even when it does not
                // decode.
                break;
            }
        }
    }
    QStringList values;
    if (s.username) {
        values.push_back(*s.username);
    }
    if (s.password) {
        values.push_back(*s.password);
    }
    // Each stored value has to occur literally in at least one source text. A value found nowhere
    // means the sources do not account for the suggestion, and it is then not judged invalid.
    const bool allValuesInSources = std::all_of(values.begin(), values.end(), [&](const QString& value) {
        return std::any_of(sources.begin(), sources.end(), [&](const QString& source) { return source.contains(value); });
    });
    if (allValuesInSources && CredentialFragmentParser::isInvalidDetection(s, sources)) {
        return std::nullopt;
    }

    const std::optional<QString> user = cleaned(s.username);
    const std::optional<QString> password = cleaned(s.password);
    // Replays the detection from the clips with a new correlation engine, which takes the
    // fragments of all of them one after another. The first derived suggestion that agrees with
    // the cleaned user name, the cleaned password and the service supplies the repaired values.
    CredentialCorrelationEngine correlation;
    for (const ClipItem* clip : contributing) {
        for (const CredentialFragment& fragment : PasswordHistoryAnalysis::fragments(*clip, true)) {
            const std::optional<PasswordSuggestion> derived = correlation.ingest(fragment, {});
            if (derived && equal(derived->username, user) && equal(derived->password, password) &&
                PasswordVaultEngine::sameService(s, *derived)) {
                // Only the user name and password are replaced; the id, creation date and source
                // clips stay, so the entry keeps its place in the list.
                PasswordSuggestion result = s;
                result.username = derived->username;
                result.password = derived->password;
                return result;
            }
        }
    }
    return s;
}

} // namespace

// Brings a stored document into the order and state the other methods expect. Suggestions that are
// not actionable are left out, so `archive` may return fewer than were passed in, and it always
// carries the current schema version.
PasswordVaultEngine::PasswordVaultEngine(const PasswordVaultArchive& archive)
    : records(archive.records), suppressions(archive.suppressions), historyScanVersion(archive.historyScanVersion)
{
    sortRecords(records);
    std::copy_if(archive.suggestions.begin(), archive.suggestions.end(), std::back_inserter(suggestions), isActionable);
    sortSuggestions(suggestions);
}

PasswordVaultArchive PasswordVaultEngine::archive() const
{
    return PasswordVaultArchive{PasswordVaultArchive::currentSchemaVersion, records, suggestions, suppressions,
                                historyScanVersion};
}

// Whether a suggestion is complete enough to be shown. Low confidence rules it out in any case; a
// code attachment then needs only its code, while the other kinds need a service name, a user name
// and a password that are not blank.
bool PasswordVaultEngine::isActionable(const PasswordSuggestion& s)
{
    if (s.confidence == PasswordSuggestionConfidence::low) {
        return false;
    }
    if (s.kind.which() == PasswordSuggestionKind::Case::otpAttachment) {
        return s.otp.has_value();
    }
    return !isBlank(s.serviceName) && !isBlank(s.username) && !isBlank(s.password);
}

// When both websites yield a host, the hosts alone decide, so differing service names do not
// matter. Otherwise the service names are compared without regard to case, and two absent names
// count as equal.
bool PasswordVaultEngine::sameService(const PasswordSuggestion& a, const PasswordSuggestion& b)
{
    const std::optional<QString> hostA = websiteHost(a.website);
    const std::optional<QString> hostB = websiteHost(b.website);
    if (hostA && hostB) {
        return *hostA == *hostB;
    }
    return equalLowercased(a.serviceName, b.serviceName);
}

// Latest update first; the stable sort leaves logins with equal times in their previous order.
void PasswordVaultEngine::sortRecords(std::vector<PasswordRecord>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const PasswordRecord& a, const PasswordRecord& b) { return a.updatedAt > b.updatedAt; });
}

void PasswordVaultEngine::sortSuggestions(std::vector<PasswordSuggestion>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const PasswordSuggestion& a, const PasswordSuggestion& b) { return a.createdAt > b.createdAt; });
}

// Adds a detected suggestion or merges its code into a stored one, and returns true only when the
// list changed. Suggestions that are not actionable or whose fingerprint is suppressed are
// refused; without a fingerprint the suppressions are not consulted.
bool PasswordVaultEngine::offer(const PasswordSuggestion& s, const std::optional<QByteArray>& fingerprint)
{
    if (!isActionable(s)) {
        return false;
    }
    if (fingerprint && std::any_of(suppressions.begin(), suppressions.end(), [&](const SuggestionSuppression& x) {
            return x.fingerprint == *fingerprint;
        })) {
        return false;
    }
    const auto append = [&] {
        // Compares the code as well, against the whole list: the same login with another code is a
        // separate suggestion, with the same code a duplicate.
        const bool duplicate = std::any_of(suggestions.begin(), suggestions.end(), [&](const PasswordSuggestion& e) {
            return matching(e, s) && sameOtp(e.otp, s.otp);
        });
        if (duplicate) {
            return false;
        }
        suggestions.push_back(s);
        sortSuggestions(suggestions);
        return true;
    };
    const auto existing =
        std::find_if(suggestions.begin(), suggestions.end(), [&](const PasswordSuggestion& e) { return matching(e, s); });
    if (existing == suggestions.end()) {
        return append();
    }
    PasswordSuggestion& e = *existing;
    // `e` is only the first match, so `append` still looks for an equal code among the others.
    if (e.otp && s.otp) {
        return append();
    }
    // What passes is a stored suggestion without a code, not edited by the user, meeting an offer
    // that has one. An offer without a code adds nothing new to a match.
    if (e.isUserEdited() || e.otp || !s.otp) {
        return false;
    }
    e.otp = s.otp;
    // Joins the source clips without repeats: A, B joined with B, C gives A, B, C.
    for (const QUuid& id : s.contributingClipIDs) {
        if (std::find(e.contributingClipIDs.begin(), e.contributingClipIDs.end(), id) == e.contributingClipIDs.end()) {
            e.contributingClipIDs.push_back(id);
        }
    }
    // The creation date did not change, so no sorting is needed.
    return true;
}

// Replaces the stored suggestion with the same id as a whole; an unknown id changes nothing. The
// creation date may differ in the new value, hence the sort.
void PasswordVaultEngine::updateSuggestion(const PasswordSuggestion& suggestion)
{
    const auto it = findSuggestion(suggestions, suggestion.id);
    if (it == suggestions.end()) {
        return;
    }
    *it = suggestion;
    sortSuggestions(suggestions);
}

// Applies a suggestion to the logins and returns the login as stored. Every error is returned
// before either list is touched, so a failed call leaves the suggestion pending; after a success
// it is removed.
Expected<PasswordRecord, PasswordVaultEngineError> PasswordVaultEngine::confirm(const QUuid& suggestionID, Date at)
{
    const auto it = findSuggestion(suggestions, suggestionID);
    if (it == suggestions.end()) {
        return PasswordVaultEngineError::missingSuggestion;
    }
    const PasswordSuggestion s = *it;
    PasswordRecord result;
    switch (s.kind.which()) {
    case PasswordSuggestionKind::Case::newRecord: {
        // Checked again here because `updateSuggestion` may have stored an edited value that is
        // blank.
        if (isBlank(s.serviceName) || isBlank(s.username) || isBlank(s.password)) {
            return PasswordVaultEngineError::incompleteSuggestion;
        }
        const std::optional<QString> website = isBlank(s.website) ? std::nullopt : s.website;
        result = PasswordRecord(UuidText::create(), *s.serviceName, website, *s.username, *s.password, {}, s.otp,
                                s.notes.value_or(QString()), at, at, at, {});
        records.push_back(result);
        break;
    }
    case PasswordSuggestionKind::Case::passwordUpdate: {
        // A suggestion without a record id and one whose login has been deleted both end as
        // missingTarget.
        const auto record = s.kind.recordID() ? findRecord(records, *s.kind.recordID()) : records.end();
        if (record == records.end() || isBlank(s.password)) {
            return PasswordVaultEngineError::missingTarget;
        }
        PasswordRecord& r = *record;
        // The old password is kept with the time of the login's previous update, so this must run
        // before `updatedAt` is overwritten below. A password set at 100 and replaced at 200 is
        // filed under 100. An unchanged password adds no history entry.
        if (!UnicodeText::canonicallyEqual(r.password, *s.password)) {
            r.previousPasswords.emplace_back(UuidText::create(), r.password, r.updatedAt);
            r.password = *s.password;
        }
        // A blank service name, website or user name keeps the login's own value.
        if (!isBlank(s.serviceName)) {
            r.serviceName = *s.serviceName;
        }
        if (!isBlank(s.website)) {
            r.website = s.website;
        }
        if (!isBlank(s.username)) {
            r.username = *s.username;
        }
        // Unlike the fields above, notes that are present but empty do replace the old ones.
        if (s.notes) {
            r.notes = *s.notes;
        }
        if (s.otp) {
            r.otp = s.otp;
        }
        r.updatedAt = at;
        r.lastSeenAt = at;
        // Copied before the sort at the end, after which `r` may refer to another login.
        result = r;
        break;
    }
    case PasswordSuggestionKind::Case::otpAttachment: {
        const auto record = s.kind.recordID() ? findRecord(records, *s.kind.recordID()) : records.end();
        if (record == records.end() || !s.otp) {
            return PasswordVaultEngineError::missingTarget;
        }
        // Attaching a code leaves `lastSeenAt` alone, whereas a password update moves it.
        record->otp = s.otp;
        if (s.notes) {
            record->notes = *s.notes;
        }
        record->updatedAt = at;
        result = *record;
        break;
    }
    }
    std::erase_if(suggestions, [&](const PasswordSuggestion& x) { return x.id == suggestionID; });
    sortRecords(records);
    return result;
}

// Removes the suggestion and, given a fingerprint, suppresses it so that `offer` refuses it later.
// Without a fingerprint the same detection can be offered again.
void PasswordVaultEngine::dismiss(const QUuid& suggestionID, const std::optional<QByteArray>& fingerprint, Date now)
{
    std::erase_if(suggestions, [&](const PasswordSuggestion& x) { return x.id == suggestionID; });
    if (!fingerprint) {
        return;
    }
    // A fingerprint already listed keeps its first entry and its place in the age order.
    if (std::any_of(suppressions.begin(), suppressions.end(),
                    [&](const SuggestionSuppression& x) { return x.fingerprint == *fingerprint; })) {
        return;
    }
    suppressions.emplace_back(*fingerprint, now);
    // New entries go to the end, so the surplus at the front is the oldest. One entry over the
    // maximum drops exactly one.
    if (suppressions.size() > maximumSuppressions) {
        suppressions.erase(suppressions.begin(),
                           suppressions.begin() + static_cast<ptrdiff_t>(suppressions.size() - maximumSuppressions));
    }
}

// A login with the same id is replaced, not duplicated.
void PasswordVaultEngine::add(const PasswordRecord& record)
{
    std::erase_if(records, [&](const PasswordRecord& r) { return r.id == record.id; });
    records.push_back(record);
    sortRecords(records);
}

void PasswordVaultEngine::deleteRecord(const QUuid& recordID)
{
    std::erase_if(records, [&](const PasswordRecord& r) { return r.id == recordID; });
    // Updates and code attachments aimed at this login go with it, since `confirm` could only
    // answer missingTarget for them. Suggestions for new logins stay.
    std::erase_if(suggestions, [&](const PasswordSuggestion& s) {
        return s.kind.which() != PasswordSuggestionKind::Case::newRecord && s.kind.recordID() == recordID;
    });
}

Expected<PasswordRecord, PasswordVaultEngineError> PasswordVaultEngine::attach(const OTPConfiguration& configuration,
                                                                               const QUuid& recordID, Date at)
{
    const auto record = findRecord(records, recordID);
    if (record == records.end()) {
        return PasswordVaultEngineError::missingTarget;
    }
    record->otp = configuration;
    record->updatedAt = at;
    // The copy is taken before sorting, because the iterator may point at another login
    // afterwards.
    const PasswordRecord result = *record;
    sortRecords(records);
    return result;
}

// Matches come back in the list's own order, latest update first. Unlike PasswordSearchResults,
// this does not search the issuer or account name of the one-time code.
std::vector<PasswordRecord> PasswordVaultEngine::filteredRecords(const QString& query) const
{
    const SmartSearch search(query);
    std::vector<PasswordRecord> result;
    for (const PasswordRecord& r : records) {
        if (search.matches({r.serviceName, r.website.value_or(QString()), r.username, r.notes})) {
            result.push_back(r);
        }
    }
    return result;
}

// Checks each suggestion again against the given clips, replacing its values or dropping it as
// `repaired` decides, and returns whether anything differs. The index holds pointers into `clips`
// and is used only during this call; for a repeated id the first clip counts.
bool PasswordVaultEngine::repairDetectedSuggestions(const std::vector<ClipItem>& clips)
{
    QHash<QUuid, const ClipItem*> byID;
    for (const ClipItem& clip : clips) {
        if (!byID.contains(clip.id)) {
            byID.insert(clip.id, &clip);
        }
    }
    std::vector<PasswordSuggestion> result;
    result.reserve(suggestions.size());
    for (const PasswordSuggestion& s : suggestions) {
        if (std::optional<PasswordSuggestion> r = repaired(s, byID)) {
            result.push_back(std::move(*r));
        }
    }
    // Compared before the move, while the old list is still there.
    const bool changed = result != suggestions;
    suggestions = std::move(result);
    return changed;
}

// Brings repairs worked out on a copy of the list into the current list without losing what
// changed meanwhile. Say the copy held A, B and C, the repair gave A2 and B and dropped C, and the
// list now holds A, an edited B, C and a new D: the result is A2, the edited B and D.
void PasswordVaultEngine::applySuggestionRepairs(const std::vector<PasswordSuggestion>& original,
                                                 const std::vector<PasswordSuggestion>& repairedList)
{
    QHash<QUuid, const PasswordSuggestion*> before;
    QHash<QUuid, const PasswordSuggestion*> after;
    for (const PasswordSuggestion& s : original) {
        if (!before.contains(s.id)) {
            before.insert(s.id, &s);
        }
    }
    for (const PasswordSuggestion& s : repairedList) {
        if (!after.contains(s.id)) {
            after.insert(s.id, &s);
        }
    }
    std::vector<PasswordSuggestion> merged;
    merged.reserve(suggestions.size());
    for (PasswordSuggestion& current : suggestions) {
        const auto b = before.find(current.id);
        // A suggestion added or changed since the copy was taken wins over its repair.
        if (b == before.end() || !(*b.value() == current)) {
            merged.push_back(std::move(current));
            continue;
        }
        // Unchanged since the copy, so the repair decides: its version is taken, or the suggestion
        // is dropped when the repaired list no longer has the id.
        if (const auto a = after.find(current.id); a != after.end()) {
            merged.push_back(*a.value());
        }
    }
    suggestions = std::move(merged);
}

} // namespace tambrel
