#pragma once

#include "Transition/TransitionSystem.h"

namespace tambrel {

// The running Linux system. Processes are read from /proc; a process whose program cannot be read
// (another user's) is treated as one outside any bundle. The application of a bundle is its program
// "Contents/MacOS/<CFBundleExecutable>", started detached by its absolute path without a shell,
// with the helper's environment; Linux has no activation request, so `activates` is left to the
// application, which reads its own "--background" argument. The Trash is the freedesktop Trash.
// Main thread only.
class LinuxTransitionSystem : public TransitionSystem
{
public:
    [[nodiscard]] bool isProcessAlive(int32_t processId) const override;
    [[nodiscard]] std::optional<RunningApplication> runningApplication(int32_t processId) const override;
    [[nodiscard]] bool isApplicationRunningFrom(const QString& bundlePath) const override;

    [[nodiscard]] std::optional<BundleInfo> bundleInfo(const QString& bundlePath) const override;
    [[nodiscard]] bool exists(const QString& path) const override;
    [[nodiscard]] bool isWritableFolder(const QString& path) const override;
    [[nodiscard]] std::optional<bool> isSymbolicLink(const QString& path) const override;
    [[nodiscard]] bool move(const QString& from, const QString& to) override;
    [[nodiscard]] bool moveToTrash(const QString& path) override;

    void openApplication(const QString& bundlePath, const QStringList& arguments, bool activates,
                         OpenCompletion completion) override;
    void logReopenFailure() override;

    [[nodiscard]] Date now() const override;
    void sleep(double seconds) override;
};

} // namespace tambrel
