/*
 * Finds the X11 window in front, works out which application owns it, and asks for a window to be
 * brought forward again. frontmostApplication picks a window with activeWindow and hands it to
 * describe; activate makes sure the window still exists before it sends anything. Answers come
 * from the server through blocking requests and only the atoms are kept between calls, so a window
 * manager that starts later is noticed at the next call.
 */
#include "Workspace/X11Workspace.h"

#include "Workspace/DesktopEntry.h"

#include <unistd.h>

namespace tambrel {

std::unique_ptr<X11Workspace> X11Workspace::open(Identity own, const std::string& display)
{
    auto connection = XcbConnection::open(display);
    if (!connection)
        return nullptr;
    return std::unique_ptr<X11Workspace>(new X11Workspace(std::move(connection), std::move(own)));
}

X11Workspace::X11Workspace(std::unique_ptr<XcbConnection> connection, Identity own)
    : m_connection(std::move(connection)), m_own(std::move(own))
{
    m_activeWindow = m_connection->atom("_NET_ACTIVE_WINDOW");
    m_wmPid = m_connection->atom("_NET_WM_PID");
    m_supportingCheck = m_connection->atom("_NET_SUPPORTING_WM_CHECK");
}

bool X11Workspace::hasWindowManager() const
{
    const auto check = m_connection->cardinalProperty(m_connection->root(), m_supportingCheck, XCB_ATOM_WINDOW);
    return check && *check != XCB_WINDOW_NONE;
}

xcb_window_t X11Workspace::activeWindow() const
{
    xcb_connection_t* c = m_connection->get();
    if (hasWindowManager()) {
        const auto active = m_connection->cardinalProperty(m_connection->root(), m_activeWindow, XCB_ATOM_WINDOW);
        if (!active || *active == XCB_WINDOW_NONE)
            return XCB_WINDOW_NONE;
        // Some window managers leave a window named active after it was hidden (our closed
        // history panel, say): a window that is not on screen is in front of nothing.
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, *active), nullptr);
        // No reply means the window was destroyed after the property was read. Viewable also
        // requires every ancestor to be mapped, so a window inside a hidden frame does not count.
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        return viewable ? *active : XCB_WINDOW_NONE;
    }
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!focus)
        return XCB_WINDOW_NONE;
    xcb_window_t window = focus->focus;
    free(focus);
    // Focus can be nowhere or follow the pointer; these two values are not windows and must not be
    // climbed from.
    if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == m_connection->root())
        return XCB_WINDOW_NONE;
    // Climb to the window that carries the application's properties.
    for (int depth = 0; depth < 32 && window != XCB_WINDOW_NONE; ++depth) {
        // Focus often sits on an inner window: a text field with neither property leads to its
        // parent, and a top-level window with a WM_CLASS ends the climb. A window directly below
        // the root is returned even without properties.
        if (m_connection->cardinalProperty(window, m_wmPid, XCB_ATOM_CARDINAL) ||
            m_connection->byteProperty(window, XCB_ATOM_WM_CLASS))
            return window;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree)
            return XCB_WINDOW_NONE;
        const xcb_window_t parent = tree->parent;
        free(tree);
        if (parent == m_connection->root())
            return window;
        window = parent;
    }
    return XCB_WINDOW_NONE;
}

RunningApplication X11Workspace::describe(xcb_window_t window) const
{
    RunningApplication application;
    application.window = window;
    const std::optional<QString> windowClass =
        DesktopEntry::windowClass(m_connection->byteProperty(window, XCB_ATOM_WM_CLASS).value_or(QByteArray()));
    // A missing or zero process id leaves the -1 that means unknown, which skips both process
    // branches below.
    if (const auto pid = m_connection->cardinalProperty(window, m_wmPid, XCB_ATOM_CARDINAL); pid && *pid > 0)
        application.processIdentifier = *pid;

    if (application.processIdentifier == getpid()) {
        application.bundleIdentifier = m_own.bundleIdentifier;
        application.localizedName = m_own.name;
        return application;
    }
    if (application.processIdentifier > 0) {
        const QByteArray environment =
            DesktopEntry::readFile(QStringLiteral("/proc/%1/environ").arg(application.processIdentifier));
        if (const auto launch = DesktopEntry::launchFromEnvironment(environment, application.processIdentifier)) {
            application.bundleIdentifier = launch->id;
            // The launch's own desktop file wins over a search by id. If no name comes of it, the
            // id is kept and the name is tried again below.
            const std::optional<QString> path =
                launch->desktopFilePath ? launch->desktopFilePath : DesktopEntry::locate(launch->id);
            if (path)
                application.localizedName = DesktopEntry::name(DesktopEntry::readFile(*path));
        }
    }
    if (!application.bundleIdentifier)
        application.bundleIdentifier = windowClass;
    // Reached with a launch id that gave no name, or with the window class standing in as id. With
    // windowClass Foo and no entry for it, id and name both end up as Foo; with neither launch id
    // nor class, both stay unset.
    if (!application.localizedName && application.bundleIdentifier) {
        if (const auto path = DesktopEntry::locate(*application.bundleIdentifier))
            application.localizedName = DesktopEntry::name(DesktopEntry::readFile(*path));
    }
    if (!application.localizedName)
        application.localizedName = windowClass;
    return application;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication()
{
    const xcb_window_t window = activeWindow();
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;
    return describe(window);
}

bool X11Workspace::isTerminated(const RunningApplication& application)
{
    xcb_connection_t* c = m_connection->get();
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, application.window), nullptr);
    // Any failed reply counts as gone, a broken connection included.
    if (!attributes)
        return true;
    free(attributes);
    return false;
}

bool X11Workspace::activate(const RunningApplication& application)
{
    if (application.window == XCB_WINDOW_NONE || isTerminated(application))
        return false;
    xcb_connection_t* c = m_connection->get();
    if (hasWindowManager()) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = application.window;
        message.type = m_activeWindow;
        message.data.data32[0] = 2; // source: a pager acting for the user, which window managers honour
        message.data.data32[1] = XCB_CURRENT_TIME;
        // The message goes to the root, where the window manager holds the redirect selection; the
        // window to activate is named inside it.
        xcb_send_event(c, 0, m_connection->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, application.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, application.window, XCB_CURRENT_TIME);
    }
    // Requests wait in xcb's buffer until flushed. True then means the request was handed over,
    // not that the window came forward: the server's errors on it arrive later and are not read
    // here.
    xcb_flush(c);
    return !m_connection->hasError();
}

} // namespace tambrel
