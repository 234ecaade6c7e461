#pragma once

#include "Workspace/DesktopWindows.h"
#include "Workspace/TilingDesktopIpc.h"
#include "X11/XcbConnection.h"

#include <memory>

namespace tambrel {

// The desktop windows of an X11 display (also XWayland's). Floating and the user's view are the
// tiling window manager's own account, through its control socket (sway and i3 speak the same
// protocol): where there is one, our windows carry the dialog window type, which both float at
// the window's own size; elsewhere nothing about them changes, and whether a window is in view is
// left to Qt. The window manager's state (WM_STATE) and map requests are plain X11.
//
// Thread: main thread; the object owns its own connection.
class X11DesktopWindows final : public DesktopWindows
{
public:
    // Nothing when the X server cannot be reached. The control socket is SWAYSOCK's or I3SOCK's,
    // or the one i3 names on the root window.
    [[nodiscard]] static std::unique_ptr<X11DesktopWindows> open(const std::string& display = {});

    void floatAtOwnSize(uint64_t window) override;
    [[nodiscard]] Notice interpret(const QByteArray& eventType, const void* message) const override;
    bool mapAgainIfWithdrawn(uint64_t window) override;
    [[nodiscard]] std::optional<bool> isInView(uint64_t window) override;
    bool bringIntoView(uint64_t window) override;

    // Whether the window manager is a tiling one with a control socket.
    [[nodiscard]] bool isTiling() const { return m_tiling.has_value(); }

private:
    X11DesktopWindows(std::unique_ptr<XcbConnection> connection, std::optional<TilingDesktopIpc> tiling);

    std::unique_ptr<XcbConnection> m_connection;
    std::optional<TilingDesktopIpc> m_tiling;
    xcb_atom_t m_wmState;
    xcb_atom_t m_windowType;
    xcb_atom_t m_dialogType;
    xcb_atom_t m_normalType;
};

} // namespace tambrel
