/*
 * Builds the single list that shows clips, saved logins and suggestions together. Each entry wraps
 * one of the three in a variant, and `id` and `date` find out which by asking for each alternative
 * in turn. `merged` copies the inputs into entries, computes one sort key per entry through those
 * two methods, sorts the keys and then copies the entries out in key order.
 */
#include "Vault/HistorySearchEntry.h"

#include "Foundation/UuidText.h"

#include <algorithm>

namespace tambrel {

QString HistorySearchEntry::id() const
{
    if (const ClipItem* c = clip()) {
        return QStringLiteral("clip-") + UuidText::format(c->id);
    }
    if (const PasswordRecord* r = record()) {
        return QStringLiteral("record-") + UuidText::format(r->id);
    }
    // With a clip and a login ruled out the payload holds a suggestion, so the pointer is used
    // unchecked.
    return QStringLiteral("suggestion-") + UuidText::format(suggestion()->id);
}

Date HistorySearchEntry::date() const
{
    if (const ClipItem* c = clip()) {
        return c->lastUsedAt;
    }
    if (const PasswordRecord* r = record()) {
        return r->lastSeenAt;
    }
    return suggestion()->createdAt;
}

std::vector<HistorySearchEntry> HistorySearchEntry::merged(const std::vector<ClipItem>& clips,
                                                           const PasswordSearchResults& passwords)
{
    struct Keyed
    {
        // Points into `entries`, which must not grow or shrink once the keys are built.
        const HistorySearchEntry* entry;
        bool favourite;
        Date date;
        QString id;
    };
    std::vector<HistorySearchEntry> entries;
    entries.reserve(clips.size() + passwords.count());
    for (const ClipItem& c : clips) {
        entries.emplace_back(c);
    }
    for (const PasswordRecord& r : passwords.records()) {
        entries.emplace_back(r);
    }
    for (const PasswordSuggestion& s : passwords.suggestions()) {
        entries.emplace_back(s);
    }
    // Sort keys once: ids and dates are derived values.
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (const HistorySearchEntry& e : entries) {
        // Logins and suggestions have no favourite mark and count as false, so a favourite clip
        // precedes them however old it is.
        keyed.push_back({&e, e.clip() && e.clip()->isFavorite, e.date(), e.id()});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.favourite != b.favourite) {
            return a.favourite;
        }
        if (a.date != b.date) {
            return a.date > b.date;
        }
        // The id prefix decides first here: at equal dates a non-favourite clip comes before a
        // login, and a login before a suggestion.
        return a.id < b.id;
    });
    std::vector<HistorySearchEntry> result;
    result.reserve(entries.size());
    for (const Keyed& k : keyed) {
        result.push_back(*k.entry);
    }
    return result;
}

} // namespace tambrel
