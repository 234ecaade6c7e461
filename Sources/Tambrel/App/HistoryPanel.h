#pragma once

#include <QString>

#include <optional>

namespace tambrel {

// The history panel as the application's start-up and the reopen rule see it.
// Main thread only.
class HistoryPanel
{
public:
    virtual ~HistoryPanel() = default;

    // Brings the panel up; with `preservingState` its search and selection stay as they were.
    virtual void show(bool preservingState) = 0;
    [[nodiscard]] virtual bool isPanelVisible() const = 0;
    // Whether the edit-before-use window is on screen.
    [[nodiscard]] virtual bool isEditorVisible() const = 0;
    // What its footer says about copies that cannot be captured, from now on.
    virtual void setCaptureNotice(std::optional<QString> captureNotice) = 0;
};

} // namespace tambrel
