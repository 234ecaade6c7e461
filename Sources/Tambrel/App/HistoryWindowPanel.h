#pragma once

#include "App/HistoryPanel.h"
#include "HistoryWindow/HistoryWindowManager.h"

#include <QList>

class QAction;

namespace tambrel {

// The history panel of the application: the history window's manager, seen through the panel
// interface of start-up and the reopen rule. The application's window actions (settings, quit)
// are added to the panel's window once it exists. Main thread only.
class HistoryWindowPanel final : public HistoryPanel
{
public:
    HistoryWindowPanel(HistoryWindowServices services, HistoryWindowManager::OpenSettings openSettings,
                       std::function<bool()> settingsVisible, QList<QAction*> windowActions);

    void show(bool preservingState) override;
    [[nodiscard]] bool isPanelVisible() const override;
    [[nodiscard]] bool isEditorVisible() const override;

    [[nodiscard]] HistoryWindowManager& manager() { return m_manager; }

private:
    HistoryWindowManager m_manager;
    QList<QAction*> m_windowActions;
    bool m_actionsAdded = false;
};

} // namespace tambrel
