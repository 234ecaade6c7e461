#pragma once

#include "History/ClipItem.h"

#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tambrel {

// A list of clips chosen from one published snapshot of the history, by position, so that a search
// result over a large history costs one index per clip instead of a copy. A plain value; copies
// share the snapshot, which never changes.
class HistoryClipList
{
public:
    using Snapshot = std::shared_ptr<const std::vector<ClipItem>>;

    HistoryClipList() = default;
    HistoryClipList(Snapshot snapshot, std::vector<uint32_t> positions)
        : m_snapshot(std::move(snapshot)), m_positions(std::move(positions))
    {
    }

    [[nodiscard]] size_t size() const { return m_positions.size(); }
    [[nodiscard]] bool empty() const { return m_positions.empty(); }
    [[nodiscard]] const ClipItem& operator[](size_t index) const { return (*m_snapshot)[m_positions[index]]; }
    [[nodiscard]] const ClipItem& front() const { return (*this)[0]; }
    // The index of the first clip with this id.
    [[nodiscard]] std::optional<size_t> indexOf(const QUuid& id) const;
    [[nodiscard]] std::vector<ClipItem> toVector() const;

    [[nodiscard]] const Snapshot& snapshot() const { return m_snapshot; }
    [[nodiscard]] const std::vector<uint32_t>& positions() const { return m_positions; }

private:
    Snapshot m_snapshot;
    std::vector<uint32_t> m_positions;
};

} // namespace tambrel
