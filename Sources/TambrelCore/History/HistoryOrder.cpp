/*
 * Compares clips strictly by favourite mark, then last-use time, so that sorting and the engine's
 * binary searches agree on ties.
 */
#include "History/HistoryOrder.h"

#include <algorithm>

namespace tambrel::HistoryOrder {

bool precedes(const ClipItem& a, const ClipItem& b)
{
    if (a.isFavorite != b.isFavorite) {
        return a.isFavorite;
    }
    return a.lastUsedAt > b.lastUsedAt;
}

void sort(std::vector<ClipItem>& items)
{
    std::stable_sort(items.begin(), items.end(), precedes);
}

} // namespace tambrel::HistoryOrder
