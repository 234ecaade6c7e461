/*
 * Keeps folded search text for the clips of one history snapshot and answers queries from it.
 * update() has to run first: it brings m_folded, the cache by clip id, in line with the new
 * snapshot and fills m_texts with pointers into that cache, one per clip in snapshot order.
 * search() and firstMatch() then walk snapshot and m_texts with a common index and change neither.
 * Without a snapshot, firstMatch() finds nothing and search() can still return logins.
 */
#include "HistoryWindow/HistorySearchIndex.h"

#include "History/SearchFolding.h"
#include "History/SmartSearch.h"

namespace tambrel {

// update() refolds a known clip only when this value changes, so a field that feeds
// searchableFields() must be hashed here as well, or an edit to it would leave the old text in
// use. An absent text format hashes as -1.
size_t HistorySearchIndex::fingerprint(const ClipItem& clip)
{
    size_t seed = qHash(clip.title);
    seed = qHashMulti(seed, clip.preview, clip.sourceAppName.value_or(QString()),
                      clip.sourceBundleIdentifier.value_or(QString()), int(clip.kind),
                      clip.recognizedText.value_or(QString()), clip.textFormat ? int(*clip.textFormat) : -1);
    if (clip.recognizedCodePayloads) {
        for (const QString& payload : *clip.recognizedCodePayloads) {
            seed = qHashMulti(seed, payload);
        }
    }
    return seed;
}

void HistorySearchIndex::update(const HistoryClipList::Snapshot& snapshot)
{
    const uint64_t generation = SearchFolding::localeGeneration();
    if (snapshot == m_snapshot && generation == m_generation) {
        return;
    }
    // Text folded under another locale generation cannot be compared with new queries. Dropping
    // the snapshot too makes the walk below start from nothing and fold each clip again.
    if (generation != m_generation) {
        m_folded.clear();
        m_snapshot.reset();
        m_texts.clear();
        m_generation = generation;
    }
    if (!snapshot) {
        m_snapshot.reset();
        m_texts.clear();
        m_folded.clear();
        return;
    }
    // The next snapshot shares, in the same order, every clip a change did not touch: walking both
    // side by side finds those by pointer and keeps their texts without a lookup, so a capture
    // beside a large history looks up only the clips that came in, moved or changed.
    const HistoryClipList::Snapshot previous = std::exchange(m_snapshot, snapshot);
    const std::vector<const std::string*> previousTexts = std::exchange(m_texts, {});
    static const HistorySnapshot none;
    const HistorySnapshot& before = previous ? *previous : none;
    const HistorySnapshot& after = *snapshot;
    m_texts.reserve(after.size());
    // Counting starts at 1, so the 0 in a new entry never equals a running update.
    const uint64_t update = ++m_updates;
    std::vector<const ClipItem*> passed; // clips of the last snapshot the walk went past
    size_t i = 0;
    auto last = before.begin();
    const auto advance = [&] {
        ++last;
        ++i;
    };
    for (const HistoryClipList::Clip& clip : after) {
        // The same pointer means the same clip, so its text pointer is taken over by position; i
        // and last must therefore move together. From A B C to N A B C, only N needs a lookup.
        if (last != before.end() && *last == clip) {
            m_texts.push_back(previousTexts[i]);
            advance();
            continue;
        }
        auto [found, inserted] = m_folded.try_emplace(clip->id);
        Folded& folded = found->second;
        folded.seen = update;
        // From A B C to A C, the walk stands at B when C comes: B is noted as passed and C is
        // stepped over. If the clip itself was passed earlier, as A is when C moves to the front,
        // the walk is left at its end.
        if (folded.clip == clip) {
            // A clip the last snapshot holds further on: the ones before it there left or moved.
            while (last != before.end() && *last != clip) {
                passed.push_back(last->get());
                advance();
            }
            if (last != before.end()) {
                advance();
            }
        } else {
            const size_t print = fingerprint(*clip);
            // A new object under a known id keeps its text when the fingerprint is equal, which
            // saves the folding.
            if (inserted || folded.fingerprint != print) {
                folded.text = SearchFolding::foldToUtf8(clip->searchableFields().join(u'\n'));
                folded.fingerprint = print;
            }
            folded.clip = clip;
        }
        m_texts.push_back(&folded.text);
    }
    for (; last != before.end(); advance()) {
        passed.push_back(last->get());
    }
    // A passed clip is gone unless the walk met it, or a clip with its id, further on.
    for (const ClipItem* clip : passed) {
        const auto found = m_folded.find(clip->id);
        // A moved or replaced clip was marked in this update and stays. Erasing the others leaves
        // no pointer in m_texts dangling, since none of the new clips uses them.
        if (found != m_folded.end() && found->second.seen != update) {
            m_folded.erase(found);
        }
    }
}

std::optional<size_t> HistorySearchIndex::firstMatch(const QString& query, HistoryFilter filter) const
{
    if (!m_snapshot) {
        return std::nullopt;
    }
    const SmartSearch search(query);
    size_t index = 0;
    for (const HistoryClipList::Clip& clip : *m_snapshot) {
        if (HistoryFilters::includes(filter, *clip) &&
            (search.isEmpty() || search.matchesFoldedUtf8(*m_texts[index]))) {
            return index;
        }
        // Counts rejected clips too, because m_texts is aligned with the whole snapshot and not
        // with the matches.
        ++index;
    }
    return std::nullopt;
}

HistorySearchOutcome HistorySearchIndex::search(const QString& query, HistoryFilter filter,
                                                const std::vector<PasswordRecord>& records,
                                                const std::vector<PasswordSuggestion>& suggestions) const
{
    HistorySearchOutcome outcome;
    outcome.query = query;
    outcome.filter = filter;

    std::vector<const ClipItem*> clips;
    if (m_snapshot) {
        const SmartSearch search(query);
        const bool everything = search.isEmpty();
        size_t index = 0;
        for (const HistoryClipList::Clip& clip : *m_snapshot) {
            if (HistoryFilters::includes(filter, *clip) &&
                (everything || search.matchesFoldedUtf8(*m_texts[index]))) {
                clips.push_back(clip.get());
            }
            ++index;
        }
    }
    // The matches are raw pointers, so they are handed over with the snapshot they point into.
    outcome.clips = HistoryClipList(m_snapshot, std::move(clips));
    outcome.passwords =
        PasswordSearchResults(records, suggestions, filter == HistoryFilter::all ? query : QString(), true);

    // With no logins to merge, row n is simply clip n, and the copying and merging below is
    // spared.
    if (outcome.passwords.count() == 0) {
        outcome.entries.resize(outcome.clips.size());
        for (size_t index = 0; index < outcome.clips.size(); ++index) {
            outcome.entries[index].clipIndex = uint32_t(index);
        }
        return outcome;
    }
    // Merged entries carry a clip but not its position, so the position is looked up by id.
    QHash<QUuid, uint32_t> clipIndexes;
    clipIndexes.reserve(qsizetype(outcome.clips.size()));
    for (size_t index = 0; index < outcome.clips.size(); ++index) {
        clipIndexes.insert(outcome.clips[index].id, uint32_t(index));
    }
    for (HistorySearchEntry& entry :
         HistorySearchEntry::merged(outcome.clips.toVector(), outcome.passwords)) {
        HistoryListEntry row;
        if (const ClipItem* clip = entry.clip()) {
            row.clipIndex = clipIndexes.value(clip->id);
        } else {
            // The size before the push is the index the entry is about to get.
            row.passwordIndex = uint32_t(outcome.passwordEntries.size());
            outcome.passwordEntries.push_back(std::move(entry));
        }
        outcome.entries.push_back(std::move(row));
    }
    return outcome;
}

} // namespace tambrel
