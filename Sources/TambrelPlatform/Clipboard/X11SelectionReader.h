#pragma once

#include "Clipboard/Pasteboard.h"
#include "X11/XcbConnection.h"

#include <functional>
#include <chrono>
#include <map>
#include <memory>

namespace tambrel {

// Reads the X11 CLIPBOARD selection over a connection of its own, with every transfer bounded in
// size and time: a format over the size bound is abandoned mid-transfer, and an owner that stops
// answering costs at most the step timeout per format (and the total timeout per read).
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

private:
    enum class Fetch
    {
        ok,
        unavailable, // the owner cannot give this format
        tooLarge,    // over the size bound; abandoned
        failed,      // no answer in time, owner gone, or connection lost
    };

    X11SelectionReader(std::unique_ptr<XcbConnection> connection, Timeouts timeouts);
    bool createRequestor();
    void replaceRequestor();
    Fetch fetch(xcb_atom_t target, int64_t maxBytes, std::chrono::steady_clock::time_point deadline,
                const Cancelled& cancelled, QByteArray& out);
    Fetch readProperty(int64_t maxBytes, QByteArray& out, bool& incremental);
    Fetch readIncremental(int64_t maxBytes, std::chrono::steady_clock::time_point deadline,
                          const Cancelled& cancelled, QByteArray& out);
    QByteArray nameOf(xcb_atom_t atom);

    std::unique_ptr<XcbConnection> m_connection;
    Timeouts m_timeouts;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    std::map<xcb_atom_t, QByteArray> m_atomNames;
};

} // namespace tambrel
