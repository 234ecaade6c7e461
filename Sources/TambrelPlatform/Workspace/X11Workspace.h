#pragma once

#include "Workspace/Workspace.h"
#include "X11/XcbConnection.h"

#include <memory>

namespace tambrel {

// The workspace of an X11 desktop with an EWMH window manager: the active window from the root
// window's _NET_ACTIVE_WINDOW, its process from _NET_WM_PID, the application's identity from the
// process's launch environment (desktop-file id) or else the window class, and its name from the
// desktop entry or else the window class. Without a window manager, the window with the input
// focus stands in for the active one.
//
// Thread: main thread; the object owns its own connection.
class X11Workspace final : public Workspace
{
public:
    struct Identity
    {
        QString bundleIdentifier; // what our own windows report
        QString name;
    };

    [[nodiscard]] static std::unique_ptr<X11Workspace> open(Identity own, const std::string& display = {});

    std::optional<RunningApplication> frontmostApplication() override;
    bool isTerminated(const RunningApplication& application) override;
    bool activate(const RunningApplication& application) override;

private:
    X11Workspace(std::unique_ptr<XcbConnection> connection, Identity own);
    [[nodiscard]] xcb_window_t activeWindow() const;
    [[nodiscard]] bool hasWindowManager() const;
    [[nodiscard]] RunningApplication describe(xcb_window_t window) const;

    std::unique_ptr<XcbConnection> m_connection;
    Identity m_own;
    xcb_atom_t m_activeWindow;
    xcb_atom_t m_wmPid;
    xcb_atom_t m_supportingCheck;
};

} // namespace tambrel
