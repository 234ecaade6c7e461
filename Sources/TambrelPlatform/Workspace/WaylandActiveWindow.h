#pragma once

#include "Workspace/Workspace.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;

struct wl_display;
struct wl_registry;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace tambrel {

// The window a wlroots compositor (sway, Hyprland, river, Wayfire, labwc) names active, through its
// window-list interface (wlr-foreign-toplevel-management): Wayland programs' windows, which the
// X11 workspace cannot see. The application is told by the window's application id, matched to a
// desktop entry (its file name, else an entry that names the id as its window class): the entry's
// id is the application's identifier and its Name the application's name; without an entry, the
// id stands for both.
//
// Listens on a Wayland connection of its own, read on the owner's thread whenever the compositor
// says something, and once more, without waiting, before each answer. The compositor's word is
// outside input: a window's id and title are kept only up to a bound, and a window that ends or a
// list the compositor ends is forgotten.
//
// Thread: create, use and destroy on one thread with a running Qt event loop (the main thread).
class WaylandActiveWindow final : public QObject
{
public:
    // Nothing when WAYLAND_DISPLAY is unset, the compositor cannot be reached or does not offer
    // the window list (GNOME, for one).
    [[nodiscard]] static std::unique_ptr<WaylandActiveWindow> open();
    ~WaylandActiveWindow() override;

    // The application whose window the compositor names active; nothing when none is (the desktop
    // itself, or the list or the connection has ended). `window` is 0 and the process unknown: the
    // window list tells neither.
    [[nodiscard]] std::optional<RunningApplication> frontmostApplication();

    // Longest application id and title kept, in bytes; a longer one is cut there.
    static constexpr int maxTextBytes = 4096;

    struct Toplevel;

private:
    WaylandActiveWindow() = default;
    // Reads and handles what the compositor has sent, without waiting.
    void dispatch();
    void markBroken();
    [[nodiscard]] RunningApplication describe(const QString& appId);

    static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1* manager,
                           zwlr_foreign_toplevel_handle_v1* handle);
    static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager);

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;
    std::map<zwlr_foreign_toplevel_handle_v1*, std::unique_ptr<Toplevel>> m_toplevels;
    QSocketNotifier* m_notifier = nullptr;
    bool m_broken = false;
    QHash<QString, RunningApplication> m_described; // by application id
};

} // namespace tambrel
