/*
 * Holds the clipboard as a map from format name to bytes and translates in both directions through
 * PasteboardTypeMap. write() and copyFromOutside() replace the map, clear() empties it, and these
 * move the change count; write() alone sets the ownership flag that ownedPlainText() depends on. A
 * read either copies the contents at once and queues their delivery, or, while stalled, is parked
 * as a closure until setStalled(false) runs it.
 */
#include "Clipboard/MemoryPasteboard.h"

#include "Clipboard/PasteboardTypeMap.h"
#include "Foundation/UnicodeText.h"

#include <QMetaObject>
#include <QPointer>

namespace tambrel {

namespace {

PasteboardContents readFormats(const std::map<QByteArray, QByteArray>& formats, const PasteboardReadRequest& request)
{
    std::vector<QByteArray> offered;
    for (const auto& entry : formats)
        offered.push_back(entry.first);
    std::map<QByteArray, QByteArray> fetched;
    bool leftOutForSize = false;
    for (const QByteArray& format : PasteboardTypeMap::formatsToFetch(offered, request.types)) {
        const QByteArray& data = formats.at(format);
        // An oversized format stays in `offered` but not in `fetched`, so assemble() passes over
        // it and cannot report it; the flag is therefore merged in afterwards.
        if (data.size() <= request.perRepresentationLimit)
            fetched.emplace(format, data);
        else
            leftOutForSize = true;
    }
    PasteboardContents contents = PasteboardTypeMap::assemble(offered, fetched, request);
    contents.leftOutForSize = contents.leftOutForSize || leftOutForSize;
    return contents;
}

} // namespace

void MemoryPasteboard::read(const PasteboardReadRequest& request, QObject* context,
                            std::function<void(PasteboardContents)> done)
{
    // Taken at the start, so a stalled read reports the count it began with even if writes moved
    // the counter meanwhile.
    const int64_t count = m_changeCount;
    if (m_stalled) {
        // The context may be destroyed before the stall ends; the pointer is then null and `done`
        // is dropped uncalled.
        QPointer<QObject> guard(context);
        m_stalledReads.push_back([guard, count, done = std::move(done)] {
            if (!guard)
                return;
            PasteboardContents contents;
            contents.changeCount = count;
            contents.status = PasteboardContents::Status::incomplete;
            done(std::move(contents));
        });
        return;
    }
    // The contents are fixed here; a write before the queued delivery does not alter what `done`
    // receives.
    PasteboardContents contents = readFormats(m_formats, request);
    contents.changeCount = count;
    QMetaObject::invokeMethod(
        context, [done = std::move(done), contents = std::move(contents)]() mutable { done(std::move(contents)); },
        Qt::QueuedConnection);
}

std::optional<int64_t> MemoryPasteboard::write(const std::vector<PasteboardItem>& items,
                                               const PasteboardWriteOptions& options,
                                               std::vector<bool>* acceptedItems)
{
    PasteboardTypeMap::WritePlan plan = PasteboardTypeMap::formatsForWrite(items, options);
    if (acceptedItems)
        *acceptedItems = plan.acceptedItems;
    const bool anyAccepted = std::find(plan.acceptedItems.begin(), plan.acceptedItems.end(), true) !=
                             plan.acceptedItems.end();
    // The flags are judged rather than plan.formats, which holds the password hint for a concealed
    // write even when no item was accepted. A refused write leaves contents, ownership and count
    // as they were.
    if (!anyAccepted)
        return std::nullopt;
    m_formats.clear();
    for (auto& [format, data] : plan.formats)
        m_formats[format.toUtf8()] = data;
    m_ownsContents = true;
    return ++m_changeCount;
}

std::optional<int64_t> MemoryPasteboard::clear()
{
    m_formats.clear();
    m_ownsContents = false;
    return ++m_changeCount;
}

std::optional<QString> MemoryPasteboard::ownedPlainText() const
{
    if (!m_ownsContents)
        return std::nullopt;
    const auto found = m_formats.find("text/plain");
    if (found == m_formats.end())
        return std::nullopt;
    return UnicodeText::fromUtf8(found->second);
}

void MemoryPasteboard::copyFromOutside(std::map<QByteArray, QByteArray> formats)
{
    m_formats = std::move(formats);
    m_ownsContents = false;
    ++m_changeCount;
}

void MemoryPasteboard::copyFromOutside(const std::vector<PasteboardItem>& items, const PasteboardWriteOptions& options)
{
    std::map<QByteArray, QByteArray> formats;
    for (auto& [format, data] : PasteboardTypeMap::formatsForWrite(items, options).formats)
        formats[format.toUtf8()] = data;
    copyFromOutside(std::move(formats));
}

void MemoryPasteboard::setStalled(bool stalled)
{
    m_stalled = stalled;
    if (stalled)
        return;
    std::vector<std::function<void()>> pending;
    // Swapped out first, so a callback that starts another read or stalls again does not change
    // the vector being walked.
    pending.swap(m_stalledReads);
    for (auto& deliver : pending)
        deliver();
}

} // namespace tambrel
