#pragma once

#include "History/ClipItem.h"

#include <vector>

namespace tambrel::HistoryOrder {

// History order: favourites first, then the most recently used first. Ties keep their order.
bool precedes(const ClipItem& a, const ClipItem& b);

// Stable sort into history order.
void sort(std::vector<ClipItem>& items);

} // namespace tambrel::HistoryOrder
