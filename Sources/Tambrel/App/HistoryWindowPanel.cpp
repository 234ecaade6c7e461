/*
 * Puts a history window manager behind the HistoryPanel interface. manager() builds it on first
 * need from the services and callbacks kept here, while the visibility queries answer false until
 * then rather than create it.
 */
#include "App/HistoryWindowPanel.h"

#include "HistoryWindow/EditBeforeUseWindowManager.h"

namespace tambrel {

HistoryWindowPanel::HistoryWindowPanel(HistoryWindowServices services,
                                       HistoryWindowManager::OpenSettings openSettings,
                                       std::function<bool()> settingsVisible, QList<QAction*> windowActions)
    : m_services(services), m_openSettings(std::move(openSettings)),
      m_settingsVisible(std::move(settingsVisible)), m_windowActions(std::move(windowActions))
{
}

HistoryWindowManager& HistoryWindowPanel::manager()
{
    if (!m_manager) {
        m_manager = std::make_unique<HistoryWindowManager>(m_services);
        // The callbacks are handed over only at this point, so a password list factory set
        // afterwards does not reach the manager.
        m_manager->setOpenSettings(m_openSettings);
        m_manager->setSettingsVisible(m_settingsVisible);
        m_manager->setPasswordListFactory(m_passwordListFactory);
    }
    return *m_manager;
}

void HistoryWindowPanel::show(bool preservingState)
{
    HistoryWindowManager& panel = manager();
    panel.show(preservingState);
    // Tried after show(), when the manager can have a window; the flag keeps later showings from
    // adding the actions again.
    if (!m_actionsAdded && panel.window() != nullptr) {
        panel.window()->addActions(m_windowActions);
        m_actionsAdded = true;
    }
}

bool HistoryWindowPanel::isPanelVisible() const
{
    return m_manager && m_manager->isShown();
}

bool HistoryWindowPanel::isEditorVisible() const
{
    return m_manager && m_manager->editorManager().isVisible();
}

void HistoryWindowPanel::setCaptureNotice(std::optional<QString> captureNotice)
{
    // Stored even when a manager exists, so that one made later starts with the latest notice.
    m_services.captureNotice = captureNotice;
    if (m_manager) {
        m_manager->setCaptureNotice(std::move(captureNotice));
    }
}

} // namespace tambrel
