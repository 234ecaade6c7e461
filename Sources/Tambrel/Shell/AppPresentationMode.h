#pragma once

#include <QObject>

namespace tambrel {

// How the application presents itself: as a background (tray-only) service, or as a regular
// application while one of its windows is open. On Linux desktops the difference has no visible
// effect (there is no dock icon to show or hide); the state is still kept, so that the windows'
// owners follow one rule: switch to regular before showing a window, and go back to the
// background once the last main window has closed.
enum class PresentationMode
{
    accessory, // tray only
    regular,   // a window of the application is in use
};

// The presentation mode of the running application. The state belongs to the application object
// (QCoreApplication) and starts as accessory; without an application object every query answers
// accessory and changes are dropped. Main thread only.
namespace AppPresentationMode {

[[nodiscard]] PresentationMode current();
void set(PresentationMode mode);
// Switches to regular when the application is not regular yet.
void becomeRegular();

// Whether a top-level window that can be the main window (an ordinary window or dialog, not a
// menu, tool tip or splash screen) is visible and not minimised.
[[nodiscard]] bool hasVisibleMainWindow();

// On the next turn of the event loop: unless a main window is visible then, back to accessory.
// Callers run it after hiding a window, so the check sees the windows as they are after that
// turn's hand-backs (a window closing that re-opens another keeps the regular mode).
void returnToBackgroundWhenWindowsClose();

} // namespace AppPresentationMode
} // namespace tambrel
