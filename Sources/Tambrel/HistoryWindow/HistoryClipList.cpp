/*
 * Walks the clip pointers in list order, either to find the first clip with a given id or to copy
 * the clips out, so both calls take linear time.
 */
#include "HistoryWindow/HistoryClipList.h"

namespace tambrel {

std::optional<size_t> HistoryClipList::indexOf(const QUuid& id) const
{
    for (size_t index = 0; index < m_clips.size(); ++index) {
        if ((*this)[index].id == id) {
            return index;
        }
    }
    return std::nullopt;
}

std::vector<ClipItem> HistoryClipList::toVector() const
{
    std::vector<ClipItem> clips;
    clips.reserve(m_clips.size());
    for (size_t index = 0; index < m_clips.size(); ++index) {
        clips.push_back((*this)[index]);
    }
    return clips;
}

} // namespace tambrel
