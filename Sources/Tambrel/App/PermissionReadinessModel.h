#pragma once

#include "Shell/PermissionReadinessPolicy.h"

#include <QString>
#include <QStringList>

namespace tambrel {

// The rules of the readiness window: which texts it shows for the current requirements, and what
// each button press and each periodic re-check leads to. The window only shows this model.
// A plain value; main thread.
class PermissionReadinessModel
{
public:
    // What the owner must do after a press or a check.
    enum class Action
    {
        none,
        requestAccessibility, // ask the system for the permission
        permissionGranted,    // close the window as granted
        notNow,               // the user declines
    };

    explicit PermissionReadinessModel(PermissionReadinessRequirements requirements);

    [[nodiscard]] const PermissionReadinessRequirements& requirements() const { return m_requirements; }
    [[nodiscard]] bool granted() const { return m_granted; }
    [[nodiscard]] bool requestSent() const { return m_requestSent; }

    [[nodiscard]] static QString windowTitle();
    [[nodiscard]] static QString subtitle();
    [[nodiscard]] static QString permissionLabel();
    // One line per reason, in the order of the requirements, each starting with "• ".
    [[nodiscard]] QStringList reasonLines() const;
    [[nodiscard]] static QString note();
    // Shown only after the system was asked and while the permission is still missing.
    [[nodiscard]] bool showsHint() const { return m_requestSent && !m_granted; }
    [[nodiscard]] static QString hint();
    // "Use Previous Shortcut" when a one-modifier shortcut needs the permission, else "Not Now".
    [[nodiscard]] QString leftButtonTitle() const;
    // "Continue" once granted, else "Check Again".
    [[nodiscard]] QString rightButtonTitle() const;

    // The window appears with the permission as it is now.
    void appear(bool granted) { m_granted = granted; }
    // The left button or Escape.
    [[nodiscard]] Action pressLeft() const { return Action::notNow; }
    // The right button or Return.
    [[nodiscard]] Action pressRight();
    // The periodic re-check: a permission that arrives closes the window by itself; a revoked one
    // turns the label back.
    [[nodiscard]] Action tick(bool granted);

private:
    PermissionReadinessRequirements m_requirements;
    bool m_granted = false;
    bool m_requestSent = false;
};

} // namespace tambrel
