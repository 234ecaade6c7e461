/*
 * Answers window queries from what a test has set up and records the requests made, so that the
 * test can check both.
 */
#include "Workspace/MemoryDesktopWindows.h"

namespace tambrel {

DesktopWindows::Notice MemoryDesktopWindows::interpret(const QByteArray& type, const void* message) const
{
    // The cast below holds only for a message of this event type.
    if (type != eventType || message == nullptr) {
        return Notice::none;
    }
    return static_cast<const Event*>(message)->notice;
}

bool MemoryDesktopWindows::mapAgainIfWithdrawn(uint64_t window)
{
    // Erasing uses the withdrawal up: a second call returns false until withdraw() is called
    // again.
    if (m_withdrawn.erase(window) == 0) {
        return false;
    }
    m_mappedAgain.push_back(window);
    return true;
}

std::optional<bool> MemoryDesktopWindows::isInView(uint64_t window)
{
    const auto found = m_keptFromView.find(window);
    if (found == m_keptFromView.end()) {
        return std::nullopt;
    }
    return !found->second;
}

bool MemoryDesktopWindows::bringIntoView(uint64_t window)
{
    // Recorded even when the desktop refuses.
    m_broughtIntoView.push_back(window);
    if (m_bringsIntoView) {
        m_keptFromView[window] = false;
    }
    return m_bringsIntoView;
}

} // namespace tambrel
