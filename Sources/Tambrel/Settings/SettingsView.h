#pragma once

#include "Settings/GeneralPaneModel.h"
#include "Settings/HistoryTransferPasswordSheet.h"
#include "Shell/SettingsPane.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedWidget;

namespace tambrel {

class AppPreferences;
class ClipboardActions;
class ClipboardStore;
class HistoryPaneModel;
class PasswordManagerStore;
class PrivacyPaneModel;
class SettingsNavigation;
class SettingsViewModel;
class ShortcutsPaneModel;
class TransferFileDialogs;
class UpdateController;

// The content of the settings window: the page of the selected pane (each pane scrolls on its
// own), the "Settings" alert, the clear-all and keyring confirmations and the history transfer
// password sheet. The window's owner builds a new view every time it shows the window, so no
// alert, sheet or message survives a reopening.
//
// The selected pane is the navigation's; the view follows it, remembers it in the preferences and
// reports it to `selectedPaneChanged` when it first appears and at every change. It never sets the
// navigation itself.
//
// The controllers are the application's and must outlive the view; it owns only its pane models.
// Main thread only.
class SettingsView final : public QWidget
{
    Q_OBJECT

public:
    // `setLoginItem` installs or removes the login item; none means this user's autostart entry.
    SettingsView(AppPreferences& preferences, ClipboardStore& store, PasswordManagerStore& passwords,
                 ClipboardActions& actions, UpdateController& updater,
                 std::function<void()> reviewPermissions, std::function<void()> historyImported,
                 std::function<void(SettingsPane)> selectedPaneChanged, SettingsNavigation& navigation,
                 GeneralPaneModel::SetLoginItem setLoginItem = {}, std::function<void()> showAbout = {},
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsViewModel& viewModel() { return *m_view; }
    GeneralPaneModel& generalModel() { return *m_general; }
    HistoryPaneModel& historyModel() { return *m_history; }
    PrivacyPaneModel& privacyModel() { return *m_privacy; }
    ShortcutsPaneModel& shortcutsModel() { return *m_shortcuts; }
    QStackedWidget& pages() { return *m_pages; }
    // The alert or sheet shown now, if any.
    QMessageBox* alert() { return m_alert; }
    HistoryTransferPasswordSheet* sheet() { return m_sheet; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void paneSelected(SettingsPane pane);
    void showLaunchError();
    // The alert for a problem of the settings' storage the user has not seen in this window yet.
    void showSettingsProblem();
    void showClearAllConfirmation();
    void showKeychainConfirmation();
    void showTransferSheet();
    // A window-modal question; `onAccept` runs for the accepting button, `onClose` for any answer.
    void ask(const QString& title, const QString& message, const QString& acceptTitle, bool destructive,
             std::function<void()> onAccept, std::function<void()> onClose);

    AppPreferences& m_preferences;
    SettingsNavigation& m_navigation;
    std::function<void(SettingsPane)> m_selectedPaneChanged;
    std::unique_ptr<TransferFileDialogs> m_dialogs;
    // Owned through the QObject tree (children of this view).
    SettingsViewModel* m_view;
    GeneralPaneModel* m_general;
    HistoryPaneModel* m_history;
    PrivacyPaneModel* m_privacy;
    ShortcutsPaneModel* m_shortcuts;
    QStackedWidget* m_pages;
    QPointer<QMessageBox> m_alert;
    QPointer<HistoryTransferPasswordSheet> m_sheet;
    bool m_appeared = false;
};

} // namespace tambrel
