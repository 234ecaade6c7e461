#pragma once

#include "Clipboard/Pasteboard.h"

namespace tambrel {

class WaylandPasteboard;
class X11Pasteboard;

// The clipboard of a Wayland desktop with XWayland and the compositor's clipboard-manager
// interface, where copies live in two places. The compositor passes a copy made in an X11 program
// on to the Wayland clipboard only while an X11 window has the focus, so a copy an X11 program
// makes while a Wayland window is in front (xclip run in a Wayland terminal, say) is seen only on
// X11. Both are read, each copy once:
// - on X11, every owner but the compositor's own window manager, which holds the X11 clipboard as
//   a stand-in for each Wayland copy (read on the Wayland side);
// - on Wayland, every selection but the one that stands for an X11 program's copy: a selection
//   taken while an X11 program holds the X11 clipboard and an X11 window is active is that copy
//   passed on (read on the X11 side, with the secret markers the compositor does not pass on).
// Writes, clearing, the change count and what is ours are the Wayland clipboard's: the compositor
// offers what is written there to X11 programs too.
//
// Borrows both, which must outlive it. Thread: the main thread, as theirs.
class XWaylandPasteboard final : public Pasteboard
{
public:
    XWaylandPasteboard(WaylandPasteboard& wayland, X11Pasteboard& x11) : m_wayland(wayland), m_x11(x11) {}

    int64_t changeCount() const override;
    void read(const PasteboardReadRequest& request, QObject* context,
              std::function<void(PasteboardContents)> done) override;
    bool readEachChange(const PasteboardReadRequest& request, std::function<void()> changesRead) override;
    std::vector<PasteboardContents> takeChangesRead() override;
    std::optional<int64_t> write(const std::vector<PasteboardItem>& items, const PasteboardWriteOptions& options,
                                 std::vector<bool>* acceptedItems = nullptr) override;
    std::optional<int64_t> clear() override;
    bool holdsOwnContents() const override;
    std::optional<QString> ownedPlainText() const override;

private:
    WaylandPasteboard& m_wayland;
    X11Pasteboard& m_x11;
};

} // namespace tambrel
