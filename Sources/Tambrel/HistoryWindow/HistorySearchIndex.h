#pragma once

#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"
#include "HistoryWindow/HistoryClipList.h"
#include "HistoryWindow/HistoryFilter.h"
#include "Vault/HistorySearchEntry.h"
#include "Vault/PasswordSearchResults.h"

#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tambrel {

// One row of the panel's list: a clip of the visible clips (by index) or a saved login or
// suggestion that matched the query.
// Small, so that a list of every clip of a large history costs little to build.
struct HistoryListEntry
{
    std::optional<uint32_t> clipIndex;     // into the visible clips
    std::optional<uint32_t> passwordIndex; // into the outcome's password entries
};

// What one search produced: the visible clips, the matching logins and suggestions, and the rows
// of the list with both merged, for the query and filter it was asked for.
struct HistorySearchOutcome
{
    HistoryClipList clips;
    PasswordSearchResults passwords;
    std::vector<HistoryListEntry> entries;
    std::vector<HistorySearchEntry> passwordEntries; // the logins and suggestions among the rows
    QString query;
    HistoryFilter filter = HistoryFilter::all;
};

// The search side of the history panel. It keeps every clip's folded search text (the same text
// ClipItem::matches looks at), keyed by clip id, so that a search reads cached text and a new
// snapshot refolds only clips that are new or whose searchable fields changed; a clip the new
// snapshot shares with the last one is not looked at again.
//
// Not synchronised: the owner confines it to its search queue.
class HistorySearchIndex
{
public:
    // Takes a new snapshot of the history; folds what is not cached yet and forgets clips that
    // are gone. Cheap when the snapshot is the one already held.
    void update(const HistoryClipList::Snapshot& snapshot);
    [[nodiscard]] const HistoryClipList::Snapshot& snapshot() const { return m_snapshot; }

    // The search step over the held snapshot: clips the filter admits and the query matches, in
    // history order; logins and suggestions matching the query only under All and only for a
    // query that is not blank; the rows merged (favourite clips first, then newest first) when
    // there is at least one login or suggestion, else the clips in order.
    [[nodiscard]] HistorySearchOutcome search(const QString& query, HistoryFilter filter,
                                              const std::vector<PasswordRecord>& records,
                                              const std::vector<PasswordSuggestion>& suggestions) const;

    // The position of the first clip of the held snapshot that the filter admits and the query
    // matches.
    [[nodiscard]] std::optional<size_t> firstMatch(const QString& query, HistoryFilter filter) const;

private:
    struct Folded
    {
        std::string text;
        size_t fingerprint = 0;
        HistoryClipList::Clip clip; // the clip it was last seen as
        uint64_t seen = 0;          // the update that last saw it
    };
    // Hash of everything a clip's search text is made of.
    static size_t fingerprint(const ClipItem& clip);

    HistoryClipList::Snapshot m_snapshot;
    uint64_t m_generation = 0;
    uint64_t m_updates = 0;
    struct UuidHash
    {
        size_t operator()(const QUuid& id) const { return qHash(id); }
    };
    // Node-based, so the pointers in m_texts stay valid while other clips come and go.
    std::unordered_map<QUuid, Folded, UuidHash> m_folded;
    // Aligned with the snapshot: each clip's folded text.
    std::vector<const std::string*> m_texts;
};

} // namespace tambrel
