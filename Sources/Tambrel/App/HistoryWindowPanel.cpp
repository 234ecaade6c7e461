#include "App/HistoryWindowPanel.h"

#include "HistoryWindow/EditBeforeUseWindowManager.h"

namespace tambrel {

HistoryWindowPanel::HistoryWindowPanel(HistoryWindowServices services,
                                       HistoryWindowManager::OpenSettings openSettings,
                                       std::function<bool()> settingsVisible, QList<QAction*> windowActions)
    : m_manager(services), m_windowActions(std::move(windowActions))
{
    m_manager.setOpenSettings(std::move(openSettings));
    m_manager.setSettingsVisible(std::move(settingsVisible));
}

void HistoryWindowPanel::show(bool preservingState)
{
    m_manager.show(preservingState);
    if (!m_actionsAdded && m_manager.window() != nullptr) {
        m_manager.window()->addActions(m_windowActions);
        m_actionsAdded = true;
    }
}

bool HistoryWindowPanel::isPanelVisible() const
{
    return m_manager.isShown();
}

bool HistoryWindowPanel::isEditorVisible() const
{
    return const_cast<HistoryWindowManager&>(m_manager).editorManager().isVisible();
}

} // namespace tambrel
