#pragma once

#include "History/ClipItem.h"

#include <QSet>
#include <QUuid>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tambrel {

// The clips of the history at one moment, in history order, each held by a shared pointer to a
// clip that never changes. The clips are kept in chunks of a few hundred that snapshots share: the
// next snapshot after a change copies only the chunks the change touched, so that following a
// capture beside a large history, and letting go of the last snapshot, costs a few chunks instead
// of a pass over every clip.
//
// A plain value that never changes once made; copies share the chunks. Safe to read from any
// thread.
class HistorySnapshot
{
    struct Chunk;

public:
    using Clip = std::shared_ptr<const ClipItem>;
    // Chunks hold up to twice this many clips; a chunk is cut when it grows past that.
    static constexpr size_t chunkSize = 512;

    HistorySnapshot() = default;
    explicit HistorySnapshot(const std::vector<Clip>& clips);

    // The snapshot after a change: the clips of this one except those whose ids are named, in
    // their order, with `placed` (new positions, ascending, and clips) put in at their positions.
    // None when the result would not hold `size` clips with every placed clip at its position (the
    // change did not describe the history).
    [[nodiscard]] std::optional<HistorySnapshot> next(const QSet<QUuid>& named,
                                                      const std::vector<std::pair<size_t, Clip>>& placed,
                                                      size_t size) const;

    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] const Clip& operator[](size_t position) const;

    class const_iterator
    {
    public:
        const Clip& operator*() const { return (*m_chunks)[m_chunk]->clips[m_offset]; }
        const Clip* operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (++m_offset == (*m_chunks)[m_chunk]->clips.size()) {
                ++m_chunk;
                m_offset = 0;
            }
            return *this;
        }
        bool operator==(const const_iterator& other) const
        {
            return m_chunk == other.m_chunk && m_offset == other.m_offset;
        }

    private:
        friend class HistorySnapshot;
        const_iterator(const std::vector<std::shared_ptr<const Chunk>>* chunks, size_t chunk)
            : m_chunks(chunks), m_chunk(chunk)
        {
        }
        const std::vector<std::shared_ptr<const Chunk>>* m_chunks;
        size_t m_chunk = 0;
        size_t m_offset = 0;
    };
    [[nodiscard]] const_iterator begin() const { return const_iterator(&m_chunks, 0); }
    [[nodiscard]] const_iterator end() const { return const_iterator(&m_chunks, m_chunks.size()); }

    // How many chunks hold the clips (for tests).
    [[nodiscard]] size_t chunkCount() const { return m_chunks.size(); }

private:
    struct Chunk
    {
        std::vector<Clip> clips;
        std::vector<QUuid> ids; // of the clips, sorted, to tell whether a change touches the chunk
    };
    void append(std::shared_ptr<const Chunk> chunk);
    void appendClips(std::vector<Clip> clips);

    std::vector<std::shared_ptr<const Chunk>> m_chunks;
    std::vector<size_t> m_starts; // the position of each chunk's first clip
    size_t m_size = 0;
};

} // namespace tambrel
