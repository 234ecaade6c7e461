#pragma once

#include "Clipboard/ChangesReadQueue.h"
#include "Clipboard/Pasteboard.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace tambrel {

struct WaylandPasteboardTimeouts
{
    std::chrono::milliseconds step{2000};    // for the owner's next data (a stalled owner)
    std::chrono::milliseconds total{10000};  // for a whole read
    std::chrono::milliseconds confirm{1000}; // for the compositor to confirm a write
};

// The regular selection of a Wayland seat, through the compositor's clipboard-manager interface
// (wlr data control, offered by wlroots compositors and KDE Plasma). Unlike a Wayland window, a
// clipboard manager sees and sets the selection without having the keyboard focus, so copies made
// in Wayland-native programs reach the history.
//
// A connection of its own runs on a worker thread, which alone touches the Wayland objects: it
// follows the selection, moves the change counter on each new one (ours included), once asked reads
// each new one as soon as it is announced (ours known by the round trip that confirms our write:
// the compositor announced nothing between the two), reads offers
// through pipes it polls without blocking (each format bounded in size, each read in time: an owner
// that stalls or sends too much costs only that read, and a read the selection changes under ends
// at once as incomplete), and serves our own contents to other programs the same way. Types, size
// limits, the way URLs count toward them, and secret markers are those of the X11 clipboard: the
// offered MIME types go through PasteboardTypeMap.
//
// Thread: create, use and destroy on the main thread (it needs a running Qt event loop there);
// results and change notices arrive there as queued calls. write() and clear() wait for the
// compositor to confirm (a round trip, at most `Timeouts::confirm`).
class WaylandPasteboard final : public QObject, public Pasteboard
{
public:
    using Timeouts = WaylandPasteboardTimeouts;

    // Nothing when WAYLAND_DISPLAY is unset, the compositor cannot be reached, or it does not
    // offer the clipboard-manager interface.
    [[nodiscard]] static std::unique_ptr<WaylandPasteboard> create(Timeouts timeouts = {});
    ~WaylandPasteboard() override;

    int64_t changeCount() const override;
    void read(const PasteboardReadRequest& request, QObject* context,
              std::function<void(PasteboardContents)> done) override;
    std::optional<int64_t> write(const std::vector<PasteboardItem>& items, const PasteboardWriteOptions& options,
                                 std::vector<bool>* acceptedItems = nullptr) override;
    std::optional<int64_t> clear() override;
    bool holdsOwnContents() const override;
    std::optional<QString> ownedPlainText() const override;
    // Each new selection is read on the worker as soon as the compositor announces it; a read the
    // next selection cuts short is dropped. At most maxKeptChanges wait to be taken (the oldest go).
    bool readEachChange(const PasteboardReadRequest& request, std::function<void()> changesRead) override;
    std::vector<PasteboardContents> takeChangesRead() override;

    static constexpr size_t maxKeptChanges = 64;

    // Called on the main thread after each change of the selection (for an immediate look
    // instead of the next poll).
    void setChangeHandler(std::function<void()> handler) { m_changeHandler = std::move(handler); }
    // Called once on the main thread when the compositor ends our clipboard access or the
    // connection to it breaks: no change is seen and nothing can be written after it.
    void setLostHandler(std::function<void()> handler) { m_lostHandler = std::move(handler); }

    class Connection;

private:
    explicit WaylandPasteboard(std::unique_ptr<Connection> connection);
    // Whether the compositor still keeps what we wrote last.
    bool holdsWritten() const;

    std::unique_ptr<Connection> m_connection;
    std::function<void()> m_changeHandler;
    std::function<void()> m_lostHandler;
    uint64_t m_writtenSource = 0; // our last written contents, while the compositor keeps them
    std::optional<QString> m_writtenText;
    ChangesReadQueue m_changesRead; // read on the worker, not yet taken
};

} // namespace tambrel
