#pragma once

#include "Workspace/DesktopWindows.h"

#include <map>
#include <set>
#include <vector>

namespace tambrel {

// A desktop in memory for tests: it says which windows the user can see, takes requests to
// float and to bring windows into view, and passes fabricated notices to whoever asks.
//
// Thread: confined to its creator's thread.
class MemoryDesktopWindows final : public DesktopWindows
{
public:
    // The native event a test hands to a window: the notice it stands for.
    struct Event
    {
        Notice notice = Notice::none;
    };
    static constexpr char eventType[] = "memory_desktop_event";

    void floatAtOwnSize(uint64_t window) override { m_floated.insert(window); }
    [[nodiscard]] Notice interpret(const QByteArray& type, const void* message) const override;
    bool mapAgainIfWithdrawn(uint64_t window) override;
    [[nodiscard]] std::optional<bool> isInView(uint64_t window) override;
    bool bringIntoView(uint64_t window) override;

    // The desktop keeps `window` from view (true) or shows it again (false), as a full-screen
    // window or a change of workspace would.
    void keepFromView(uint64_t window, bool kept) { m_keptFromView[window] = kept; }
    // The window manager withdrew `window` while it was to be shown.
    void withdraw(uint64_t window) { m_withdrawn.insert(window); }
    // Whether the desktop shows `window` when asked to bring it into view (a full-screen window it
    // will not end, say); by default it does.
    void setBringsIntoView(bool brings) { m_bringsIntoView = brings; }

    [[nodiscard]] bool isFloated(uint64_t window) const { return m_floated.count(window) > 0; }
    [[nodiscard]] const std::vector<uint64_t>& broughtIntoView() const { return m_broughtIntoView; }
    [[nodiscard]] const std::vector<uint64_t>& mappedAgain() const { return m_mappedAgain; }

private:
    std::set<uint64_t> m_floated;
    std::set<uint64_t> m_withdrawn;
    std::map<uint64_t, bool> m_keptFromView;
    std::vector<uint64_t> m_broughtIntoView;
    std::vector<uint64_t> m_mappedAgain;
    bool m_bringsIntoView = true;
};

} // namespace tambrel
