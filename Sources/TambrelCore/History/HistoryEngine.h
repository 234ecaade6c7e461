#pragma once

#include "Foundation/Date.h"
#include "History/ClipItem.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimeZone>
#include <QUuid>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tambrel {

// The in-memory clip history, always in history order (favourites first, then the most recently
// used first; ties keep their order): de-duplication by content hash, a limit that never removes
// favourites, retention by calendar days, use and favourite marks, deletion, and the write-back
// of image-recognition results.
//
// A value type without input or output. Not synchronised: the owner confines an engine to one
// thread (the application's main thread) or copies it. This holds for const members too, since
// filtered() fills a per-clip cache of folded search text; search a copy to search elsewhere.
class HistoryEngine
{
    // One clip of the list. The clips themselves stay where they were allocated, so that moving a
    // clip up the list shifts only these small records.
    struct Ref
    {
        std::unique_ptr<ClipItem> item;
        size_t hashKey = 0; // hash of the content hash: duplicates are found without touching clips
        // The clip's folded search text, cached in m_foldedTexts; valid while foldedGeneration is
        // the locale generation it was folded in (0: not folded).
        mutable uint64_t foldedGeneration = 0;
        mutable size_t foldedOffset = 0;
        mutable size_t foldedLength = 0;
    };

public:
    // A read-only, random-access view of the clips in history order. It is invalidated by any
    // change of the engine.
    class Items
    {
    public:
        class const_iterator
        {
        public:
            using iterator_category = std::random_access_iterator_tag;
            using value_type = ClipItem;
            using difference_type = std::ptrdiff_t;
            using pointer = const ClipItem*;
            using reference = const ClipItem&;

            const_iterator() = default;
            reference operator*() const;
            pointer operator->() const { return &**this; }
            reference operator[](difference_type n) const { return *(*this + n); }
            const_iterator& operator++() { ++m_it; return *this; }
            const_iterator operator++(int) { auto old = *this; ++m_it; return old; }
            const_iterator& operator--() { --m_it; return *this; }
            const_iterator operator--(int) { auto old = *this; --m_it; return old; }
            const_iterator& operator+=(difference_type n) { m_it += n; return *this; }
            const_iterator& operator-=(difference_type n) { m_it -= n; return *this; }
            friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
            friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
            friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
            friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.m_it - b.m_it; }
            bool operator==(const const_iterator& other) const { return m_it == other.m_it; }
            auto operator<=>(const const_iterator& other) const { return m_it <=> other.m_it; }

        private:
            friend class Items;
            explicit const_iterator(std::vector<Ref>::const_iterator it) : m_it(it) {}
            std::vector<Ref>::const_iterator m_it;
        };

        const_iterator begin() const { return const_iterator(m_refs->begin()); }
        const_iterator end() const { return const_iterator(m_refs->end()); }
        size_t size() const { return m_refs->size(); }
        bool empty() const { return m_refs->empty(); }
        const ClipItem& operator[](size_t index) const { return begin()[static_cast<std::ptrdiff_t>(index)]; }
        const ClipItem& front() const { return (*this)[0]; }
        const ClipItem& back() const { return (*this)[size() - 1]; }
        // A copy of every clip, in history order.
        std::vector<ClipItem> toVector() const { return {begin(), end()}; }

    private:
        friend class HistoryEngine;
        explicit Items(const std::vector<Ref>* refs) : m_refs(refs) {}
        const std::vector<Ref>* m_refs;
    };

    HistoryEngine();
    // Stores the clips in history order (a stable sort).
    explicit HistoryEngine(std::vector<ClipItem> items);
    HistoryEngine(const HistoryEngine& other);
    HistoryEngine& operator=(const HistoryEngine& other);
    HistoryEngine(HistoryEngine&&) noexcept;
    HistoryEngine& operator=(HistoryEngine&&) noexcept;
    ~HistoryEngine();

    Items items() const { return Items(&m_refs); }

    // Takes in a captured clip. A clip with the same content hash as one in the history is a
    // duplicate: the first such clip is kept with its identity, marks and content, takes the new
    // clip's last-use date and, where the new clip's were made by the current detector versions,
    // its credential classification and text format. Then the history is pruned to `limit`
    // (0 or less: no limit; favourites are never removed).
    // Returns the id of the stored clip (the kept one for a duplicate). That clip may already have
    // been removed again by pruning; a store persisting the change must then not write it back.
    // The ids of the clips pruned go to `pruned` when given.
    [[nodiscard]] QUuid ingest(ClipItem clip, int64_t limit, std::vector<QUuid>* pruned = nullptr);
    // Prunes the history to `limit` as ingest does: 0 or less removes nothing; favourites are never
    // removed; of the others, the most recently used ones stay, as many as the limit leaves room
    // for beside the favourites. The ids of the clips pruned go to `pruned` when given.
    void applyLimit(int64_t limit, std::vector<QUuid>* pruned = nullptr);
    // The position in items() of the first clip with this id.
    [[nodiscard]] std::optional<size_t> position(const QUuid& id) const;

    // Sets the last-use date of the first clip with this id.
    void markUsed(const QUuid& id, Date at);
    // Flips the favourite mark of the first clip with this id.
    void toggleFavorite(const QUuid& id);
    // Removes every clip with this id.
    void deleteClip(const QUuid& id);
    // Removes every clip with one of these ids, in one pass.
    void deleteClips(const QSet<QUuid>& ids);
    // Removes all clips, or all but the favourites.
    void clear(bool keepingFavorites);
    // Removes the non-favourites last used strictly before `olderThan`.
    void removeExpired(Date olderThan);
    // Removes the non-favourites last used before `now` minus `days` calendar days in the time
    // zone (so a day is a calendar day across daylight-saving changes). Nothing for days < 1 or
    // when no such date exists.
    void applyRetention(int64_t days, Date now, const QTimeZone& calendar);

    // Stores a recognition result in the first clip with this id if it is an image clip whose
    // content hash is still `expectedContentHash`. Payloads are normalized; empty payloads are
    // stored as absent, a false failure flag as absent. Returns whether the clip changed.
    [[nodiscard]] bool applyImageRecognition(const QUuid& id, const QString& expectedContentHash,
                                             const std::optional<QString>& text, const QStringList& codePayloads,
                                             int64_t version, bool failed);
    [[nodiscard]] bool applyRecognizedText(const QUuid& id, const QString& expectedContentHash,
                                           const std::optional<QString>& text, int64_t version);

    // The clips whose kind is in `kinds` (every kind when empty) and that match the query
    // (ClipItem::matches), in history order.
    [[nodiscard]] std::vector<ClipItem> filtered(QStringView query, const std::set<ClipKind>& kinds) const;
    // The same selection as positions in items(), without copying the clips.
    [[nodiscard]] std::vector<size_t> matchingPositions(QStringView query, const std::set<ClipKind>& kinds) const;

private:
    // Index of the first clip with this id, or -1.
    std::ptrdiff_t indexOf(const QUuid& id) const;
    // Moves the clip at `index`, whose sort key changed, to where a stable re-sort would put it.
    void reposition(size_t index);
    // Inserts where a stable re-sort of the list with the clip appended would put it.
    void insertLast(Ref ref);
    void pruneTo(int64_t limit, std::vector<QUuid>* pruned);
    template <class Predicate>
    void removeIf(Predicate predicate);
    // Marks a clip's cached search text as stale.
    void forgetSearchText(const Ref& ref) const;
    // The clip's folded search text, folding it first when the cache is stale.
    std::string_view searchText(const Ref& ref, uint64_t generation) const;

    std::vector<Ref> m_refs;
    // The folded search texts of all clips, back to back, so that a search reads memory in order.
    // Texts of removed or changed clips stay as garbage until the next compaction.
    mutable std::string m_foldedTexts;
    mutable size_t m_foldedGarbage = 0;
};

} // namespace tambrel
