/*
 * Turns tray clicks, menu choices and preference changes into calls on the preferences, the store,
 * the updater and the callbacks given to the constructor. The rows come from
 * StatusMenuModel::entries, and a chosen row goes through perform. Notices take their own path:
 * showNotice stores the text, and showWaitingNotice either displays it or starts m_noticeRetry to
 * try again shortly.
 */
#include "App/StatusMenuController.h"

#include "App/AppIcon.h"
#include "Shell/AppPreferences.h"
#include "Shell/UpdateController.h"
#include "Store/ClipboardStore.h"

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace tambrel {

StatusMenuController::StatusMenuController(AppPreferences& preferences, ClipboardStore& store,
                                           UpdateController& updater, std::function<void()> openHistory,
                                           std::function<void()> openSettings, std::function<void()> quit,
                                           std::function<void()> openAbout, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_store(store), m_updater(updater),
      m_openHistory(std::move(openHistory)), m_openSettings(std::move(openSettings)), m_quit(std::move(quit)),
      m_openAbout(std::move(openAbout)),
      m_menu(std::make_unique<QMenu>()), m_tray(std::make_unique<QSystemTrayIcon>())
{
    // Single shot: showWaitingNotice starts it again only while the notice still has to wait, so
    // the polling ends by itself.
    m_noticeRetry.setSingleShot(true);
    m_noticeRetry.setInterval(100);
    connect(&m_noticeRetry, &QTimer::timeout, this, &StatusMenuController::showWaitingNotice);
    m_tray->setContextMenu(m_menu.get());
    connect(m_menu.get(), &QMenu::aboutToShow, this, &StatusMenuController::rebuildMenu);
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    if (m_openHistory) {
                        m_openHistory();
                    }
                }
            });
    // This handler and the next use the value the signal carries and do not read the preference
    // back, so it does not matter whether the new value is stored yet.
    connect(&m_preferences, &AppPreferences::showMenuBarIconWillChange, this,
            [this](bool visible) { m_tray->setVisible(visible); });
    connect(&m_preferences, &AppPreferences::captureEnabledWillChange, this,
            &StatusMenuController::updateIcon);
    // The menu and icon are filled in before the tray item is shown; Qt warns when a tray icon
    // without an image becomes visible.
    rebuildMenu();
    updateIcon(m_preferences.captureEnabled());
    m_tray->setVisible(m_preferences.showMenuBarIcon());
}

StatusMenuController::~StatusMenuController()
{
    m_tray->hide();
}

void StatusMenuController::showNotice(const QString& message)
{
    m_lastNotice = message;
    // A newer message replaces a waiting one without restarting the clock: with a second message
    // at 4900 ms, the wait still ends at 5000 ms.
    if (m_waitingNotice.isEmpty()) {
        m_waitingSince.start();
    }
    m_waitingNotice = message;
    showWaitingNotice();
}

bool StatusMenuController::iconAwaitsTray() const
{
    // An empty rectangle counts as placed, because a tray that reports no geometry would otherwise
    // hold back each notice for the full wait.
    const QRect placed = m_tray->geometry();
    return m_tray->isVisible() && !placed.isEmpty() && placed.topLeft() == QPoint(0, 0);
}

void StatusMenuController::showWaitingNotice()
{
    // A retry may fire after a newer showNotice has already displayed the text; it then finds
    // nothing to do.
    if (m_waitingNotice.isEmpty()) {
        return;
    }
    if (iconAwaitsTray() && m_waitingSince.elapsed() < placementWait.count()) {
        m_noticeRetry.start();
        return;
    }
    m_tray->showMessage(QStringLiteral("Harnix"), m_waitingNotice, QSystemTrayIcon::Warning);
    // Emptying the text lets the next showNotice start a new wait; m_lastNotice keeps the message.
    m_waitingNotice.clear();
}

void StatusMenuController::updateIcon(bool captureEnabled)
{
    m_capturing = captureEnabled;
    m_tray->setIcon(AppIcon::make(!captureEnabled));
    m_tray->setToolTip(StatusMenuModel::iconDescription(captureEnabled));
}

void StatusMenuController::rebuildMenu()
{
    // clear() deletes the actions the menu owns, and their connections with them, so rebuilding
    // never leaves a command connected twice.
    m_menu->clear();
    for (const StatusMenuModel::Entry& entry :
         StatusMenuModel::entries(m_preferences.captureEnabled(), m_updater.canCheckForUpdates())) {
        if (entry.command == StatusMenuModel::Command::separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(entry.title);
        action->setEnabled(entry.enabled);
        if (!entry.shortcut.isEmpty()) {
            action->setShortcut(QKeySequence(entry.shortcut));
        }
        // Copied for the lambda, since `entry` refers into a temporary vector that is gone after
        // the loop.
        const StatusMenuModel::Command command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { perform(command); });
    }
}

void StatusMenuController::perform(StatusMenuModel::Command command)
{
    switch (command) {
    case StatusMenuModel::Command::separator:
        return;
    case StatusMenuModel::Command::open:
        if (m_openHistory) {
            m_openHistory();
        }
        return;
    case StatusMenuModel::Command::toggleCapture:
        // The icon follows through the captureEnabledWillChange connection, and the entry's
        // wording when the menu next opens.
        m_preferences.setCaptureEnabled(!m_preferences.captureEnabled());
        return;
    case StatusMenuModel::Command::settings:
        if (m_openSettings) {
            m_openSettings();
        }
        return;
    case StatusMenuModel::Command::checkForUpdates:
        m_updater.checkForUpdates();
        return;
    case StatusMenuModel::Command::clearNonFavorites:
        // A history whose files cannot be opened is not cleared: its stored clips would come back.
        m_store.clear(true, [self = QPointer<StatusMenuController>(this)](
                                Expected<std::monostate, HistoryRunError> result) {
            // The pointer is null if the controller was destroyed before the store answered; the
            // result is then dropped. Success shows no notice.
            if (self && !result) {
                self->showNotice(ClipboardStore::refusalMessage(result.error())
                                     .value_or(tr("Harnix could not clear the history.")));
            }
        });
        return;
    case StatusMenuModel::Command::about:
        if (m_openAbout) {
            m_openAbout();
        }
        return;
    case StatusMenuModel::Command::quit:
        if (m_quit) {
            m_quit();
        }
        return;
    }
}

} // namespace tambrel
