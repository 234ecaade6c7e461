/*
 * Wraps one xcb connection and its screen, and turns request and reply pairs into plain values.
 * Each lookup sends a request, blocks for its reply, copies out what it needs and frees the reply;
 * a failed request, such as one on a destroyed window, gives an empty or none result.
 */
#include "X11/XcbConnection.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>

namespace tambrel {

std::unique_ptr<XcbConnection> XcbConnection::open(const std::string& display)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    // xcb_connect reports failure through an error state on an object that must still be
    // disconnected.
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // For display :0.1 the screen number is 1, so one step reaches the second screen; rem falls to
    // 0 when the server has fewer.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XcbConnection>(new XcbConnection(connection, it.data));
}

XcbConnection::XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen)
    : m_connection(connection), m_screen(screen)
{
}

XcbConnection::~XcbConnection()
{
    xcb_disconnect(m_connection);
}

xcb_atom_t XcbConnection::atom(const char* name) const
{
    const auto cookie = xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    free(reply);
    return result;
}

QByteArray XcbConnection::atomName(xcb_atom_t atom) const
{
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom),
                                                               nullptr);
    if (!reply)
        return {};
    QByteArray name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    free(reply);
    return name;
}

std::optional<uint32_t> XcbConnection::cardinalProperty(xcb_window_t window, xcb_atom_t property,
                                                        xcb_atom_t type) const
{
    const auto cookie = xcb_get_property(m_connection, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<uint32_t> result;
    // A property of another type comes back with its real type and no value, so it must be
    // rejected before the value is read.
    if (reply->type == type && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        result = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    free(reply);
    return result;
}

std::optional<QByteArray> XcbConnection::byteProperty(xcb_window_t window, xcb_atom_t property,
                                                      uint32_t maxBytes) const
{
    // The length is asked in 4-byte units, rounded up: a limit of 10 asks for 3 units, and the 12
    // bytes that may arrive are cut to 10 below.
    const auto cookie =
        xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, (maxBytes + 3) / 4);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<QByteArray> result;
    // Type none marks a missing property; one that exists with format 8 but is empty gives an
    // empty array, not nullopt.
    if (reply->type != XCB_ATOM_NONE && reply->format == 8) {
        const int length = std::min<int>(xcb_get_property_value_length(reply), static_cast<int>(maxBytes));
        result = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
    }
    free(reply);
    return result;
}

bool XcbConnection::waitReadable(std::chrono::milliseconds timeout) const
{
    // Looks at the socket only: events xcb has already queued do not wake it. A timeout or an
    // interrupted poll gives false; a negative timeout waits without limit.
    pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
    return poll(&descriptor, 1, static_cast<int>(timeout.count())) > 0;
}

} // namespace tambrel
