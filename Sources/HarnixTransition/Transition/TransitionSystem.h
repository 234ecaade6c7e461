#pragma once

#include "Foundation/Date.h"
#include "Shell/BundleInfo.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tambrel {

// A process that is running, as the transition helper sees it.
struct RunningApplication
{
    // The bundle it runs from; absent when its program lies in no bundle or cannot be read.
    std::optional<QString> bundlePath;
};

// What the brand-transition helper asks of the system: processes, files, time and reopening the
// application. LinuxTransitionSystem gives the real answers; tests override single answers. Called
// on the helper's main thread only, except where a member says otherwise.
class TransitionSystem
{
public:
    // Receives whether the application was started; may be called on any thread, at most once.
    using OpenCompletion = std::function<void(bool started)>;

    virtual ~TransitionSystem() = default;

    // Whether the process `processId` still exists (an ended process that was not yet reaped
    // counts as ended).
    [[nodiscard]] virtual bool isProcessAlive(int32_t processId) const = 0;
    // The process `processId` when it is running; nothing when it is not.
    [[nodiscard]] virtual std::optional<RunningApplication> runningApplication(int32_t processId) const = 0;
    // Whether some running process's program lies in the bundle at `bundlePath`.
    [[nodiscard]] virtual bool isApplicationRunningFrom(const QString& bundlePath) const = 0;

    // The information of the bundle at `bundlePath`; nothing when it does not open as a bundle.
    [[nodiscard]] virtual std::optional<BundleInfo> bundleInfo(const QString& bundlePath) const = 0;
    // Whether anything (file, folder, link) exists at `path`.
    [[nodiscard]] virtual bool exists(const QString& path) const = 0;
    [[nodiscard]] virtual bool isWritableFolder(const QString& path) const = 0;
    // Whether `path` itself is a symbolic link; nothing when the question cannot be answered.
    [[nodiscard]] virtual std::optional<bool> isSymbolicLink(const QString& path) const = 0;
    // Renames `from` to `to` without ever replacing anything at `to`; whether it moved.
    [[nodiscard]] virtual bool move(const QString& from, const QString& to) = 0;
    // Moves `path` to the user's Trash; whether it moved.
    [[nodiscard]] virtual bool moveToTrash(const QString& path) = 0;

    // Starts the application of the bundle at `bundlePath` with `arguments` (its program path is
    // supplied by the system), brought to the front when `activates`, and reports through
    // `completion`, possibly later and on another thread.
    virtual void openApplication(const QString& bundlePath, const QStringList& arguments, bool activates,
                                 OpenCompletion completion) = 0;
    // Writes the line "Harnix could not reopen after its name transition." to the system log; may
    // be called on any thread.
    virtual void logReopenFailure() = 0;

    [[nodiscard]] virtual Date now() const = 0;
    // Blocks the calling thread for `seconds`.
    virtual void sleep(double seconds) = 0;
};

} // namespace tambrel
