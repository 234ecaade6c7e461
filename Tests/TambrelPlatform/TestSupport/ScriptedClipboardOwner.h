#pragma once

#include "X11/XcbConnection.h"

#include <QByteArray>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tambrel::testing {

// A CLIPBOARD owner that the test drives step by step over a connection of its own: it answers a
// request only when told to, offers its text as UTF8_STRING, and reports every X error its writes
// to the requestor meet (a requestor window destroyed under it, say). Like xclip, it serves one
// requestor at a time: requests that arrive while an incremental transfer of its runs are dropped.
//
// Thread: the test's main thread; while it waits it keeps the application's events turning.
class ScriptedClipboardOwner
{
public:
    using Request = xcb_selection_request_event_t;

    ScriptedClipboardOwner();

    // Takes the clipboard; false when the server did not make us its owner.
    [[nodiscard]] bool take();

    // The next request someone made of us, if one has arrived.
    [[nodiscard]] std::optional<Request> pollRequest();
    // Waits for the next request.
    [[nodiscard]] std::optional<Request> nextRequest(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // How many requests arrived while an incremental transfer ran, never to be answered.
    [[nodiscard]] int droppedRequests() const { return m_dropped; }

    // Answers with our formats (TARGETS) or with `text` whole. Returns the X errors met, empty
    // when the answer reached the requestor.
    [[nodiscard]] std::string answer(const Request& request, const QByteArray& text);
    // Answers with the announcement of an incremental transfer; its chunks follow with sendChunk()
    // (an empty one ends it), each once the requestor took the one before (waitUntilTaken()).
    [[nodiscard]] std::string announceIncremental(const Request& request, uint32_t size);
    [[nodiscard]] std::string sendChunk(const Request& request, const QByteArray& chunk);
    // Waits until the requestor deleted what we last put on its window.
    [[nodiscard]] bool waitUntilTaken(const Request& request,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Offers `formats` too, beside its text, when asked for its formats.
    void offerAlso(std::vector<xcb_atom_t> formats) { m_alsoOffered = std::move(formats); }
    [[nodiscard]] xcb_window_t window() const { return m_window; }

    // Whether `window` still exists.
    [[nodiscard]] bool windowExists(xcb_window_t window) const;

private:
    // Takes the next event off the connection, if one came; false when none did.
    bool takeEvent();
    [[nodiscard]] std::string errorOf(xcb_void_cookie_t cookie, const char* request) const;
    [[nodiscard]] std::string notify(const Request& request, xcb_atom_t property);

    std::unique_ptr<XcbConnection> m_connection;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_targets = XCB_ATOM_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    std::vector<xcb_atom_t> m_alsoOffered;
    std::deque<Request> m_requests;
    std::vector<std::pair<xcb_window_t, xcb_atom_t>> m_deletions; // not yet waited for
    bool m_busy = false; // an incremental transfer runs
    int m_dropped = 0;
};

} // namespace tambrel::testing
