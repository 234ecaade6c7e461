#pragma once

#include "App/PermissionReadinessModel.h"
#include "App/PermissionReadinessView.h"
#include "Shell/PermissionRequestStateMachine.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tambrel {

class AppPreferences;
class ClipboardActions;

// Owns the readiness window ("Finish setting up Harnix") and the permission request shown in it.
// When the settings need Accessibility (a one-modifier shortcut, with instant paste as a second
// reason) and the process does not hold it, the window explains why, offers to ask the system,
// watches for the grant and continues by itself, or lets the user decline, which reverts the
// shortcut. On X11 the permission is the XTEST extension, so the window shows only on displays
// without it.
//
// The window is made at the first showing and kept; its content is rebuilt at every showing.
// Borrows the preferences and the pasteboard writer, which must outlive it. Main thread only.
class PermissionReadinessWindowManager final : public QObject
{
    Q_OBJECT

public:
    PermissionReadinessWindowManager(AppPreferences& preferences, ClipboardActions& actions,
                                     std::function<void()> onAccessibilityGranted,
                                     std::function<void()> onPermissionDeclined, QObject* parent = nullptr);
    ~PermissionReadinessWindowManager() override;

    // The requirements of the current settings.
    [[nodiscard]] PermissionReadinessRequirements requirements() const;

    // Shows the window when the settings need the permission and it is missing; true when shown.
    // Otherwise closes the window (as granted only when the grant flag is set) and returns false.
    // Without `force`, requirements the user dismissed earlier are not shown again. An earlier
    // stored completion is dropped unrun; `completion` runs at the next close.
    bool showIfNeeded(bool force, std::function<void()> completion = {});
    // "Review Permissions…": the request when the settings need the permission and it is
    // missing (showIfNeeded, forced); otherwise the window reports what it found and closes
    // on Done, Escape or its close button, changing nothing.
    void review();
    [[nodiscard]] bool isReviewing() const { return m_reviewing; }
    // Re-evaluates after a change of the shortcut or instant-paste setting.
    void configurationDidChange();
    // Ends the request: hides the window, runs the grant callback when `granted`, then the stored
    // completion once.
    void close(bool granted);

    // The request operations of the window.
    void requestAccessibility();
    void permissionGranted();
    void notNow();

    [[nodiscard]] bool isVisible() const;
    [[nodiscard]] PermissionRequestStateMachine& requestState() { return m_requestState; }
    [[nodiscard]] const std::optional<QString>& currentSignature() const { return m_currentSignature; }
    [[nodiscard]] PermissionReadinessView* view() const { return m_view; }

private:
    void perform(PermissionReadinessModel::Action action);
    void windowShouldClose();
    // Shows the window with a new view of `wanted`: a request, or a review's report.
    void present(const PermissionReadinessRequirements& wanted, bool reviewing);

    AppPreferences& m_preferences;
    ClipboardActions& m_actions;
    std::function<void()> m_onAccessibilityGranted;
    std::function<void()> m_onPermissionDeclined;
    std::unique_ptr<PermissionReadinessWindow> m_window;
    QPointer<PermissionReadinessView> m_view;
    std::function<void()> m_completion;
    bool m_reviewing = false;
    std::optional<QString> m_currentSignature;
    PermissionRequestStateMachine m_requestState;
};

} // namespace tambrel
