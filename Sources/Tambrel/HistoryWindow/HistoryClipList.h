#pragma once

#include "History/ClipItem.h"
#include "HistoryWindow/HistorySnapshot.h"

#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tambrel {

// A list of clips chosen from one snapshot of the history, so that a search result over a large
// history costs one pointer per clip instead of a copy. A plain value; copies share the snapshot,
// which never changes and keeps the clips alive.
class HistoryClipList
{
public:
    using Clip = HistorySnapshot::Clip;
    using Snapshot = std::shared_ptr<const HistorySnapshot>;

    HistoryClipList() = default;
    // `clips` are clips of `snapshot`.
    HistoryClipList(Snapshot snapshot, std::vector<const ClipItem*> clips)
        : m_snapshot(std::move(snapshot)), m_clips(std::move(clips))
    {
    }

    [[nodiscard]] size_t size() const { return m_clips.size(); }
    [[nodiscard]] bool empty() const { return m_clips.empty(); }
    [[nodiscard]] const ClipItem& operator[](size_t index) const { return *m_clips[index]; }
    [[nodiscard]] const ClipItem& front() const { return (*this)[0]; }
    // The index of the first clip with this id.
    [[nodiscard]] std::optional<size_t> indexOf(const QUuid& id) const;
    [[nodiscard]] std::vector<ClipItem> toVector() const;

    [[nodiscard]] const Snapshot& snapshot() const { return m_snapshot; }
    [[nodiscard]] const std::vector<const ClipItem*>& clips() const { return m_clips; }

private:
    Snapshot m_snapshot;
    std::vector<const ClipItem*> m_clips;
};

} // namespace tambrel
