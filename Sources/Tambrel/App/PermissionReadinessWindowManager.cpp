/*
 * Decides from the current settings and the permission's state whether to ask for the permission,
 * and runs that request from showing to closing. showIfNeeded() and configurationDidChange()
 * compare the two, present() puts a new view in the window, and the view's actions come back
 * through perform(). A request ends in close(), which hides the window and settles the callbacks
 * and the stored completion. A report shares the window but is marked by m_reviewing, which
 * windowShouldClose() and close() test first.
 */
#include "App/PermissionReadinessWindowManager.h"

#include "App/PermissionReadinessView.h"
#include "App/WindowPlacement.h"
#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Shell/AppPreferences.h"

#include <QGuiApplication>
#include <QVBoxLayout>

namespace tambrel {

PermissionReadinessWindowManager::PermissionReadinessWindowManager(
    AppPreferences& preferences, ClipboardActions& actions, std::function<void()> onAccessibilityGranted,
    std::function<void()> onPermissionDeclined, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_actions(actions),
      m_onAccessibilityGranted(std::move(onAccessibilityGranted)),
      m_onPermissionDeclined(std::move(onPermissionDeclined))
{
}

PermissionReadinessWindowManager::~PermissionReadinessWindowManager() = default;

PermissionReadinessRequirements PermissionReadinessWindowManager::requirements() const
{
    return PermissionReadinessPolicy::requirements(
        m_preferences.instantPaste(), m_preferences.shortcut().requiresAccessibilityInterception());
}

bool PermissionReadinessWindowManager::showIfNeeded(bool force, std::function<void()> completion)
{
    const PermissionReadinessRequirements wanted = requirements();
    const std::optional<QString> signature = wanted.signature();
    // Tested before anything changes: this return leaves an open window and the stored completion
    // as they are, and `completion` is dropped unrun.
    if (!force && signature &&
        m_preferences.defaults().stringValue(PreferenceKeys::dismissedPermissionSignature) == signature) {
        return false;
    }
    m_preferences.notePermissionRequirements(signature);
    // The terms run left to right, so the permission is read afresh only when the settings need
    // it. If the need or the signature is lacking, or the read succeeds, close() settles the
    // earlier request and `completion` is not stored.
    if (!(wanted.requiresAccessibility() && !m_actions.refreshAccessibility() && signature)) {
        close(m_actions.accessibilityGranted());
        return false;
    }
    m_currentSignature = signature;
    (void)m_requestState.present(false);
    m_completion = std::move(completion);
    present(wanted, false);
    return true;
}

void PermissionReadinessWindowManager::review()
{
    // A false result has already been through close(), so an open request has ended before the
    // report takes over its window.
    if (showIfNeeded(true)) {
        return;
    }
    present(requirements(), true);
}

void PermissionReadinessWindowManager::present(const PermissionReadinessRequirements& wanted, bool reviewing)
{
    m_reviewing = reviewing;
    if (!m_window) {
        m_window = std::make_unique<PermissionReadinessWindow>([this] { windowShouldClose(); });
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
    }
    if (m_view) {
        // Possibly called from one of the old view's own callbacks: let it finish first.
        m_view->hide();
        m_window->layout()->removeWidget(m_view);
        m_view->deleteLater();
    }
    auto* view = new PermissionReadinessView(
        wanted, [this] { return m_actions.refreshAccessibility(); },
        [this](PermissionReadinessModel::Action action) { perform(action); }, m_window.get(), reviewing);
    m_view = view;
    m_window->layout()->addWidget(view);

    WindowPlacement::showCentred(*m_window);
}

void PermissionReadinessWindowManager::configurationDidChange()
{
    const PermissionReadinessRequirements wanted = requirements();
    const std::optional<QString> signature = wanted.signature();
    const bool wasDismissed = signature && m_preferences.defaults().stringValue(
                                               PreferenceKeys::dismissedPermissionSignature) == signature;
    m_preferences.notePermissionRequirements(signature);
    if (wanted.requiresAccessibility() && !m_actions.accessibilityGranted()) {
        // An open window is rebuilt even for a dismissed signature, and a report turns into a
        // request. The completion is handed through because showIfNeeded() would otherwise replace
        // it with its empty default.
        if (isVisible()) {
            showIfNeeded(true, std::move(m_completion));
        } else if (!wasDismissed) {
            showIfNeeded(false);
        }
        return;
    }
    close(m_actions.accessibilityGranted());
}

void PermissionReadinessWindowManager::close(bool granted)
{
    if (m_reviewing) {
        // A report, not a request: it goes without a grant or a completion.
        m_reviewing = false;
        if (m_window) {
            m_window->hide();
        }
        return;
    }
    // Without a window on screen or a waiting completion there is no request to end. This keeps a
    // settings change made with the permission already held from running the grant callback each
    // time.
    if (!isVisible() && !m_completion) {
        return;
    }
    if (m_window) {
        m_window->hide();
    }
    if (granted) {
        m_preferences.defaults().removeValue(PreferenceKeys::dismissedPermissionSignature);
        if (m_onAccessibilityGranted) {
            m_onAccessibilityGranted();
        }
    }
    m_currentSignature.reset();
    m_requestState.reset();
    // Moved out and cleared before the call, so a completion that opens the window again can store
    // a new one without losing it here, and none runs twice.
    std::function<void()> completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion) {
        completion();
    }
}

void PermissionReadinessWindowManager::requestAccessibility()
{
    m_requestState.beginSystemRequest();
    // X11 has no prompt for this permission: it is the display's XTEST extension. Reading it again
    // is all that can be done.
    m_actions.refreshAccessibility();
}

void PermissionReadinessWindowManager::permissionGranted()
{
    close(true);
}

void PermissionReadinessWindowManager::notNow()
{
    const PermissionRequestPhase phase = m_requestState.phase;
    // A decline counts only in these two phases; in any other the declined callback stays unrun
    // and the window is left as it is.
    if (phase != PermissionRequestPhase::presented && phase != PermissionRequestPhase::awaitingSystem) {
        return;
    }
    (void)m_requestState.declineExplicitly();
    // If this callback changes settings and leads into close() through configurationDidChange(),
    // the close(false) below finds nothing visible and no completion, and returns.
    if (m_onPermissionDeclined) {
        m_onPermissionDeclined();
    }
    close(false);
}

void PermissionReadinessWindowManager::windowShouldClose()
{
    if (m_reviewing) {
        close(false);
        return;
    }
    notNow();
}

bool PermissionReadinessWindowManager::isVisible() const
{
    return m_window && m_window->isVisible();
}

void PermissionReadinessWindowManager::perform(PermissionReadinessModel::Action action)
{
    switch (action) {
    case PermissionReadinessModel::Action::none:
        return;
    case PermissionReadinessModel::Action::requestAccessibility:
        requestAccessibility();
        return;
    case PermissionReadinessModel::Action::permissionGranted:
        permissionGranted();
        return;
    case PermissionReadinessModel::Action::notNow:
        notNow();
        return;
    case PermissionReadinessModel::Action::close:
        close(false);
        return;
    }
}

} // namespace tambrel
