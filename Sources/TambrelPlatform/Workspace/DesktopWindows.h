#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace tambrel {

// What the desktop's window manager does with this program's own windows, beyond what Qt asks
// of it: floating a window on a tiling desktop, noticing the focus it gives and the state it
// keeps, mapping a window again that it withdrew, and whether the user can see a window at all.
// Windows are named by their native handle (QWidget::winId()).
//
// Thread: main thread only. Calls talk to the display server or the window manager and return
// promptly.
class DesktopWindows
{
public:
    // What a native event delivered to one of our windows tells about it.
    enum class Notice
    {
        none,
        // The desktop gave the window the keyboard focus (not focus that merely follows the
        // pointer).
        focusGiven,
        // The window manager changed the state it keeps for the window (mapped, withdrawn).
        stateChanged,
    };

    virtual ~DesktopWindows() = default;

    // Asks a window manager that tiles windows to float `window` at its own size, never resizing
    // the user's other windows for it; other window managers keep treating it as before. Called
    // once the window has its handle and before it is first shown.
    virtual void floatAtOwnSize(uint64_t window) = 0;
    // What the native event `message` (of Qt's `eventType`) says.
    [[nodiscard]] virtual Notice interpret(const QByteArray& eventType, const void* message) const = 0;
    // When the window manager withdrew `window` and it is unmapped although it is to be shown
    // (a map request dropped while the last showing was still being withdrawn), asks for it to be
    // mapped again; whether it asked.
    virtual bool mapAgainIfWithdrawn(uint64_t window) = 0;
    // Whether the user can see `window`: false when the desktop keeps it from view (on a workspace
    // not shown, behind a full-screen window); nothing when the desktop does not tell, and then
    // Qt's own account stands.
    [[nodiscard]] virtual std::optional<bool> isInView(uint64_t window) = 0;
    // When the desktop keeps `window` from view on the workspace in use (a full-screen window over
    // it), asks it to show the window with the focus, ending what hides it; whether it did. A
    // window on a workspace the user left stays there (shown afresh, it comes where the user is).
    virtual bool bringIntoView(uint64_t window) = 0;
};

} // namespace tambrel
