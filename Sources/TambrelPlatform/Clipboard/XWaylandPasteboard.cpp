#include "Clipboard/XWaylandPasteboard.h"

#include "Clipboard/WaylandPasteboard.h"
#include "Clipboard/X11Pasteboard.h"

namespace tambrel {

int64_t XWaylandPasteboard::changeCount() const
{
    return m_wayland.changeCount();
}

void XWaylandPasteboard::read(const PasteboardReadRequest& request, QObject* context,
                              std::function<void(PasteboardContents)> done)
{
    m_wayland.read(request, context, std::move(done));
}

bool XWaylandPasteboard::readEachChange(const PasteboardReadRequest& request, std::function<void()> changesRead)
{
    // The stand-in is known before the first change is read.
    if (m_x11.leaveCompositorCopiesOut())
        (void)m_x11.readEachChange(request, changesRead);
    return m_wayland.readEachChange(request, std::move(changesRead));
}

std::vector<PasteboardContents> XWaylandPasteboard::takeChangesRead()
{
    std::vector<PasteboardContents> changes = m_x11.takeChangesRead();
    std::vector<PasteboardContents> wayland = m_wayland.takeChangesRead();
    if (!wayland.empty() && m_x11.passedOnToWayland()) {
        // Passed on from an X11 program (ours included), whose copy the X11 side reads. Our own
        // writes stay: they are known as ours.
        std::erase_if(wayland, [](const PasteboardContents& contents) { return !contents.ownContents; });
    }
    // The copies of the two sides were made on clocks that cannot be compared: X11's come first,
    // in the order they were made, then the Wayland ones in theirs.
    for (PasteboardContents& contents : wayland) {
        contents.ownerSince.reset();
        changes.push_back(std::move(contents));
    }
    return changes;
}

std::optional<int64_t> XWaylandPasteboard::write(const std::vector<PasteboardItem>& items,
                                                 const PasteboardWriteOptions& options,
                                                 std::vector<bool>* acceptedItems)
{
    return m_wayland.write(items, options, acceptedItems);
}

std::optional<int64_t> XWaylandPasteboard::clear()
{
    return m_wayland.clear();
}

bool XWaylandPasteboard::holdsOwnContents() const
{
    return m_wayland.holdsOwnContents();
}

std::optional<QString> XWaylandPasteboard::ownedPlainText() const
{
    return m_wayland.ownedPlainText();
}

} // namespace tambrel
