#pragma once

#include "Workspace/Workspace.h"

namespace tambrel {

class WaylandActiveWindow;

// The application in front on a Wayland desktop with XWayland: the X11 window the window manager
// names active when there is one (X11 programs and Harnix's own windows, with their process), else
// the Wayland window the compositor names active. Only the X11 windows can be brought back to the
// front: a Wayland window is answered as terminated and is not activated.
//
// Borrows both, which must outlive it. Thread: theirs (the main thread).
class XWaylandWorkspace final : public Workspace
{
public:
    // Without `wayland` (a compositor that does not say which window is active) it answers as `x11`.
    XWaylandWorkspace(Workspace& x11, WaylandActiveWindow* wayland) : m_x11(x11), m_wayland(wayland) {}

    std::optional<RunningApplication> frontmostApplication() override;
    bool isTerminated(const RunningApplication& application) override;
    bool activate(const RunningApplication& application) override;

private:
    Workspace& m_x11;
    WaylandActiveWindow* m_wayland;
};

} // namespace tambrel
