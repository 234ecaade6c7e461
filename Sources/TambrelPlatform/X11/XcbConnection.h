#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tambrel {

// One connection of our own to the X server, with the few helpers every X11 service needs.
// Each service opens its own, so that a slow exchange on one never holds up another.
//
// Thread: a connection is used by one thread at a time (the owner's).
class XcbConnection
{
public:
    // Connects to `display` (the DISPLAY environment variable when empty); nothing when the server
    // cannot be reached.
    [[nodiscard]] static std::unique_ptr<XcbConnection> open(const std::string& display = {});
    ~XcbConnection();

    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    [[nodiscard]] xcb_connection_t* get() const { return m_connection; }
    [[nodiscard]] xcb_window_t root() const { return m_screen->root; }
    [[nodiscard]] xcb_screen_t* screen() const { return m_screen; }
    [[nodiscard]] bool hasError() const { return xcb_connection_has_error(m_connection) != 0; }

    // The atom for `name`, created when missing; XCB_ATOM_NONE on failure.
    [[nodiscard]] xcb_atom_t atom(const char* name) const;
    [[nodiscard]] xcb_atom_t atom(const QByteArray& name) const { return atom(name.constData()); }
    // The name of `atom`, empty when it has none.
    [[nodiscard]] QByteArray atomName(xcb_atom_t atom) const;

    // A 32-bit property of `window` (WINDOW, CARDINAL, ATOM lists): the first value, if any.
    [[nodiscard]] std::optional<uint32_t> cardinalProperty(xcb_window_t window, xcb_atom_t property,
                                                           xcb_atom_t type) const;
    // A byte property (strings), at most `maxBytes`.
    [[nodiscard]] std::optional<QByteArray> byteProperty(xcb_window_t window, xcb_atom_t property,
                                                         uint32_t maxBytes = 64 * 1024) const;

    // Waits until an event for which `accept` answers true arrives, dropping others, or until the
    // deadline. The caller frees the event with free(). `keepWaiting` is asked about every 50 ms.
    template <class Accept, class KeepWaiting>
    xcb_generic_event_t* waitForEvent(std::chrono::steady_clock::time_point deadline, Accept accept,
                                      KeepWaiting keepWaiting);

    // Waits up to `timeout` for the connection to have data to read; false on timeout.
    [[nodiscard]] bool waitReadable(std::chrono::milliseconds timeout) const;

private:
    XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen);

    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen;
};

template <class Accept, class KeepWaiting>
xcb_generic_event_t* XcbConnection::waitForEvent(std::chrono::steady_clock::time_point deadline, Accept accept,
                                                 KeepWaiting keepWaiting)
{
    using namespace std::chrono;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if (accept(event))
                return event;
            free(event);
        }
        if (hasError() || !keepWaiting())
            return nullptr;
        const auto now = steady_clock::now();
        if (now >= deadline)
            return nullptr;
        const auto left = duration_cast<milliseconds>(deadline - now) + milliseconds(1);
        (void)waitReadable(std::min(left, milliseconds(50)));
    }
}

} // namespace tambrel
