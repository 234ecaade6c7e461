#pragma once

#include "Clipboard/Pasteboard.h"
#include "X11/XcbConnection.h"

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tambrel {

// Reads the X11 CLIPBOARD selection over a connection of its own, with every transfer bounded in
// size and time: a format over the size bound is abandoned mid-transfer, and an owner that stops
// answering costs at most the step timeout per format (and the total timeout per read).
//
// A transfer given up on (timed out or cancelled) leaves its requestor window alive, retired: the
// owner may still be answering to it, and an owner that writes to a window that is gone gets an X
// error, which kills some (xclip). A retired window's late answers are taken and dropped (chunks of
// an incremental transfer too, so its owner finishes it), and each transfer gets a fresh window so
// that nothing late mixes into it. A retired window is destroyed only once its owner is done with
// it: it answered, or it is gone. What is kept is bounded per owner instead: an owner that left
// several requests unanswered is not asked again until it answers one or goes, so a stuck owner
// costs a few windows for as long as it lives, and never more.
//
// Thread: blocking; run it on a worker thread. One thread at a time.
class X11SelectionReader
{
public:
    struct Timeouts
    {
        std::chrono::milliseconds step{2000};   // for each answer of the owner
        std::chrono::milliseconds total{10000}; // for a whole read
    };

    [[nodiscard]] static std::unique_ptr<X11SelectionReader> open(const std::string& display, Timeouts timeouts);
    ~X11SelectionReader();

    // Reads the current contents for `request`. `cancelled` (asked while waiting for the owner,
    // at least every 50 ms) answering true ends the read promptly with `incomplete`. The change
    // count of the result is left 0 for the caller to fill.
    using Cancelled = std::function<bool()>;
    [[nodiscard]] PasteboardContents read(const PasteboardReadRequest& request, const Cancelled& cancelled);

    // Asks the server to report every change of the clipboard's owner (XFixes), from now on; false
    // when the server cannot.
    [[nodiscard]] bool watchOwners();
    // The program whose changes readChange() reports as this process's own, unread: any window of
    // one of its connections.
    void setOwnProgram(xcb_window_t window) { m_ownProgram = programOf(window); }
    // The program whose changes readChange() leaves out, unread and unreported: on XWayland, the
    // compositor's window manager, which holds the X11 clipboard for each copy made in a Wayland
    // program (those are read from the Wayland clipboard instead).
    void setStandInProgram(xcb_window_t window) { m_standInProgram = programOf(window); }

    // One change reported by the server, read.
    struct ChangeRead
    {
        xcb_window_t owner = XCB_WINDOW_NONE;
        PasteboardContents contents; // `ownerSince` set; the change count left 0
    };

    // Waits up to `wait` for the server to report a change of owner (after watchOwners()), then
    // reads the newest change reported since the last call: the server passes every request to
    // the current owner, so the contents of the owners it replaced can no longer be asked for.
    // Nothing when none was reported, or the owner is replaced while it is read, or quits without
    // answering. The same bounds as read() apply.
    [[nodiscard]] std::optional<ChangeRead> readChange(const PasteboardReadRequest& request,
                                                       std::chrono::milliseconds wait, const Cancelled& cancelled);

private:
    enum class Fetch
    {
        ok,
        unavailable, // the owner cannot give this format
        tooLarge,    // over the size bound; abandoned
        failed,      // no answer in time, or connection lost
        ownerGone,   // whoever was asked is gone without answering
    };

    using Clock = std::chrono::steady_clock;

    // Who may answer the request last made on a window: the clipboard's owner just before and just
    // after it was made (two only when the clipboard changed hands in between).
    using AskedOwners = std::array<xcb_window_t, 2>;

    // A requestor window given up on while its owner may still answer to it.
    struct RetiredRequestor
    {
        xcb_window_t window = XCB_WINDOW_NONE;
        AskedOwners askedOwners{};
        uint16_t askedAt = 0; // the sequence number from which the asked owners were watched
        Clock::time_point lastHeard; // retired, or the owner's last chunk to it
        bool incremental = false;    // the owner sends chunks to it, each taken and dropped
    };

    X11SelectionReader(std::unique_ptr<XcbConnection> connection, Timeouts timeouts);
    bool createRequestor();
    // Gives the current window up (an incremental transfer to it may be under way) for a fresh one.
    void retireRequestor(bool incremental);
    // Takes an event meant for a retired window; false when it is not for one.
    bool takeRetiredEvent(const xcb_generic_event_t* event);
    // Takes the server's report of a new owner of the clipboard; false when it is not one.
    bool takeOwnerEvent(const xcb_generic_event_t* event);
    // Takes the news that a window we asked is gone (destroyed, or gone before we could watch it);
    // false when the event is no such news.
    bool takeGoneEvent(const xcb_generic_event_t* event);
    // Forgets `window` as an asked owner wherever it was asked at or before `sequence`.
    void ownerGone(xcb_window_t window, uint16_t sequence);
    // Notes that the clipboard changed hands (or its owner went) at `sequence`.
    void noteOwnerChange(uint16_t sequence);
    // Reads what `expectedOwner` (any owner when none) offers; nothing when another owner holds
    // the clipboard, or took it while it was read.
    [[nodiscard]] std::optional<PasteboardContents> readOwner(const PasteboardReadRequest& request,
                                                              const Cancelled& cancelled,
                                                              std::optional<xcb_window_t> expectedOwner);
    void destroyRetired(std::deque<RetiredRequestor>::iterator retired);
    // Destroys the retired windows whose every asked owner is gone.
    void pruneRetired();
    // How many retired windows wait for an answer of the program that owns `owner`.
    [[nodiscard]] size_t unansweredBy(xcb_window_t owner) const;
    // The program a window belongs to: the part of its id the server gave the program's connection.
    [[nodiscard]] uint32_t programOf(xcb_window_t window) const { return window & ~m_resourceIdMask; }
    // Serves retired windows until no incremental transfer to them runs, or until the deadline.
    void awaitRetiredTransfers(Clock::time_point deadline, const Cancelled& cancelled);
    // Waits for the event `accept` wants, serving retired windows meanwhile.
    xcb_generic_event_t* waitForEvent(Clock::time_point deadline,
                                      const std::function<bool(const xcb_generic_event_t*)>& accept,
                                      const Cancelled& cancelled);
    Fetch fetch(xcb_atom_t target, int64_t maxBytes, Clock::time_point deadline, const Cancelled& cancelled,
                QByteArray& out);
    Fetch readProperty(int64_t maxBytes, QByteArray& out, bool& incremental);
    Fetch readIncremental(int64_t maxBytes, Clock::time_point deadline, const Cancelled& cancelled,
                          QByteArray& out);
    QByteArray nameOf(xcb_atom_t atom);

    std::unique_ptr<XcbConnection> m_connection;
    Timeouts m_timeouts;
    xcb_window_t m_window = XCB_WINDOW_NONE; // the requestor of the transfer under way
    AskedOwners m_askedOwners{};             // of the request last made on m_window
    uint16_t m_askedAt = 0;                  // the sequence number from which its owner was watched
    bool m_askedGone = false;                // every owner that request may have reached is gone
    xcb_window_t m_readOwner = XCB_WINDOW_NONE; // the owner the read under way asks
    bool m_ownerMoved = false;               // a request of that read may have reached another owner
    // The first change of owner heard of during that read, by the sequence number of our last
    // request the server had taken when it happened; from `m_readFrom` on (or any, for a change
    // read as it happened: all came after it).
    std::optional<uint16_t> m_readChangedAt;
    std::optional<uint16_t> m_readFrom;
    bool m_readAsReported = false;
    std::optional<uint16_t> m_readWatchedFrom; // when the owner of that read was first watched
    uint8_t m_ownerEvent = 0;                // the XFixes selection-notify event code, once watching
    struct OwnerChange
    {
        xcb_window_t owner = XCB_WINDOW_NONE;
        uint32_t since = 0; // when it took the clipboard, on the server's clock
    };
    std::deque<OwnerChange> m_ownerChanges;  // reported, not yet read; oldest first
    std::optional<uint32_t> m_ownProgram;
    std::optional<uint32_t> m_standInProgram;
    uint32_t m_resourceIdMask = 0;
    std::deque<RetiredRequestor> m_retired;  // oldest first
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    std::map<xcb_atom_t, QByteArray> m_atomNames;
};

} // namespace tambrel
