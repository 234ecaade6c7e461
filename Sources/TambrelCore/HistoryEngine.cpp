/*
 * Keeps the clip history as a list of heap-allocated slots in HistoryOrder, favourites first, and
 * answers searches over it. Each change to a clip's favourite flag or last use must be followed by
 * putting it back in its sorted place, because the insertions and the pruning use binary searches
 * that rely on the order. Ingesting merges a clip into an existing one with the same content hash,
 * or adds it, and then prunes. Each slot caches its folded search text; code that changes searched
 * fields has to drop that cache. Unknown ids are ignored or reported as false.
 */
#include "HistoryEngine.h"

#include "CredentialDetector.h"
#include "HistoryOrder.h"
#include "ImageTextRecognitionPolicy.h"
#include "SearchFolding.h"
#include "SmartSearch.h"
#include "TextFormatDetector.h"
#include "UnicodeText.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

namespace tambrel {

// One clip and its cached folded search text (empty generation: not folded yet).
struct HistoryEngine::Slot
{
    ClipItem item;
    mutable std::string foldedSearchText;
    // Zero marks the cache as stale, which works as long as localeGeneration() never returns 0.
    // Const searches write these mutable fields, so calls on one engine must not overlap between
    // threads.
    mutable uint64_t foldedGeneration = 0;

    void forgetSearchText() { foldedGeneration = 0; }
    std::string_view searchText() const
    {
        // A changed generation means the folding rules may differ, so the text is folded again on
        // its next use.
        const uint64_t generation = SearchFolding::localeGeneration();
        if (foldedGeneration != generation) {
            foldedSearchText = SearchFolding::foldToUtf8(item.searchableFields().join(u'\n'));
            foldedGeneration = generation;
        }
        return foldedSearchText;
    }
};

namespace {

// A cheap filter for the duplicate search: different keys prove different hashes, while equal keys
// still need the full comparison.
size_t hashKeyOf(const QString& contentHash)
{
    return qHash(contentHash);
}

// An absent text and an empty one count as different. Two present texts match under canonical
// equivalence, so a precomposed "é" equals "e" with a combining accent.
bool sameOptionalText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || UnicodeText::canonicallyEqual(*a, *b);
}

bool sameTexts(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!UnicodeText::canonicallyEqual(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Beyond this many days no calendar date exists in practice; the cut-off is then the distant past.
constexpr int64_t maximumRetentionDays = 100'000'000;

} // namespace

const ClipItem& HistoryEngine::Items::const_iterator::operator*() const
{
    return m_it->slot->item;
}

// Slot is complete only in this file, and destroying a unique_ptr to it needs the complete type,
// so these members are defaulted here.
HistoryEngine::HistoryEngine() = default;
HistoryEngine::~HistoryEngine() = default;
HistoryEngine::HistoryEngine(HistoryEngine&&) noexcept = default;
HistoryEngine& HistoryEngine::operator=(HistoryEngine&&) noexcept = default;

// Sorts the clips once and takes ownership of them. Duplicates are not merged and no limit is
// applied; both happen only in ingest().
HistoryEngine::HistoryEngine(std::vector<ClipItem> items)
{
    HistoryOrder::sort(items);
    m_refs.reserve(items.size());
    for (ClipItem& item : items) {
        // The key must be taken before the item is moved into its slot.
        const size_t key = hashKeyOf(item.contentHash);
        m_refs.push_back({key, std::make_unique<Slot>(Slot{std::move(item), {}, 0})});
    }
}

// Slots have a single owner, so a copy clones each one, cached search text included. The order
// carries over and needs no sorting.
HistoryEngine::HistoryEngine(const HistoryEngine& other)
{
    m_refs.reserve(other.m_refs.size());
    for (const Ref& ref : other.m_refs) {
        m_refs.push_back({ref.hashKey, std::make_unique<Slot>(*ref.slot)});
    }
}

HistoryEngine& HistoryEngine::operator=(const HistoryEngine& other)
{
    // Copying first and then moving leaves this engine unchanged if the copy throws.
    if (this != &other) {
        HistoryEngine copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::ptrdiff_t HistoryEngine::indexOf(const QUuid& id) const
{
    for (size_t i = 0; i < m_refs.size(); ++i) {
        if (m_refs[i].slot->item.id == id) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

void HistoryEngine::insertLast(Ref ref)
{
    // The list is in history order, so a stable sort of it with the clip appended puts the clip
    // after everything that it does not precede.
    const auto position = std::upper_bound(
        m_refs.begin(), m_refs.end(), ref,
        [](const Ref& a, const Ref& b) { return HistoryOrder::precedes(a.slot->item, b.slot->item); });
    m_refs.insert(position, std::move(ref));
}

// Restores the order after the sort fields of the one clip at index have changed. That clip is
// taken out first because the binary searches need a sorted list.
void HistoryEngine::reposition(size_t index)
{
    Ref ref = std::move(m_refs[index]);
    m_refs.erase(m_refs.begin() + static_cast<std::ptrdiff_t>(index));
    auto less = [](const Ref& a, const Ref& b) { return HistoryOrder::precedes(a.slot->item, b.slot->item); };
    const auto low = std::lower_bound(m_refs.begin(), m_refs.end(), ref, less);
    const auto high = std::upper_bound(low, m_refs.end(), ref, less);
    // Among clips with an equal key a stable sort keeps the earlier order: the clip goes back
    // between the ones that stood before it and those that stood after it.
    const auto original = m_refs.begin() + static_cast<std::ptrdiff_t>(index);
    // The bounds refer to the list without the clip. With both at 1, a clip from index 3 moves to
    // 1; with bounds 2 and 5 it stays at 3.
    const auto position = std::clamp(original, low, high);
    m_refs.insert(position, std::move(ref));
}

// Trims the tail to limit clips, favourites counted but never removed; zero or less means no
// limit. With limit 5, three favourites leave room for two others, while seven favourites all stay
// and every other clip goes.
void HistoryEngine::pruneTo(int64_t limit)
{
    if (limit <= 0) {
        return;
    }
    // Favourites form the head of the list; the others that stay are the next ones in order.
    const auto firstOther = std::partition_point(m_refs.begin(), m_refs.end(),
                                                 [](const Ref& ref) { return ref.slot->item.isFavorite; });
    const auto favorites = static_cast<uint64_t>(firstOther - m_refs.begin());
    const uint64_t keep = std::max<uint64_t>(favorites, static_cast<uint64_t>(limit));
    if (keep < m_refs.size()) {
        m_refs.resize(keep);
    }
}

template <class Predicate>
void HistoryEngine::removeIf(Predicate predicate)
{
    m_refs.erase(std::remove_if(m_refs.begin(), m_refs.end(),
                                [&](const Ref& ref) { return predicate(ref.slot->item); }),
                 m_refs.end());
}

// Returns the id under which the content is stored: for a duplicate, that of the older clip, which
// also keeps its favourite flag. The id may already be gone from the list: with limit 5 and five
// favourites, a new ordinary clip is pruned at once.
QUuid HistoryEngine::ingest(ClipItem clip, int64_t limit)
{
    const size_t key = hashKeyOf(clip.contentHash);
    std::ptrdiff_t duplicate = -1;
    for (size_t i = 0; i < m_refs.size(); ++i) {
        if (m_refs[i].hashKey == key && m_refs[i].slot->item.contentHash == clip.contentHash) {
            duplicate = static_cast<std::ptrdiff_t>(i);
            break;
        }
    }

    Ref ref;
    if (duplicate >= 0) {
        // Taken out before its date changes, so the rest stays sorted for insertLast().
        ref = std::move(m_refs[static_cast<size_t>(duplicate)]);
        m_refs.erase(m_refs.begin() + duplicate);
        ClipItem& kept = ref.slot->item;
        kept.lastUsedAt = clip.lastUsedAt;
        // Only a result of the current detector version replaces the stored one; a missing or
        // outdated result leaves it alone.
        if (clip.credentialClassification &&
            clip.credentialClassification->detectorVersion == CredentialDetector::currentVersion) {
            kept.credentialClassification = clip.credentialClassification;
        }
        if (clip.textFormatVersion && *clip.textFormatVersion == TextFormatDetector::currentVersion) {
            kept.textFormat = clip.textFormat;
            kept.textFormatVersion = TextFormatDetector::currentVersion;
            ref.slot->forgetSearchText(); // the format label is searched
        }
    } else {
        ref = Ref{key, std::make_unique<Slot>(Slot{std::move(clip), {}, 0})};
    }
    // Read now, since the ref is moved away next and pruning may destroy the slot.
    const QUuid id = ref.slot->item.id;
    insertLast(std::move(ref));
    pruneTo(limit);
    return id;
}

void HistoryEngine::markUsed(const QUuid& id, Date at)
{
    const std::ptrdiff_t index = indexOf(id);
    if (index < 0) {
        return;
    }
    m_refs[static_cast<size_t>(index)].slot->item.lastUsedAt = at;
    reposition(static_cast<size_t>(index));
}

// Does not prune, so a clip that loses its favourite flag stays until a later ingest() or removal
// drops it.
void HistoryEngine::toggleFavorite(const QUuid& id)
{
    const std::ptrdiff_t index = indexOf(id);
    if (index < 0) {
        return;
    }
    ClipItem& item = m_refs[static_cast<size_t>(index)].slot->item;
    item.isFavorite = !item.isFavorite;
    reposition(static_cast<size_t>(index));
}

void HistoryEngine::deleteClip(const QUuid& id)
{
    removeIf([&](const ClipItem& item) { return item.id == id; });
}

void HistoryEngine::clear(bool keepingFavorites)
{
    if (!keepingFavorites) {
        m_refs.clear();
        return;
    }
    removeIf([](const ClipItem& item) { return !item.isFavorite; });
}

// A clip used exactly at the cut-off stays, as do favourites of any age.
void HistoryEngine::removeExpired(Date olderThan)
{
    removeIf([&](const ClipItem& item) { return !item.isFavorite && item.lastUsedAt < olderThan; });
}

// Counts calendar days in the given zone, not blocks of 24 hours: if the clocks went forward since
// yesterday noon, one day back from noon today is 23 hours. A day count below 1 removes nothing.
void HistoryEngine::applyRetention(int64_t days, Date now, const QTimeZone& calendar)
{
    if (days < 1 || days > maximumRetentionDays || !calendar.isValid() || !std::isfinite(now)) {
        return;
    }
    const qint64 nowMilliseconds = std::llround(unixSecondsFromDate(now) * 1000.0);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(nowMilliseconds, calendar);
    const QDateTime cutOff = local.addDays(-days);
    if (!local.isValid() || !cutOff.isValid()) {
        return; // no such date: the distant past, which removes nothing
    }
    // The calendar step is a whole number of milliseconds; applying it to `now` keeps its fraction.
    removeExpired(now + static_cast<double>(cutOff.toMSecsSinceEpoch() - nowMilliseconds) / 1000.0);
}

// Stores a recognition result only if the clip is still an image with the content the result was
// made from. True means stored data changed; false covers both a refused result and an identical
// one.
bool HistoryEngine::applyImageRecognition(const QUuid& id, const QString& expectedContentHash,
                                          const std::optional<QString>& text, const QStringList& codePayloads,
                                          int64_t version, bool failed)
{
    const std::ptrdiff_t index = indexOf(id);
    if (index < 0) {
        return false;
    }
    Slot& slot = *m_refs[static_cast<size_t>(index)].slot;
    ClipItem& item = slot.item;
    if (item.kind != ClipKind::image || item.contentHash != expectedContentHash) {
        return false;
    }
    // Normalized before comparing, so the check sees the form that would be stored.
    const QStringList payloads = ImageTextRecognitionPolicy::normalizedCodePayloads(codePayloads);
    // Absent payloads equal an empty list and an absent failure flag equals false, matching how
    // both are stored below. A new version alone counts as a change.
    const bool unchanged = sameOptionalText(item.recognizedText, text) &&
                           sameTexts(item.recognizedCodePayloads.value_or(QStringList()), payloads) &&
                           item.textRecognitionVersion == version &&
                           item.textRecognitionFailed.value_or(false) == failed;
    if (unchanged) {
        return false;
    }
    item.recognizedText = text;
    item.recognizedCodePayloads = payloads.isEmpty() ? std::nullopt : std::optional<QStringList>(payloads);
    item.textRecognitionVersion = version;
    item.textRecognitionFailed = failed ? std::optional<bool>(true) : std::nullopt;
    slot.forgetSearchText();
    return true;
}

// Passes no payloads and no failure, so a successful call also clears stored codes and an earlier
// failure mark.
bool HistoryEngine::applyRecognizedText(const QUuid& id, const QString& expectedContentHash,
                                        const std::optional<QString>& text, int64_t version)
{
    return applyImageRecognition(id, expectedContentHash, text, {}, version, false);
}

// Returns copies in history order. An empty kind set admits every kind, and an empty query matches
// every clip.
std::vector<ClipItem> HistoryEngine::filtered(QStringView query, const std::set<ClipKind>& kinds) const
{
    const SmartSearch search(query);
    std::vector<ClipItem> result;
    for (const Ref& ref : m_refs) {
        const Slot& slot = *ref.slot;
        if (!kinds.empty() && !kinds.contains(slot.item.kind)) {
            continue;
        }
        // An empty query short-circuits, so no text is folded until a real search needs it.
        if (search.isEmpty() || search.matchesFoldedUtf8(slot.searchText())) {
            result.push_back(slot.item);
        }
    }
    return result;
}

} // namespace tambrel
