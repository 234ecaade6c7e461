/*
 * Merges imported clips into an existing history. Clips are matched by a hash of their content: a
 * match is folded field by field into the clip already there, and any other clip is appended. An
 * index from hash to list position grows with the list, so an imported clip can also match one
 * imported before it. Sorting comes last because it would make those positions wrong.
 */
#include "Transfer/HistoryTransferMerger.h"

#include "Foundation/UnicodeText.h"
#include "Foundation/UuidText.h"
#include "History/ContentClassifier.h"
#include "History/HistoryOrder.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tambrel {
namespace {

int64_t totalDataBytes(const std::vector<ClipRepresentation>& representations)
{
    int64_t total = 0;
    for (const ClipRepresentation& representation : representations) {
        total += representation.data.size();
    }
    return total;
}

// The side with more bytes of data, then the one with more representations, then the existing one.
const std::vector<ClipRepresentation>& richerRepresentations(const std::vector<ClipRepresentation>& e,
                                                             const std::vector<ClipRepresentation>& i)
{
    // One side is taken whole, the two lists are never mixed. With 4 bytes in one representation
    // against 4 bytes in two, the import's two win; equal on both counts, the existing list stays.
    const int64_t eBytes = totalDataBytes(e);
    const int64_t iBytes = totalDataBytes(i);
    if (eBytes != iBytes) {
        return iBytes > eBytes ? i : e;
    }
    return i.size() > e.size() ? i : e;
}

// Byte size decides between two thumbnails, and a tie keeps the existing one.
std::optional<QByteArray> richerThumbnail(const std::optional<QByteArray>& e,
                                          const std::optional<QByteArray>& i)
{
    if (e && i) {
        return i->size() > e->size() ? i : e;
    }
    return e ? e : i;
}

// An absent version counts lower than any present one.
std::optional<int64_t> higherVersion(const std::optional<int64_t>& e, const std::optional<int64_t>& i)
{
    if (e && i) {
        return std::max(*e, *i);
    }
    return e ? e : i;
}

// The higher detector version wins outright, even when it says no and the older one said yes. At
// equal versions one yes is enough: version 3 with false and version 3 with true give version 3
// with true.
std::optional<CredentialClassification> newerClassification(const std::optional<CredentialClassification>& e,
                                                            const std::optional<CredentialClassification>& i)
{
    if (!e || !i) {
        return e ? e : i;
    }
    if (e->detectorVersion != i->detectorVersion) {
        return i->detectorVersion > e->detectorVersion ? i : e;
    }
    return CredentialClassification{e->detectorVersion, e->isCredential || i->isCredential};
}

void combineRecognition(ClipItem& c, const ClipItem& e, const ClipItem& i)
{
    // An absent version becomes -1, so a clip recognized at version 0 or above counts as newer
    // than one without a version.
    const int64_t eVersion = e.textRecognitionVersion.value_or(-1);
    const int64_t iVersion = i.textRecognitionVersion.value_or(-1);

    // The newer side's text wins even when it is shorter, but a newer side without text does not
    // erase the older one: version 2 with no text against version 1 with "abc" gives "abc".
    if (eVersion > iVersion) {
        c.recognizedText = e.recognizedText ? e.recognizedText : i.recognizedText;
    } else if (iVersion > eVersion) {
        c.recognizedText = i.recognizedText ? i.recognizedText : e.recognizedText;
    } else if (e.recognizedText && i.recognizedText) {
        // At equal versions the text with more characters wins, and a tie keeps the existing one.
        const bool importedLonger =
            UnicodeText::characterCount(*i.recognizedText) > UnicodeText::characterCount(*e.recognizedText);
        c.recognizedText = importedLonger ? i.recognizedText : e.recognizedText;
    } else {
        c.recognizedText = e.recognizedText ? e.recognizedText : i.recognizedText;
    }

    // Versions play no part for the code payloads: both lists are joined, existing first, each
    // payload once, so A, B and B, C give A, B, C. An empty outcome is stored as absent.
    QStringList payloads;
    QSet<QString> seen;
    for (const std::optional<QStringList>* side : {&e.recognizedCodePayloads, &i.recognizedCodePayloads}) {
        if (!*side) {
            continue;
        }
        for (const QString& payload : **side) {
            if (!seen.contains(payload)) {
                seen.insert(payload);
                payloads.push_back(payload);
            }
        }
    }
    c.recognizedCodePayloads =
        payloads.isEmpty() ? std::nullopt : std::optional<QStringList>(std::move(payloads));

    c.textRecognitionVersion = higherVersion(e.textRecognitionVersion, i.textRecognitionVersion);

    // A stored false never results: "not failed" is stored as absent.
    bool failed = false;
    // The newer run's verdict replaces the older one. At equal versions the failure stands only if
    // both sides failed, since one success is enough.
    if (eVersion != iVersion) {
        const ClipItem& newer = iVersion > eVersion ? i : e;
        failed = newer.textRecognitionFailed.value_or(false);
    } else {
        failed = e.textRecognitionFailed.value_or(false) && i.textRecognitionFailed.value_or(false);
    }
    c.textRecognitionFailed = failed ? std::optional<bool>(true) : std::nullopt;
}

void combineTextFormat(ClipItem& c, const ClipItem& e, const ClipItem& i)
{
    const int64_t eVersion = e.textFormatVersion.value_or(-1);
    // The import leads only with a strictly higher version: 0 beats an absent one, while 2 against
    // 2 keeps the existing side. A format missing on the leading side is filled in from the other.
    if (i.textFormatVersion && eVersion < *i.textFormatVersion) {
        c.textFormat = i.textFormat ? i.textFormat : e.textFormat;
        c.textFormatVersion = i.textFormatVersion;
    } else {
        c.textFormat = e.textFormat ? e.textFormat : i.textFormat;
        c.textFormatVersion = e.textFormatVersion ? e.textFormatVersion : i.textFormatVersion;
    }
}

} // namespace

QString HistoryTransferMergeReport::summary() const
{
    // The call is variadic, so the order and type of these arguments must agree with
    // summaryFormat; nothing converts them.
    return QString::asprintf(summaryFormat, static_cast<long>(inserted), static_cast<long>(updated),
                             static_cast<long>(unchanged));
}

namespace HistoryTransferMerger {

// Builds a third clip and changes neither input, which lets merge compare the outcome with the
// clip it started from.
ClipItem combine(const ClipItem& e, const ClipItem& i)
{
    ClipItem c = e; // id, kind and contentHash stay the existing clip's
    c.createdAt = std::min(e.createdAt, i.createdAt);
    c.lastUsedAt = std::max(e.lastUsedAt, i.lastUsedAt);
    c.isFavorite = e.isFavorite || i.isFavorite;
    // Only a title without any character counts as empty; spaces are kept.
    if (e.title.isEmpty() && !i.title.isEmpty()) {
        c.title = i.title;
    }
    if (e.preview.isEmpty() && !i.preview.isEmpty()) {
        c.preview = i.preview;
    }
    c.sourceAppName = e.sourceAppName ? e.sourceAppName : i.sourceAppName;
    c.sourceBundleIdentifier = e.sourceBundleIdentifier ? e.sourceBundleIdentifier : i.sourceBundleIdentifier;
    c.representations = richerRepresentations(e.representations, i.representations);
    // Must follow the choice of representations, whose data it sums. The recorded size never drops
    // below either side's: 10 and 12 with 15 bytes of data give 15.
    c.byteCount = std::max({e.byteCount, i.byteCount, totalDataBytes(c.representations)});
    c.thumbnailData = richerThumbnail(e.thumbnailData, i.thumbnailData);
    c.capturedFileSizeBytes = e.capturedFileSizeBytes ? e.capturedFileSizeBytes : i.capturedFileSizeBytes;
    c.imagePixelWidth = e.imagePixelWidth ? e.imagePixelWidth : i.imagePixelWidth;
    c.imagePixelHeight = e.imagePixelHeight ? e.imagePixelHeight : i.imagePixelHeight;
    c.contentMetadataVersion = higherVersion(e.contentMetadataVersion, i.contentMetadataVersion);
    c.credentialClassification = newerClassification(e.credentialClassification, i.credentialClassification);
    combineRecognition(c, e, i);
    combineTextFormat(c, e, i);
    return c;
}

HistoryTransferMergeResult merge(std::vector<ClipItem> existing, std::vector<ClipItem> imported)
{
    const std::atomic<bool> never = false;
    // This flag stays false, so the other overload cannot stop early and its result is always
    // present.
    return *merge(std::move(existing), std::move(imported), never);
}

std::optional<HistoryTransferMergeResult> merge(std::vector<ClipItem> existing,
                                                std::vector<ClipItem> imported, const std::atomic<bool>& stop)
{
    HistoryTransferMergeResult result;
    std::vector<ClipItem>& working = result.items;
    working = std::move(existing);
    working.reserve(working.size() + imported.size());

    QHash<QString, size_t> positionOfHash;
    QSet<QUuid> ids;
    positionOfHash.reserve(static_cast<qsizetype>(working.size() + imported.size()));
    ids.reserve(static_cast<qsizetype>(working.size() + imported.size()));
    for (size_t position = 0; position < working.size(); ++position) {
        // The first of several existing clips with one hash is the one merged into.
        if (!positionOfHash.contains(working[position].contentHash)) {
            positionOfHash.insert(working[position].contentHash, position);
        }
        ids.insert(working[position].id);
    }

    // Each imported clip raises exactly one of the three counts: inserted, updated or unchanged.
    HistoryTransferMergeReport& report = result.report;
    for (ClipItem& clip : imported) {
        // The flag guards no other data, so relaxed order is enough. A stop gives up the
        // half-merged list and returns nothing.
        if (stop.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        // Computed afresh from the representations, so the hash that came with the import affects
        // neither the matching nor what is stored.
        clip.contentHash = ContentClassifier::hash(clip.representations);
        const auto known = positionOfHash.constFind(clip.contentHash);
        if (known != positionOfHash.constEnd()) {
            ClipItem& target = working[*known];
            ClipItem combined = combine(target, clip);
            // Comparing whole clips keeps an import that adds nothing from being counted as an
            // update.
            if (combined == target) {
                ++report.unchanged;
            } else {
                target = std::move(combined);
                ++report.updated;
            }
            continue;
        }
        // Different content under an id already in use is kept as a clip of its own with a new id.
        // The loop tests the new id as well.
        while (ids.contains(clip.id)) {
            clip.id = UuidText::create();
        }
        ids.insert(clip.id);
        // Done before the push, while the hash is still readable and the size equals the index the
        // clip will get: with 5 clips present it lands at position 5.
        positionOfHash.insert(clip.contentHash, working.size());
        working.push_back(std::move(clip));
        ++report.inserted;
    }

    HistoryOrder::sort(working);
    report.totalItems = static_cast<int64_t>(working.size());
    return result;
}

} // namespace HistoryTransferMerger
} // namespace tambrel
