/*
 * Translates between the application's type identifiers and X11 format names. For a read,
 * formatsToFetch() picks which offered formats to fetch, FetchedSize keeps a running total against
 * a limit, and assemble() turns the fetched bytes into markers and representations grouped by
 * item. For a write, formatsForWrite() merges the items into one list of formats with a flag per
 * item. Both readCandidates() and splitUriList() serve several of these steps, so a change to the
 * candidate order affects fetching and assembling together.
 */
#include "Clipboard/PasteboardTypeMap.h"

#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace tambrel {

namespace {

// Read candidates per type, best first. "STRING" is Latin-1 and converted; the others are
// taken as UTF-8 (the X11 convention for text/plain).
std::vector<QByteArray> readCandidates(const QString& type)
{
    if (type == PasteboardTypes::plainText)
        return {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING"};
    if (type == PasteboardTypes::url)
        return {PasteboardTypes::uriList, "text/x-moz-url"};
    if (type == PasteboardTypes::fileUrl)
        return {PasteboardTypes::uriList, PasteboardTypes::gnomeCopiedFiles};
    if (type == PasteboardTypes::rtf)
        return {"text/rtf", "application/rtf"};
    if (type == PasteboardTypes::html)
        return {"text/html"};
    if (type == PasteboardTypes::png)
        return {"image/png"};
    if (type == PasteboardTypes::tiff)
        return {"image/tiff"};
    if (type == PasteboardTypes::jpeg)
        return {"image/jpeg"};
    // Markers and unknown types have no candidates, so requesting them fetches nothing and yields
    // no payload.
    return {};
}

bool contains(const std::vector<QByteArray>& list, const QByteArray& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool isFileUri(const QByteArray& uri)
{
    return uri.size() >= 5 && uri.left(5).toLower() == "file:";
}

// UTF-16 with or without a byte-order mark (little-endian when absent), as browsers write it.
QByteArray utf16ToUtf8(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf16);
    const QString text = decoder.decode(data);
    return text.toUtf8();
}

bool hasUtf16ByteOrderMark(const QByteArray& data)
{
    return data.startsWith("\xff\xfe") || data.startsWith("\xfe\xff");
}

// One type's payloads as found in the fetched formats: most types give one, file URLs give one
// per file.
std::vector<QByteArray> payloadsFor(const QString& type, const std::vector<QByteArray>& offered,
                                    const std::map<QByteArray, QByteArray>& fetched)
{
    // The first candidate that yields something usable wins; `continue` moves on to the next best.
    for (const QByteArray& format : readCandidates(type)) {
        if (!contains(offered, format))
            continue;
        const auto found = fetched.find(format);
        // Offered but not fetched happens when the caller held the format back, for instance for
        // its size.
        if (found == fetched.end())
            continue;
        const QByteArray& data = found->second;
        if (type == PasteboardTypes::fileUrl) {
            std::vector<QByteArray> lines = PasteboardTypeMap::splitUriList(data);
            if (format == PasteboardTypes::gnomeCopiedFiles && !lines.empty())
                lines.erase(lines.begin()); // "copy" or "cut"
            std::vector<QByteArray> files;
            std::copy_if(lines.begin(), lines.end(), std::back_inserter(files), isFileUri);
            if (!files.empty())
                return files;
            continue;
        }
        if (type == PasteboardTypes::url) {
            if (format == PasteboardTypes::uriList) {
                for (const QByteArray& line : PasteboardTypeMap::splitUriList(data)) {
                    if (!isFileUri(line))
                        return {line};
                }
                continue;
            }
            // This format carries the address on its first line and the title after it, so the
            // rest is dropped.
            const QByteArray first = utf16ToUtf8(data).split('\n').value(0).trimmed();
            if (!first.isEmpty() && !isFileUri(first))
                return {first};
            continue;
        }
        if (format == "STRING")
            return {QString::fromLatin1(data).toUtf8()};
        // Without a byte-order mark the HTML bytes are passed on unchanged, as UTF-8.
        if (type == PasteboardTypes::html && hasUtf16ByteOrderMark(data))
            return {utf16ToUtf8(data)};
        return {data};
    }
    return {};
}

} // namespace

bool PasteboardContents::offers(const QString& markerType) const
{
    return std::find(markerTypes.begin(), markerTypes.end(), markerType) != markerTypes.end();
}

bool PasteboardTypeMap::carriesUrls(const QByteArray& format)
{
    // Derived from readCandidates(), so a format added there for either URL type is recognized
    // here as well.
    for (const QString& type : {PasteboardTypes::url, PasteboardTypes::fileUrl}) {
        if (contains(readCandidates(type), format))
            return true;
    }
    return false;
}

bool PasteboardTypeMap::FetchedSize::add(const QByteArray& format, int64_t size)
{
    // URL formats are alternative spellings of the same addresses and formatsToFetch() may fetch
    // several, so just the largest counts. With 300 bytes of other data, URL formats of 50 and 80
    // bytes give 380, not 430. Reaching the limit exactly still passes.
    if (carriesUrls(format))
        m_largestUrlFormat = std::max(m_largestUrlFormat, size);
    else
        m_total += size;
    return m_total + m_largestUrlFormat <= m_totalLimit;
}

std::vector<QByteArray> PasteboardTypeMap::splitUriList(const QByteArray& data)
{
    std::vector<QByteArray> result;
    for (const QByteArray& rawLine : data.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            result.push_back(line);
    }
    return result;
}

std::vector<QByteArray> PasteboardTypeMap::formatsToFetch(const std::vector<QByteArray>& offered,
                                                          const std::vector<QString>& wanted)
{
    std::vector<QByteArray> result;
    auto add = [&](const QByteArray& format) {
        if (!contains(result, format))
            result.push_back(format);
    };
    // Fetched whether or not it was asked for, because assemble() must read its value to decide on
    // the concealed marker.
    if (contains(offered, PasteboardTypes::passwordManagerHint))
        add(PasteboardTypes::passwordManagerHint);
    for (const QString& type : wanted) {
        // URLs may sit in either of two formats; fetch every offered one so that a list without
        // a usable entry can fall back to the next.
        const bool fetchAll = type == PasteboardTypes::url || type == PasteboardTypes::fileUrl;
        for (const QByteArray& format : readCandidates(type)) {
            if (contains(offered, format)) {
                add(format);
                // The other types take their best offered format and no fallback: with
                // "UTF8_STRING" and "STRING" both offered, just the former is fetched for plain
                // text.
                if (!fetchAll)
                    break;
            }
        }
    }
    return result;
}

// Works in a fixed order: markers, payloads grouped by item, removal of markup posing as text,
// then the size limits. The removal comes before the limits so that the duplicate does not count
// towards the total.
PasteboardContents PasteboardTypeMap::assemble(const std::vector<QByteArray>& offered,
                                               const std::map<QByteArray, QByteArray>& fetched,
                                               const PasteboardReadRequest& request)
{
    PasteboardContents contents;
    for (const QString& marker : {PasteboardTypes::transientMarker, PasteboardTypes::concealedMarker,
                                  PasteboardTypes::autoGeneratedMarker}) {
        bool present = contains(offered, marker.toUtf8());
        // Markers are recognized by an offered name alone; the concealed one is also set when the
        // password hint was fetched and its value says secret.
        if (marker == PasteboardTypes::concealedMarker) {
            const auto hint = fetched.find(PasteboardTypes::passwordManagerHint);
            present = present || (hint != fetched.end() &&
                                  hint->second.trimmed() == PasteboardTypes::passwordManagerHintSecret);
        }
        if (present)
            contents.markerTypes.push_back(marker);
    }

    // Item 0 holds every type; further items exist only for further files.
    std::vector<std::vector<std::pair<QString, QByteArray>>> items(1);
    for (const QString& type : request.types) {
        const std::vector<QByteArray> payloads = payloadsFor(type, offered, fetched);
        for (size_t index = 0; index < payloads.size(); ++index) {
            // A payload's position is its item index. With plain text and two files, item 0 holds
            // the text and the first file, and item 1 the second file.
            if (items.size() <= index)
                items.resize(index + 1);
            items[index].emplace_back(type, payloads[index]);
        }
    }

    // Some programs offer HTML under the plain-text names too (wl-copy does for every text type):
    // markup that stands in for the plain text is no plain text of its own, so an HTML copy without
    // one gives HTML alone on every clipboard, as it does where only "text/html" is offered.
    std::vector<std::pair<QString, QByteArray>>& first = items.front();
    const auto html = std::find_if(first.begin(), first.end(),
                                   [](const auto& entry) { return entry.first == PasteboardTypes::html; });
    // Requiring "<" keeps the plain text when both payloads are the same unmarked words, such as
    // "hello".
    if (html != first.end() && html->second.contains('<')) {
        // Copied because erase_if moves entries within `first`, which would change what `html`
        // points at while the comparison runs.
        const QByteArray markup = html->second;
        std::erase_if(first, [&](const auto& entry) {
            return entry.first == PasteboardTypes::plainText && entry.second == markup;
        });
    }

    int64_t total = 0;
    for (size_t index = 0; index < items.size(); ++index) {
        for (auto& [type, data] : items[index]) {
            if (data.size() > request.perRepresentationLimit)
                contents.leftOutForSize = true;
            // Empty and oversized payloads are skipped before adding to the total, so they cannot
            // push a change over the limit.
            if (data.isEmpty() || data.size() > request.perRepresentationLimit)
                continue;
            total += data.size();
            // Going over discards what was already collected, but the markers stay set, so a
            // caller can still see that the contents were concealed. A total equal to the limit is
            // accepted.
            if (total > request.totalLimit) {
                contents.representations.clear();
                contents.status = PasteboardContents::Status::overTotalLimit;
                return contents;
            }
            contents.representations.push_back({static_cast<int64_t>(index), type, data});
        }
    }
    // Also `empty` when everything found was oversized; leftOutForSize then tells the two cases
    // apart.
    contents.status = contents.representations.empty() ? PasteboardContents::Status::empty
                                                        : PasteboardContents::Status::complete;
    return contents;
}

// The clipboard holds one payload per format, so all items share one list: the first to supply a
// text or image type wins, while URLs from all items are gathered and joined at the end.
PasteboardTypeMap::WritePlan PasteboardTypeMap::formatsForWrite(const std::vector<PasteboardItem>& items,
                                                                const PasteboardWriteOptions& options)
{
    WritePlan plan;
    std::vector<QByteArray> uris;
    std::vector<QByteArray> fileUris;
    auto hasFormat = [&](const QString& format) {
        return std::any_of(plan.formats.begin(), plan.formats.end(),
                           [&](const auto& entry) { return entry.first == format; });
    };
    auto offer = [&](std::initializer_list<QString> formats, const QByteArray& data) {
        // Names in a group are added together, so checking the first is enough. Two items with
        // nothing but plain text give the flags true and false, and the second text is not
        // written.
        if (hasFormat(*formats.begin()))
            return false;
        for (const QString& format : formats)
            plan.formats.emplace_back(format, data);
        return true;
    };

    for (const PasteboardItem& item : items) {
        bool accepted = false;
        for (const auto& [type, data] : item.representations) {
            bool took = false;
            if (type == PasteboardTypes::url || type == PasteboardTypes::fileUrl) {
                const QByteArray uri = data.trimmed();
                // An inner line break would split one address into two entries, since both lists
                // written below are separated by lines.
                if (!uri.isEmpty() && !uri.contains('\n') && !uri.contains('\r')) {
                    uris.push_back(uri);
                    if (isFileUri(uri))
                        fileUris.push_back(uri);
                    took = true;
                }
            } else if (type == PasteboardTypes::plainText) {
                took = offer({QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")}, data);
            } else if (type == PasteboardTypes::rtf) {
                took = offer({QStringLiteral("text/rtf"), QStringLiteral("application/rtf")}, data);
            } else if (type == PasteboardTypes::html) {
                took = offer({QStringLiteral("text/html")}, data);
            } else if (type == PasteboardTypes::png) {
                took = offer({QStringLiteral("image/png")}, data);
            } else if (type == PasteboardTypes::tiff) {
                took = offer({QStringLiteral("image/tiff")}, data);
            } else if (type == PasteboardTypes::jpeg) {
                took = offer({QStringLiteral("image/jpeg")}, data);
            } else if (type == PasteboardTypes::transientMarker || type == PasteboardTypes::concealedMarker ||
                       type == PasteboardTypes::autoGeneratedMarker) {
                // Offered under the identifier itself, which is the name assemble() looks for when
                // reading back.
                took = offer({type}, data);
            }
            accepted = accepted || took;
        }
        // Pushed for items without representations too (as false), so flag positions match the
        // input items.
        plan.acceptedItems.push_back(accepted);
    }

    // File addresses are in this list as well as in the file-only one below, since both vectors
    // received them.
    if (!uris.empty()) {
        QByteArray list;
        for (const QByteArray& uri : uris)
            list += uri + "\r\n";
        plan.formats.emplace_back(QString::fromLatin1(PasteboardTypes::uriList), list);
    }
    if (!fileUris.empty()) {
        QByteArray copied = "copy";
        for (const QByteArray& uri : fileUris)
            copied += '\n' + uri;
        plan.formats.emplace_back(QString::fromLatin1(PasteboardTypes::gnomeCopiedFiles), copied);
    }
    // Added even when no item was accepted, so a non-empty `formats` does not show that something
    // can be written; acceptedItems does.
    if (options.concealed) {
        plan.formats.emplace_back(QString::fromLatin1(PasteboardTypes::passwordManagerHint),
                                  PasteboardTypes::passwordManagerHintSecret);
    }
    return plan;
}

} // namespace tambrel
