/*
 * Follows the compositor's window list on a Wayland connection of its own and reports the active
 * window as an application. open() binds the list's manager and fetches the first state;
 * afterwards dispatch() handles events, called by the socket notifier and before each answer.
 * Events fill a Toplevel's pending fields, which take effect at "done", and frontmostApplication()
 * reads only the applied ones. A connection error or the end of the list marks the object broken,
 * after which it answers nothing.
 */
#include "Workspace/WaylandActiveWindow.h"

#include "Foundation/UnicodeText.h"
#include "Workspace/DesktopEntry.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cstring>

#include <poll.h>

namespace tambrel {

namespace {

// A compositor's text, cut at the bound on a character boundary (invalid UTF-8 is replaced).
QString boundedText(const char* text)
{
    // strnlen() stops at the bound, so a longer text is never walked to its end; a null pointer
    // counts as empty text.
    const size_t length = text ? strnlen(text, WaylandActiveWindow::maxTextBytes) : 0;
    return UnicodeText::fromUtf8(QByteArray(text, static_cast<qsizetype>(length)));
}

} // namespace

// One window of the list: what the compositor said last, applied at its "done".
struct WaylandActiveWindow::Toplevel
{
    WaylandActiveWindow* owner = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    QString appId;
    bool activated = false;
    // Kept after "done" rather than cleared: an update that names only what changed leaves the
    // other value as it was.
    QString pendingAppId;
    bool pendingActivated = false;

    static void onTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId)
    {
        static_cast<Toplevel*>(data)->pendingAppId = boundedText(appId);
    }
    static void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
    {
        auto* self = static_cast<Toplevel*>(data);
        // Each event carries the full set of states, so a window is inactive unless this array
        // says otherwise.
        self->pendingActivated = false;
        // An array of 32-bit state values; a size that is no multiple of four leaves the rest out.
        const size_t count = states ? states->size / sizeof(uint32_t) : 0;
        for (size_t index = 0; index < count; ++index) {
            uint32_t state = 0;
            std::memcpy(&state, static_cast<const char*>(states->data) + index * sizeof(uint32_t), sizeof state);
            if (state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
                self->pendingActivated = true;
        }
    }
    static void onDone(void* data, zwlr_foreign_toplevel_handle_v1*)
    {
        auto* self = static_cast<Toplevel*>(data);
        self->appId = self->pendingAppId;
        self->activated = self->pendingActivated;
    }
    static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle)
    {
        auto* self = static_cast<Toplevel*>(data);
        // Read before the erase, which destroys `self`. The handle is destroyed first, so no later
        // event can reach the freed Toplevel.
        WaylandActiveWindow* owner = self->owner;
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
        owner->m_toplevels.erase(handle); // ends `self`
    }
    static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static const zwlr_foreign_toplevel_handle_v1_listener listener;
};

// The order must match the members of the generated listener struct, since the callbacks are
// assigned by position.
const zwlr_foreign_toplevel_handle_v1_listener WaylandActiveWindow::Toplevel::listener = {
    onTitle, onAppId, onOutputEnter, onOutputLeave, onState, onDone, onClosed, onParent};

namespace {

struct Globals
{
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* globals = static_cast<Globals*>(data);
    // Binds only the first manager announced; a second would replace the pointer and leave the
    // first one unowned.
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !globals->manager) {
        // Version 3 at most: what this client knows of.
        globals->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
    }
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

} // namespace

std::unique_ptr<WaylandActiveWindow> WaylandActiveWindow::open()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    std::unique_ptr<WaylandActiveWindow> window(new WaylandActiveWindow);
    // From here on each early return leaves cleaning up to the destructor, which therefore checks
    // every pointer for null.
    window->m_display = wl_display_connect(nullptr);
    if (!window->m_display)
        return nullptr;
    Globals globals;
    window->m_registry = wl_display_get_registry(window->m_display);
    wl_registry_add_listener(window->m_registry, &registryListener, &globals);
    // The round trip returns once the compositor has announced its globals, so a manager still
    // null here means that it offers none.
    if (wl_display_roundtrip(window->m_display) < 0 || !globals.manager)
        return nullptr;
    window->m_manager = globals.manager;
    static const zwlr_foreign_toplevel_manager_v1_listener managerListener = {onToplevel, onFinished};
    zwlr_foreign_toplevel_manager_v1_add_listener(window->m_manager, &managerListener, window.get());
    // The windows already open, with their states, arrive now.
    if (wl_display_roundtrip(window->m_display) < 0)
        return nullptr;
    window->m_notifier = new QSocketNotifier(wl_display_get_fd(window->m_display), QSocketNotifier::Read, window.get());
    connect(window->m_notifier, &QSocketNotifier::activated, window.get(), [raw = window.get()] { raw->dispatch(); });
    return window;
}

WaylandActiveWindow::~WaylandActiveWindow()
{
    // The notifier goes before the disconnect closes the descriptor it watches, and the protocol
    // objects go before the display they belong to.
    delete m_notifier;
    for (auto& [handle, toplevel] : m_toplevels)
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    m_toplevels.clear();
    if (m_manager)
        zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

void WaylandActiveWindow::onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                                     zwlr_foreign_toplevel_handle_v1* handle)
{
    auto* self = static_cast<WaylandActiveWindow*>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->owner = self;
    toplevel->handle = handle;
    // The listener keeps the raw address. Moving the unique_ptr into the map leaves the Toplevel
    // where it is, so that address stays good until the entry is erased.
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &Toplevel::listener, toplevel.get());
    self->m_toplevels[handle] = std::move(toplevel);
}

void WaylandActiveWindow::onFinished(void* data, zwlr_foreign_toplevel_manager_v1*)
{
    // The compositor ends the list: no window is known to be active any more.
    auto* self = static_cast<WaylandActiveWindow*>(data);
    self->markBroken();
}

void WaylandActiveWindow::markBroken()
{
    m_broken = true;
    for (auto& [handle, toplevel] : m_toplevels)
        toplevel->activated = false;
    // A closed socket stays readable, so an enabled notifier would keep firing.
    if (m_notifier)
        m_notifier->setEnabled(false);
}

void WaylandActiveWindow::dispatch()
{
    if (m_broken)
        return;
    // Reading may be prepared only while the event queue is empty, so waiting events are handled
    // first and the attempt is repeated.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) {
            markBroken();
            return;
        }
    }
    (void)wl_display_flush(m_display);
    pollfd descriptor{wl_display_get_fd(m_display), POLLIN, 0};
    // A time-out of 0 makes this a mere look: with nothing to read, the call does not block the
    // thread.
    if (::poll(&descriptor, 1, 0) > 0) {
        if (wl_display_read_events(m_display) < 0) {
            markBroken();
            return;
        }
    } else {
        // A prepared read must end in either a read or a cancel; left open, it would hold up other
        // readers of this display.
        wl_display_cancel_read(m_display);
    }
    // wl_display_read_events() only queues what it read; the callbacks run here.
    if (wl_display_dispatch_pending(m_display) < 0)
        markBroken();
}

std::optional<RunningApplication> WaylandActiveWindow::frontmostApplication()
{
    // Takes in events that the notifier has not delivered yet, so the answer does not lag behind
    // the compositor. This may itself find the connection broken, hence the check after it.
    dispatch();
    if (m_broken)
        return std::nullopt;
    for (const auto& [handle, toplevel] : m_toplevels) {
        if (toplevel->activated && !toplevel->appId.isEmpty())
            return describe(toplevel->appId);
    }
    return std::nullopt;
}

RunningApplication WaylandActiveWindow::describe(const QString& appId)
{
    // Finding an entry can mean reading many desktop files, so results are kept by application id,
    // including those where no entry was found.
    const auto known = m_described.constFind(appId);
    if (known != m_described.constEnd())
        return *known;
    RunningApplication application;
    application.bundleIdentifier = appId;
    if (const std::optional<QString> path = DesktopEntry::locateForAppId(appId)) {
        // The entry's id replaces the application id: "Demo", matched through StartupWMClass in
        // "org.demo.desktop", is reported as "org.demo".
        application.bundleIdentifier = DesktopEntry::idForPath(*path);
        application.localizedName = DesktopEntry::name(DesktopEntry::readFile(*path));
    }
    // Covers both a missing entry and an entry without a Name, so the result has a name in either
    // case.
    if (!application.localizedName)
        application.localizedName = appId;
    m_described.insert(appId, application);
    return application;
}

} // namespace tambrel
