#pragma once

#include <QSet>
#include <QUuid>

namespace tambrel {

// What one change of the store did to its clips, so that followers update their own lists instead
// of copying the whole history. Clips named in neither set kept their content and their order
// among themselves.
struct HistoryChange
{
    // Clips that left the history.
    QSet<QUuid> removed;
    // Clips that came in, moved or changed; those still in the history stand at their positions in
    // the store's clips.
    QSet<QUuid> upserted;
    // The whole history was replaced (a load, an import, a protection change): followers take it
    // again as a whole.
    bool replaced = false;

    // Folds a later change into this one.
    void add(const HistoryChange& later)
    {
        replaced = replaced || later.replaced;
        for (const QUuid& id : later.removed) {
            upserted.remove(id);
            removed.insert(id);
        }
        for (const QUuid& id : later.upserted) {
            removed.remove(id);
            upserted.insert(id);
        }
    }
};

} // namespace tambrel
