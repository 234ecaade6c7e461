#include "History/HistoryEngine.h"

#include "Foundation/RecordCoding.h"
#include "Foundation/UnicodeText.h"
#include "History/CredentialDetector.h"
#include "History/HistoryOrder.h"
#include "History/ImageTextRecognitionPolicy.h"
#include "History/SearchFolding.h"
#include "History/SmartSearch.h"
#include "History/TextFormatDetector.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tambrel {

namespace {

size_t hashKeyOf(const QString& contentHash)
{
    return qHash(contentHash);
}

// Beyond this many days no calendar date exists in practice; the cut-off is then the distant past.
constexpr int64_t maximumRetentionDays = 100'000'000;

// The instant that a wall-clock time skipped by a transition (clocks put forward) counts as: the
// time read with the offset in force before the transition, which lands as far past the change
// as the time was past the start of the gap, but never later than the end of its own day, so a
// day that was skipped whole ends where the next day begins. (QDateTime::addDays moves such a
// time back before the change instead.) Works for gaps of any length; nothing when no
// transition explains the gap.
std::optional<qint64> skippedWallTime(QDate day, QTime time, const QTimeZone& zone)
{
    const qint64 wallClock = QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch();
    // Offsets stay within a day of UTC, so the transition lies within two days of the wall time.
    constexpr qint64 window = 2 * 86'400'000;
    const QTimeZone::OffsetDataList transitions =
        zone.transitions(QDateTime::fromMSecsSinceEpoch(wallClock - window, Qt::UTC),
                         QDateTime::fromMSecsSinceEpoch(wallClock + window, Qt::UTC));
    for (const QTimeZone::OffsetData& transition : transitions) {
        const qint64 at = transition.atUtc.toMSecsSinceEpoch();
        const QDateTime justBefore = QDateTime::fromMSecsSinceEpoch(at - 1, Qt::UTC);
        const qint64 offsetBefore = qint64(zone.offsetFromUtc(justBefore)) * 1000;
        const qint64 offsetAfter = qint64(transition.offsetFromUtc) * 1000;
        const qint64 gapStart = at + offsetBefore; // wall-clock readings, as if in UTC
        const qint64 gapEnd = at + offsetAfter;
        if (wallClock < gapStart || wallClock >= gapEnd) {
            continue;
        }
        const qint64 resolved = wallClock - offsetBefore;
        const QDate firstDayAfterGap = QDateTime::fromMSecsSinceEpoch(gapEnd, Qt::UTC).date();
        // When the gap runs past midnight, the next day begins at the transition itself.
        return firstDayAfterGap > day ? std::min(resolved, at) : resolved;
    }
    return std::nullopt;
}

} // namespace

const ClipItem& HistoryEngine::Items::const_iterator::operator*() const
{
    return *m_it->item;
}

HistoryEngine::HistoryEngine() = default;
HistoryEngine::~HistoryEngine() = default;
HistoryEngine::HistoryEngine(HistoryEngine&&) noexcept = default;
HistoryEngine& HistoryEngine::operator=(HistoryEngine&&) noexcept = default;

HistoryEngine::HistoryEngine(std::vector<ClipItem> items)
{
    HistoryOrder::sort(items);
    // Room for the captures that follow a load: growing the list of a large history moves every
    // clip's entry to new memory on the main thread, in the middle of a capture.
    m_refs.reserve(items.size() + items.size() / 8 + 64);
    for (ClipItem& item : items) {
        const size_t key = hashKeyOf(item.contentHash);
        m_refs.push_back(Ref{std::make_unique<ClipItem>(std::move(item)), key});
    }
}

HistoryEngine::HistoryEngine(const HistoryEngine& other)
    : m_foldedTexts(other.m_foldedTexts), m_foldedGarbage(other.m_foldedGarbage)
{
    m_refs.reserve(other.m_refs.size());
    for (const Ref& ref : other.m_refs) {
        m_refs.push_back(Ref{std::make_unique<ClipItem>(*ref.item), ref.hashKey, ref.foldedGeneration,
                             ref.foldedOffset, ref.foldedLength});
    }
}

HistoryEngine& HistoryEngine::operator=(const HistoryEngine& other)
{
    if (this != &other) {
        HistoryEngine copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::ptrdiff_t HistoryEngine::indexOf(const QUuid& id) const
{
    for (size_t i = 0; i < m_refs.size(); ++i) {
        if (m_refs[i].item->id == id) {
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
        [](const Ref& a, const Ref& b) { return HistoryOrder::precedes(*a.item, *b.item); });
    m_refs.insert(position, std::move(ref));
}

void HistoryEngine::reposition(size_t index)
{
    Ref ref = std::move(m_refs[index]);
    m_refs.erase(m_refs.begin() + static_cast<std::ptrdiff_t>(index));
    auto less = [](const Ref& a, const Ref& b) { return HistoryOrder::precedes(*a.item, *b.item); };
    const auto low = std::lower_bound(m_refs.begin(), m_refs.end(), ref, less);
    const auto high = std::upper_bound(low, m_refs.end(), ref, less);
    // Among clips with an equal key a stable sort keeps the earlier order: the clip goes back
    // between the ones that stood before it and those that stood after it.
    const auto original = m_refs.begin() + static_cast<std::ptrdiff_t>(index);
    const auto position = std::clamp(original, low, high);
    m_refs.insert(position, std::move(ref));
}

void HistoryEngine::pruneTo(int64_t limit, std::vector<QUuid>* pruned)
{
    if (limit <= 0) {
        return;
    }
    // Favourites form the head of the list; the others that stay are the next ones in order.
    const auto firstOther = std::partition_point(m_refs.begin(), m_refs.end(),
                                                 [](const Ref& ref) { return ref.item->isFavorite; });
    const auto favorites = static_cast<uint64_t>(firstOther - m_refs.begin());
    const uint64_t keep = std::max<uint64_t>(favorites, static_cast<uint64_t>(limit));
    if (keep < m_refs.size()) {
        for (size_t i = keep; i < m_refs.size(); ++i) {
            forgetSearchText(m_refs[i]);
            if (pruned) {
                pruned->push_back(m_refs[i].item->id);
            }
        }
        m_refs.resize(keep);
    }
}

template <class Predicate>
void HistoryEngine::removeIf(Predicate predicate)
{
    const auto removed = std::remove_if(m_refs.begin(), m_refs.end(), [&](const Ref& ref) {
        if (!predicate(*ref.item)) {
            return false;
        }
        forgetSearchText(ref);
        return true;
    });
    m_refs.erase(removed, m_refs.end());
}

void HistoryEngine::forgetSearchText(const Ref& ref) const
{
    if (ref.foldedGeneration != 0) {
        m_foldedGarbage += ref.foldedLength;
        ref.foldedGeneration = 0;
    }
}

std::string_view HistoryEngine::searchText(const Ref& ref, uint64_t generation) const
{
    if (ref.foldedGeneration != generation) {
        forgetSearchText(ref);
        const std::string folded = SearchFolding::foldToUtf8(ref.item->searchableFields().join(u'\n'));
        ref.foldedOffset = m_foldedTexts.size();
        ref.foldedLength = folded.size();
        ref.foldedGeneration = generation;
        m_foldedTexts += folded;
    }
    return std::string_view(m_foldedTexts).substr(ref.foldedOffset, ref.foldedLength);
}

std::optional<size_t> HistoryEngine::position(const QUuid& id) const
{
    const std::ptrdiff_t index = indexOf(id);
    return index < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(index));
}

void HistoryEngine::applyLimit(int64_t limit, std::vector<QUuid>* pruned)
{
    pruneTo(limit, pruned);
}

QUuid HistoryEngine::ingest(ClipItem clip, int64_t limit, std::vector<QUuid>* pruned)
{
    const size_t key = hashKeyOf(clip.contentHash);
    std::ptrdiff_t duplicate = -1;
    for (size_t i = 0; i < m_refs.size(); ++i) {
        if (m_refs[i].hashKey == key && m_refs[i].item->contentHash == clip.contentHash) {
            duplicate = static_cast<std::ptrdiff_t>(i);
            break;
        }
    }

    Ref ref;
    if (duplicate >= 0) {
        ref = std::move(m_refs[static_cast<size_t>(duplicate)]);
        m_refs.erase(m_refs.begin() + duplicate);
        ClipItem& kept = *ref.item;
        kept.lastUsedAt = clip.lastUsedAt;
        if (clip.credentialClassification &&
            clip.credentialClassification->detectorVersion == CredentialDetector::currentVersion) {
            kept.credentialClassification = clip.credentialClassification;
        }
        if (clip.textFormatVersion && *clip.textFormatVersion == TextFormatDetector::currentVersion) {
            kept.textFormat = clip.textFormat;
            kept.textFormatVersion = TextFormatDetector::currentVersion;
            forgetSearchText(ref); // the format label is searched
        }
    } else {
        ref = Ref{std::make_unique<ClipItem>(std::move(clip)), key};
    }
    const QUuid id = ref.item->id;
    insertLast(std::move(ref));
    pruneTo(limit, pruned);
    return id;
}

void HistoryEngine::markUsed(const QUuid& id, Date at)
{
    const std::ptrdiff_t index = indexOf(id);
    if (index < 0) {
        return;
    }
    m_refs[static_cast<size_t>(index)].item->lastUsedAt = at;
    reposition(static_cast<size_t>(index));
}

void HistoryEngine::toggleFavorite(const QUuid& id)
{
    const std::ptrdiff_t index = indexOf(id);
    if (index < 0) {
        return;
    }
    ClipItem& item = *m_refs[static_cast<size_t>(index)].item;
    item.isFavorite = !item.isFavorite;
    reposition(static_cast<size_t>(index));
}

void HistoryEngine::deleteClip(const QUuid& id)
{
    removeIf([&](const ClipItem& item) { return item.id == id; });
}

void HistoryEngine::deleteClips(const QSet<QUuid>& ids)
{
    removeIf([&](const ClipItem& item) { return ids.contains(item.id); });
}

void HistoryEngine::clear(bool keepingFavorites)
{
    if (!keepingFavorites) {
        m_refs.clear();
        m_foldedTexts.clear();
        m_foldedGarbage = 0;
        return;
    }
    removeIf([](const ClipItem& item) { return !item.isFavorite; });
}

void HistoryEngine::removeExpired(Date olderThan)
{
    removeIf([&](const ClipItem& item) { return !item.isFavorite && item.lastUsedAt < olderThan; });
}

void HistoryEngine::applyRetention(int64_t days, Date now, const QTimeZone& calendar)
{
    if (days < 1 || days > maximumRetentionDays || !calendar.isValid() || !std::isfinite(now)) {
        return;
    }
    const qint64 nowMilliseconds = std::llround(unixSecondsFromDate(now) * 1000.0);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(nowMilliseconds, calendar);
    if (!local.isValid()) {
        return; // no such date: the distant past, which removes nothing
    }
    // The same wall-clock time `days` calendar days earlier.
    const QDate day = local.date().addDays(-days);
    if (!day.isValid()) {
        return;
    }
    QDateTime cutOff(day, local.time(), calendar);
    if (!cutOff.isValid()) {
        const std::optional<qint64> resolved = skippedWallTime(day, local.time(), calendar);
        if (!resolved) {
            return;
        }
        cutOff = QDateTime::fromMSecsSinceEpoch(*resolved, calendar);
    }
    // The calendar step is a whole number of milliseconds; applying it to `now` keeps its fraction.
    removeExpired(now + static_cast<double>(cutOff.toMSecsSinceEpoch() - nowMilliseconds) / 1000.0);
}

bool HistoryEngine::applyImageRecognition(const QUuid& id, const QString& expectedContentHash,
                                          const std::optional<QString>& text, const QStringList& codePayloads,
                                          int64_t version, bool failed)
{
    const std::ptrdiff_t index = indexOf(id);
    if (index < 0) {
        return false;
    }
    const Ref& ref = m_refs[static_cast<size_t>(index)];
    ClipItem& item = *ref.item;
    if (item.kind != ClipKind::image || item.contentHash != expectedContentHash) {
        return false;
    }
    const QStringList payloads = ImageTextRecognitionPolicy::normalizedCodePayloads(codePayloads);
    const bool unchanged = RecordCoding::sameText(item.recognizedText, text) &&
                           RecordCoding::sameTexts(item.recognizedCodePayloads.value_or(QStringList()), payloads) &&
                           item.textRecognitionVersion == version &&
                           item.textRecognitionFailed.value_or(false) == failed;
    if (unchanged) {
        return false;
    }
    item.recognizedText = text;
    item.recognizedCodePayloads = payloads.isEmpty() ? std::nullopt : std::optional<QStringList>(payloads);
    item.textRecognitionVersion = version;
    item.textRecognitionFailed = failed ? std::optional<bool>(true) : std::nullopt;
    forgetSearchText(ref); // recognized text and payloads are searched
    return true;
}

bool HistoryEngine::applyRecognizedText(const QUuid& id, const QString& expectedContentHash,
                                        const std::optional<QString>& text, int64_t version)
{
    return applyImageRecognition(id, expectedContentHash, text, {}, version, false);
}

std::vector<size_t> HistoryEngine::matchingPositions(QStringView query, const std::set<ClipKind>& kinds) const
{
    const SmartSearch search(query);
    const uint64_t generation = SearchFolding::localeGeneration();
    if (!search.isEmpty() && m_foldedGarbage > m_foldedTexts.size() / 2) {
        // Rewrite the live texts in list order; stale ones are folded again below.
        std::string compacted;
        compacted.reserve(m_foldedTexts.size() - m_foldedGarbage);
        for (const Ref& ref : m_refs) {
            if (ref.foldedGeneration != 0) {
                const size_t offset = compacted.size();
                compacted.append(m_foldedTexts, ref.foldedOffset, ref.foldedLength);
                ref.foldedOffset = offset;
            }
        }
        m_foldedTexts = std::move(compacted);
        m_foldedGarbage = 0;
    }
    std::vector<size_t> result;
    for (size_t i = 0; i < m_refs.size(); ++i) {
        const Ref& ref = m_refs[i];
        if (!kinds.empty() && !kinds.contains(ref.item->kind)) {
            continue;
        }
        if (search.isEmpty() || search.matchesFoldedUtf8(searchText(ref, generation))) {
            result.push_back(i);
        }
    }
    return result;
}

std::vector<ClipItem> HistoryEngine::filtered(QStringView query, const std::set<ClipKind>& kinds) const
{
    const std::vector<size_t> positions = matchingPositions(query, kinds);
    std::vector<ClipItem> result;
    result.reserve(positions.size());
    for (size_t position : positions) {
        result.push_back(*m_refs[position].item);
    }
    return result;
}

} // namespace tambrel
