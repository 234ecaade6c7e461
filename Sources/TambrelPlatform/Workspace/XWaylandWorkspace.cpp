/*
 * Tries the X11 workspace first for the front window, then routes the other calls by id: window 0,
 * which Wayland answers carry, is settled here without asking the X server.
 */
#include "Workspace/XWaylandWorkspace.h"

#include "Workspace/WaylandActiveWindow.h"

namespace tambrel {

std::optional<RunningApplication> XWaylandWorkspace::frontmostApplication()
{
    if (std::optional<RunningApplication> x11 = m_x11.frontmostApplication())
        return x11;
    return m_wayland ? m_wayland->frontmostApplication() : std::nullopt;
}

bool XWaylandWorkspace::isTerminated(const RunningApplication& application)
{
    return application.window == 0 || m_x11.isTerminated(application);
}

bool XWaylandWorkspace::activate(const RunningApplication& application)
{
    return application.window != 0 && m_x11.activate(application);
}

} // namespace tambrel
