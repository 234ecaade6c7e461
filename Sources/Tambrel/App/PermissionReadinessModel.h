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
        close,                // a review ends: the window goes, nothing else changes
    };

    // `reviewing`: the user asked to see what was found ("Review Permissions…") while nothing is
    // missing; the window then only reports and closes, it asks for nothing.
    explicit PermissionReadinessModel(PermissionReadinessRequirements requirements, bool reviewing = false);

    [[nodiscard]] const PermissionReadinessRequirements& requirements() const { return m_requirements; }
    [[nodiscard]] bool granted() const { return m_granted; }
    [[nodiscard]] bool requestSent() const { return m_requestSent; }
    [[nodiscard]] bool reviewing() const { return m_reviewing; }

    [[nodiscard]] static QString windowTitle();
    // The heading inside the window: the window title, or "Permission readiness" in a review.
    [[nodiscard]] QString heading() const;
    [[nodiscard]] static QString subtitle();
    // What a review found: whether the current settings need input access and whether this
    // session has it.
    [[nodiscard]] QString finding() const;
    [[nodiscard]] static QString permissionLabel();
    // One line per reason, in the order of the requirements, each starting with "• ".
    [[nodiscard]] QStringList reasonLines() const;
    [[nodiscard]] static QString note();
    // The note speaks of the reasons above it: shown only when there are some.
    [[nodiscard]] bool showsNote() const { return !m_requirements.accessibilityPurposes.empty(); }
    // Shown only after the system was asked and while the permission is still missing.
    [[nodiscard]] bool showsHint() const { return m_requestSent && !m_granted; }
    [[nodiscard]] static QString hint();
    // "Use Previous Shortcut" when a one-modifier shortcut needs the permission, else "Not Now";
    // none in a review.
    [[nodiscard]] QString leftButtonTitle() const;
    // "Continue" once granted, else "Check Again"; "Done" in a review.
    [[nodiscard]] QString rightButtonTitle() const;

    // The window appears with the permission as it is now.
    void appear(bool granted) { m_granted = granted; }
    // The left button or Escape.
    [[nodiscard]] Action pressLeft() const { return m_reviewing ? Action::close : Action::notNow; }
    // The right button or Return.
    [[nodiscard]] Action pressRight();
    // The periodic re-check: a permission that arrives closes the window by itself; a revoked one
    // turns the label back.
    [[nodiscard]] Action tick(bool granted);

private:
    PermissionReadinessRequirements m_requirements;
    bool m_granted = false;
    bool m_requestSent = false;
    bool m_reviewing = false;
};

} // namespace tambrel
