#pragma once

#include "Workspace/Workspace.h"

#include <vector>

namespace tambrel {

// A desktop in memory for tests: a list of windows, one of them active.
//
// Thread: confined to its creator's thread.
class MemoryWorkspace final : public Workspace
{
public:
    std::optional<RunningApplication> frontmostApplication() override { return m_frontmost; }
    bool isTerminated(const RunningApplication& application) override;
    bool activate(const RunningApplication& application) override;

    // The user brings `application` (nothing: the desktop itself) to the front.
    void setFrontmost(std::optional<RunningApplication> application) { m_frontmost = std::move(application); }
    // The application quits: its window goes away.
    void terminate(const RunningApplication& application) { m_terminated.push_back(application.window); }
    // Every activation asked for, in order.
    [[nodiscard]] const std::vector<RunningApplication>& activations() const { return m_activations; }

private:
    std::optional<RunningApplication> m_frontmost;
    std::vector<uint32_t> m_terminated;
    std::vector<RunningApplication> m_activations;
};

} // namespace tambrel
