/*
 * Stores an ordered list of clips as a row of immutable chunks, so that a changed history can
 * share the chunks it did not touch. appendClips() makes new chunks and append() adds new or
 * shared ones, keeping m_starts and m_size in step for lookup by position. next() derives a new
 * snapshot and leaves this one as it was.
 */
#include "HistoryWindow/HistorySnapshot.h"

#include <algorithm>

namespace tambrel {

HistorySnapshot::HistorySnapshot(const std::vector<Clip>& clips)
{
    for (size_t first = 0; first < clips.size(); first += chunkSize) {
        const auto begin = clips.begin() + std::ptrdiff_t(first);
        appendClips(std::vector<Clip>(begin, begin + std::ptrdiff_t(std::min(chunkSize, clips.size() - first))));
    }
}

void HistorySnapshot::append(std::shared_ptr<const Chunk> chunk)
{
    // The start is the size before this chunk: chunks of 3 and 2 clips give starts 0 and 3.
    m_starts.push_back(m_size);
    m_size += chunk->clips.size();
    m_chunks.push_back(std::move(chunk));
}

void HistorySnapshot::appendClips(std::vector<Clip> clips)
{
    // next() may cut nothing; an empty chunk would repeat a start position.
    if (clips.empty()) {
        return;
    }
    auto chunk = std::make_shared<Chunk>();
    chunk->ids.reserve(clips.size());
    for (const Clip& clip : clips) {
        chunk->ids.push_back(clip->id);
    }
    // next() searches these ids by bisection, which needs them sorted; the clips keep their own
    // order.
    std::sort(chunk->ids.begin(), chunk->ids.end());
    chunk->clips = std::move(clips);
    append(std::move(chunk));
}

const HistorySnapshot::Clip& HistorySnapshot::operator[](size_t position) const
{
    // The chunk before the first later start holds the position: with starts 0 and 3, position 3
    // is clip 0 of the second chunk. The position must be below the size.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), position);
    const auto chunk = size_t(after - m_starts.begin()) - 1;
    return m_chunks[chunk]->clips[position - m_starts[chunk]];
}

// Drops the clips with named ids and inserts the placed ones, whose positions count in the new
// list and must ascend. A replaced clip belongs in both.
std::optional<HistorySnapshot> HistorySnapshot::next(const QSet<QUuid>& named,
                                                     const std::vector<std::pair<size_t, Clip>>& placed,
                                                     size_t size) const
{
    // A few named ids are looked for in each chunk's sorted ids; many are checked clip by clip.
    constexpr qsizetype kFewNamed = 64;
    const bool few = named.size() <= kFewNamed;
    const auto names = [&](const Chunk& chunk) {
        if (!few) {
            return true;
        }
        return std::any_of(named.begin(), named.end(), [&chunk](const QUuid& id) {
            return std::binary_search(chunk.ids.begin(), chunk.ids.end(), id);
        });
    };

    HistorySnapshot result;
    std::vector<Clip> open; // clips of the chunk being made
    auto due = placed.begin();
    const auto cut = [&](size_t count) {
        std::vector<Clip> part(std::make_move_iterator(open.begin()),
                               std::make_move_iterator(open.begin() + std::ptrdiff_t(count)));
        open.erase(open.begin(), open.begin() + std::ptrdiff_t(count));
        result.appendClips(std::move(part));
    };
    const auto add = [&](const Clip& clip) {
        open.push_back(clip);
        // Cutting at double size leaves a full chunk open, so no tiny remainder arises.
        if (open.size() >= 2 * chunkSize) {
            cut(chunkSize);
        }
    };
    const auto placeDue = [&] {
        for (; due != placed.end() && due->first == result.m_size + open.size(); ++due) {
            add(due->second);
        }
    };
    for (const std::shared_ptr<const Chunk>& chunk : m_chunks) {
        placeDue();
        const size_t at = result.m_size + open.size();
        // A clip due exactly at the chunk's end goes in before the next chunk and does not prevent
        // sharing.
        const bool placesInside = due != placed.end() && due->first < at + chunk->clips.size();
        const bool touched = names(*chunk);
        if (!placesInside && !touched && (open.empty() || open.size() >= chunkSize / 2)) {
            // Untouched: shared as it stands.
            cut(open.size());
            result.append(chunk);
            continue;
        }
        // Touched, or a small chunk being made takes this one's clips so chunks do not shrink
        // without end.
        for (const Clip& clip : chunk->clips) {
            if (touched && named.contains(clip->id)) {
                continue;
            }
            placeDue();
            add(clip);
        }
    }
    placeDue();
    cut(open.size());
    // A wrong total or a position never reached means the change does not fit this snapshot.
    if (result.m_size != size || due != placed.end()) {
        return std::nullopt;
    }
    return result;
}

} // namespace tambrel
