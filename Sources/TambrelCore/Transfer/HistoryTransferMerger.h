#pragma once

#include "History/ClipItem.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace tambrel {

// What an import did. Every imported clip is counted exactly once in inserted, updated or
// unchanged; totalItems is the length of the merged list.
struct HistoryTransferMergeReport
{
    // The English text shown after an import, with the three counts in this order; it is also the
    // localization key.
    static constexpr const char* summaryFormat =
        "Imported %ld new \u2022 Updated %ld \u2022 Already present %ld";

    int64_t inserted = 0;  // imported clips added as new clips
    int64_t updated = 0;   // known content whose combination changed the existing clip
    int64_t unchanged = 0; // known content whose combination left the existing clip as it was
    int64_t totalItems = 0;
    // Clips the history's limit did not keep once the merged list was taken in (the least recently
    // used non-favourites, imported or not); totalItems then counts the clips kept. The merge
    // itself knows no limit and leaves it 0.
    int64_t removedByLimit = 0;

    bool operator==(const HistoryTransferMergeReport&) const = default;

    // summaryFormat filled in with inserted, updated and unchanged.
    QString summary() const;
};

struct HistoryTransferMergeResult
{
    std::vector<ClipItem> items; // the merged history, in history order
    HistoryTransferMergeReport report;

    bool operator==(const HistoryTransferMergeResult&) const = default;
};

// Merges the clips of an opened history export into the existing history. Pure functions, safe on
// any thread.
//
// Imported clips are outside input: their claimed content hash is not trusted. Each one's hash is
// computed again from its own representations, and that hash decides whether its content is
// already known and is the hash it is stored under. So a crafted clip cannot name an existing
// clip's hash and swap what that clip pastes.
namespace HistoryTransferMerger {

// A clip whose content is already in the history is combined with it field by field (each field
// taking the richer or more recent value, see combine); new content is appended, under a fresh
// random id when its id is already taken. The result is sorted in history order. Never fails.
[[nodiscard]] HistoryTransferMergeResult merge(std::vector<ClipItem> existing,
                                               std::vector<ClipItem> imported);
// The same, read at each imported clip: nothing once `stop` is true (for a caller that no longer
// waits for the result).
[[nodiscard]] std::optional<HistoryTransferMergeResult>
merge(std::vector<ClipItem> existing, std::vector<ClipItem> imported, const std::atomic<bool>& stop);

// The combination of an existing clip with an imported clip of the same content: the existing
// clip's identity, kind and hash; the earlier creation and later use; a favourite when either is;
// the existing title, preview, source and metadata unless missing there; the richer
// representations, thumbnail, recognition and text format; the newer credential verdict.
[[nodiscard]] ClipItem combine(const ClipItem& existing, const ClipItem& imported);

} // namespace HistoryTransferMerger
} // namespace tambrel
