#pragma once

#include "App/HistoryPanel.h"
#include "HistoryWindow/HistoryWindowManager.h"

#include <QList>

#include <functional>
#include <memory>

class QAction;

namespace tambrel {

// The history panel of the application: the history window's manager, seen through the panel
// interface of start-up and the reopen rule. The manager (with the panel's search model and its
// index of the whole history) is made when the panel is first shown, so that a start at login
// costs neither the time nor the memory of it until the user asks for the history. The
// application's window actions (settings, quit) are added to the panel's window once it exists.
// Main thread only.
class HistoryWindowPanel final : public HistoryPanel
{
public:
    HistoryWindowPanel(HistoryWindowServices services, HistoryWindowManager::OpenSettings openSettings,
                       std::function<bool()> settingsVisible, QList<QAction*> windowActions);

    void show(bool preservingState) override;
    [[nodiscard]] bool isPanelVisible() const override;
    [[nodiscard]] bool isEditorVisible() const override;
    void setCaptureNotice(std::optional<QString> captureNotice) override;

    // Makes the full password list of the panel's password-manager filter; given before the
    // manager exists.
    void setPasswordListFactory(PasswordListFactory factory) { m_passwordListFactory = std::move(factory); }

    // The manager, made now when it does not exist yet.
    [[nodiscard]] HistoryWindowManager& manager();
    [[nodiscard]] bool hasManager() const { return m_manager != nullptr; }

private:
    HistoryWindowServices m_services;
    HistoryWindowManager::OpenSettings m_openSettings;
    std::function<bool()> m_settingsVisible;
    PasswordListFactory m_passwordListFactory;
    std::unique_ptr<HistoryWindowManager> m_manager;
    QList<QAction*> m_windowActions;
    bool m_actionsAdded = false;
};

} // namespace tambrel
