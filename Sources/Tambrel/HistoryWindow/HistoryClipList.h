#pragma once

#include "History/ClipItem.h"

#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tambrel {

// A list of clips chosen from one snapshot of the history, by position, so that a search result
// over a large history costs one index per clip instead of a copy. A plain value; copies share the
// snapshot, which never changes. A snapshot holds each clip by a shared pointer to a clip that
// never changes either, so that the next snapshot after a change shares every clip the change did
// not touch.
class HistoryClipList
{
public:
    using Clip = std::shared_ptr<const ClipItem>;
    using Snapshot = std::shared_ptr<const std::vector<Clip>>;

    HistoryClipList() = default;
    HistoryClipList(Snapshot snapshot, std::vector<uint32_t> positions)
        : m_snapshot(std::move(snapshot)), m_positions(std::move(positions))
    {
    }

    [[nodiscard]] size_t size() const { return m_positions.size(); }
    [[nodiscard]] bool empty() const { return m_positions.empty(); }
    [[nodiscard]] const ClipItem& operator[](size_t index) const { return *(*m_snapshot)[m_positions[index]]; }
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
