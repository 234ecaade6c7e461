#include "Workspace/X11DesktopWindows.h"

#include <QFile>

#include <cstdlib>
#include <cstring>

namespace tambrel {

std::unique_ptr<X11DesktopWindows> X11DesktopWindows::open(const std::string& display)
{
    auto connection = XcbConnection::open(display);
    if (!connection) {
        return nullptr;
    }
    std::optional<TilingDesktopIpc> tiling = TilingDesktopIpc::fromEnvironment();
    if (!tiling) {
        // i3 names its socket on the root window, for programs started without its environment.
        const std::optional<QByteArray> path =
            connection->byteProperty(connection->root(), connection->atom("I3_SOCKET_PATH"), 4096);
        if (path && !path->isEmpty()) {
            tiling = TilingDesktopIpc(QFile::decodeName(*path));
        }
    }
    return std::unique_ptr<X11DesktopWindows>(
        new X11DesktopWindows(std::move(connection), std::move(tiling)));
}

X11DesktopWindows::X11DesktopWindows(std::unique_ptr<XcbConnection> connection,
                                     std::optional<TilingDesktopIpc> tiling)
    : m_connection(std::move(connection)), m_tiling(std::move(tiling))
{
    m_wmState = m_connection->atom("WM_STATE");
    m_windowType = m_connection->atom("_NET_WM_WINDOW_TYPE");
    m_dialogType = m_connection->atom("_NET_WM_WINDOW_TYPE_DIALOG");
    m_normalType = m_connection->atom("_NET_WM_WINDOW_TYPE_NORMAL");
}

void X11DesktopWindows::floatAtOwnSize(uint64_t window)
{
    if (!m_tiling || m_windowType == XCB_ATOM_NONE || m_dialogType == XCB_ATOM_NONE) {
        return;
    }
    // A dialog, else a normal window: sway and i3 float dialogs at the size they ask for and keep
    // them resizable (equal minimum and maximum size hints would float them too, but fixed).
    const xcb_atom_t types[] = {m_dialogType, m_normalType};
    xcb_change_property(m_connection->get(), XCB_PROP_MODE_REPLACE, xcb_window_t(window), m_windowType,
                        XCB_ATOM_ATOM, 32, 2, types);
    // Done before Qt's map request on its own connection: the window manager decides at the map.
    std::free(
        xcb_get_input_focus_reply(m_connection->get(), xcb_get_input_focus(m_connection->get()), nullptr));
}

DesktopWindows::Notice X11DesktopWindows::interpret(const QByteArray& eventType, const void* message) const
{
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return Notice::none;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_FOCUS_IN:
        // Focus that only follows the pointer is not the window's own.
        return static_cast<const xcb_focus_in_event_t*>(message)->detail != XCB_NOTIFY_DETAIL_POINTER
                   ? Notice::focusGiven
                   : Notice::none;
    case XCB_PROPERTY_NOTIFY:
        return m_wmState != XCB_ATOM_NONE &&
                       static_cast<const xcb_property_notify_event_t*>(message)->atom == m_wmState
                   ? Notice::stateChanged
                   : Notice::none;
    default:
        return Notice::none;
    }
}

bool X11DesktopWindows::mapAgainIfWithdrawn(uint64_t window)
{
    if (m_wmState == XCB_ATOM_NONE) {
        return false;
    }
    xcb_connection_t* connection = m_connection->get();
    const auto id = xcb_window_t(window);
    bool withdrawn = true;
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, id, m_wmState, m_wmState, 0, 2), nullptr)) {
        // The first field is the state: 0 withdrawn, 1 normal, 3 iconic.
        if (reply->type == m_wmState && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            uint32_t state = 0;
            std::memcpy(&state, xcb_get_property_value(reply), sizeof state);
            withdrawn = state == 0;
        }
        std::free(reply);
    }
    bool unmapped = false;
    if (xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr)) {
        unmapped = attributes->map_state == XCB_MAP_STATE_UNMAPPED;
        std::free(attributes);
    }
    if (!withdrawn || !unmapped) {
        return false;
    }
    xcb_map_window(connection, id);
    xcb_flush(connection);
    return true;
}

std::optional<bool> X11DesktopWindows::isInView(uint64_t window)
{
    if (!m_tiling) {
        return std::nullopt;
    }
    return m_tiling->isWindowVisible(uint32_t(window));
}

bool X11DesktopWindows::bringIntoView(uint64_t window)
{
    return m_tiling && m_tiling->bringForwardOnWorkspaceInUse(uint32_t(window));
}

} // namespace tambrel
