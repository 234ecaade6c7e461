#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tambrel {

// An application with a window on screen, as far as the desktop tells.
struct RunningApplication
{
    uint32_t window = 0;              // the desktop's handle of its active window
    int64_t processIdentifier = -1;   // -1 when unknown
    std::optional<QString> bundleIdentifier; // desktop-file id, or the window class
    std::optional<QString> localizedName;

    bool operator==(const RunningApplication&) const = default;
};

// The desktop's view of running applications: which one is in front, and bringing one back.
//
// Thread: main thread only. Calls talk to the display server and return promptly.
class Workspace
{
public:
    virtual ~Workspace() = default;

    // The application whose window is active, nothing when none is.
    [[nodiscard]] virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // True once the application's window is gone.
    [[nodiscard]] virtual bool isTerminated(const RunningApplication& application) = 0;
    // Asks the desktop to bring the application's window to the front with the keyboard focus.
    // False when it cannot be asked (window gone, no display).
    virtual bool activate(const RunningApplication& application) = 0;
};

} // namespace tambrel
