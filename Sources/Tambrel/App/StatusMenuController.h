#pragma once

#include "App/StatusMenuModel.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tambrel {

class AppPreferences;
class ClipboardStore;
class UpdateController;

// The tray item, the user's permanent handle on the running application (a StatusNotifierItem
// where the desktop offers one). Its icon shows whether capture runs; a left click opens the
// history; its menu (built afresh each time it opens) offers the commands of StatusMenuModel. It
// is shown exactly while the "show menu-bar icon" setting is on.
//
// Borrows the preferences, store and updater, which must outlive it. Main thread only.
class StatusMenuController final : public QObject
{
    Q_OBJECT

public:
    StatusMenuController(AppPreferences& preferences, ClipboardStore& store, UpdateController& updater,
                         std::function<void()> openHistory, std::function<void()> openSettings,
                         std::function<void()> quit, std::function<void()> openAbout,
                         QObject* parent = nullptr);
    ~StatusMenuController() override;

    [[nodiscard]] QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    [[nodiscard]] QMenu* menu() const { return m_menu.get(); }
    [[nodiscard]] bool showsCapturing() const { return m_capturing; }
    // The last message shown beside the tray item: why a command from its menu was refused, or
    // what went wrong while no window was open (such as clips a quit could not save).
    [[nodiscard]] const QString& lastNotice() const { return m_lastNotice; }
    // Shows a message beside the tray item. Sent before the tray has taken the icon in (at
    // start-up), it waits for that, up to `placementWait`, so that it stands beside the icon.
    void showNotice(const QString& message);
    static constexpr std::chrono::milliseconds placementWait{5000};

    void updateIcon(bool captureEnabled);
    // Refills the menu for the current state (done whenever it is about to open).
    void rebuildMenu();
    void perform(StatusMenuModel::Command command);

private:
    // Whether the icon is shown but not yet in the tray: until the tray takes it in, it stands at
    // the origin of the screen, and so would a notice shown beside it.
    [[nodiscard]] bool iconAwaitsTray() const;
    void showWaitingNotice();

    AppPreferences& m_preferences;
    ClipboardStore& m_store;
    UpdateController& m_updater;
    std::function<void()> m_openHistory;
    std::function<void()> m_openSettings;
    std::function<void()> m_quit;
    std::function<void()> m_openAbout;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    bool m_capturing = true;
    QString m_lastNotice;
    // The notice waiting for the tray to take the icon in, and since when.
    QString m_waitingNotice;
    QElapsedTimer m_waitingSince;
    QTimer m_noticeRetry;
};

} // namespace tambrel
