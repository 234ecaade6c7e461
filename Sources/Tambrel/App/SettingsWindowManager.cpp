#include "App/SettingsWindowManager.h"

#include "App/SettingsPlaceholderView.h"
#include "App/SettingsToolbarController.h"
#include "App/WindowFrameAutosave.h"
#include "App/WindowPlacement.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppPresentationMode.h"
#include "Shell/FocusNavigation.h"
#include "Shell/SettingsDomain.h"
#include "Workspace/DesktopWindows.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

namespace tambrel {

namespace {

const QString kAutosaveName = QStringLiteral("TambrelSettingsWindow");

} // namespace

// The settings window: closing it only hides it, and tells its owner; its frame is remembered a
// moment after it stops moving or changing size.
class SettingsWindow final : public QMainWindow
{
public:
    SettingsWindow(SettingsWindowManager& manager, std::function<void()> saveFrame)
        : m_manager(manager), m_saveFrame(std::move(saveFrame))
    {
        m_frameTimer.setSingleShot(true);
        m_frameTimer.setInterval(400);
        QObject::connect(&m_frameTimer, &QTimer::timeout, [this] { m_saveFrame(); });
        // Escape and Ctrl+W close it as they close other windows on Linux desktops. A control
        // that uses one of these keys itself (the shortcut recorder while it records) claims it
        // first.
        auto* closeWindow = new QAction(this);
        closeWindow->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
        closeWindow->setShortcutContext(Qt::WindowShortcut);
        QObject::connect(closeWindow, &QAction::triggered, this, &QWidget::close);
        addAction(closeWindow);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QMainWindow::closeEvent(event);
        if (event->isAccepted()) {
            m_frameTimer.stop();
            m_saveFrame();
            m_manager.windowWillClose();
        }
    }
    void moveEvent(QMoveEvent* event) override
    {
        QMainWindow::moveEvent(event);
        frameChanged();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QMainWindow::resizeEvent(event);
        frameChanged();
    }

private:
    void frameChanged()
    {
        if (isVisible()) {
            m_frameTimer.start();
        }
    }

    SettingsWindowManager& m_manager;
    std::function<void()> m_saveFrame;
    QTimer m_frameTimer;
};

SettingsWindowManager::SettingsWindowManager(AppPreferences& preferences, ClipboardStore& store,
                                             PasswordManagerStore* passwords, ClipboardActions& actions,
                                             UpdateController& updater,
                                             std::function<void()> reviewPermissions,
                                             std::function<void()> historyImported, ViewFactory makeView,
                                             QList<QAction*> windowActions, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_store(store), m_passwords(passwords), m_actions(actions),
      m_updater(updater), m_reviewPermissions(std::move(reviewPermissions)),
      m_historyImported(std::move(historyImported)), m_makeView(std::move(makeView)),
      m_windowActions(std::move(windowActions)),
      m_navigation(SettingsPanes::fromRawValueOrGeneral(preferences.selectedSettingsTabID()))
{
    if (!m_makeView) {
        m_makeView = [](const SettingsViewContext& context) { return new SettingsPlaceholderView(context); };
    }
}

SettingsWindowManager::~SettingsWindowManager()
{
    // The program may end with the window open (quitting does not close it).
    saveFrame();
    // The window goes first: its toolbar and content refer to the navigation.
    m_window.reset();
}

void SettingsWindowManager::saveFrame()
{
    if (m_window && m_window->isVisible()) {
        WindowFrameAutosave::save(m_preferences.defaults(), kAutosaveName, m_window->geometry());
    }
}

void SettingsWindowManager::show()
{
    AppPresentationMode::becomeRegular();
    m_navigation.setSelection(SettingsPanes::fromRawValueOrGeneral(m_preferences.selectedSettingsTabID()));
    if (!m_window) {
        makeWindow();
    }
    QPointer<QMainWindow> window = m_window.get();
    const SettingsViewContext context{m_preferences,
                                      m_store,
                                      m_passwords,
                                      m_actions,
                                      m_updater,
                                      m_navigation,
                                      m_reviewPermissions,
                                      m_historyImported,
                                      [window](SettingsPane) {
                                          if (window) {
                                              window->setWindowTitle(
                                                  QCoreApplication::translate("Harnix", "Harnix Settings"));
                                          }
                                      },
                                      m_setLoginItem,
                                      m_showAbout};
    QWidget* previous = m_window->takeCentralWidget();
    if (previous != nullptr) {
        previous->hide();
        previous->deleteLater();
    }
    m_window->setCentralWidget(m_makeView(context));
    // The window opens on the first control of its page, where the focus shows.
    if (QWidget* first = FocusNavigation::firstReachable(m_window->centralWidget())) {
        first->setFocus(Qt::TabFocusReason);
    }

    if (m_desktopWindows != nullptr) {
        // On a tiling desktop it floats whole at its own size, as its dialogs do, instead of
        // being cut to a tile beside the user's windows. Asked at every showing: closing the
        // window gave up its native window, and the next showing makes a new one.
        m_desktopWindows->floatAtOwnSize(m_window->winId());
    }

    // Where the user left it, as far as the screens of this run show it; else in the middle.
    const std::optional<QRect> frame =
        WindowFrameAutosave::restore(m_preferences.defaults(), kAutosaveName, m_window->minimumSize());
    if (!frame) {
        WindowPlacement::showCentred(*m_window);
        return;
    }
    m_window->setGeometry(*frame);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void SettingsWindowManager::makeWindow()
{
    m_window = std::make_unique<SettingsWindow>(*this, [this] { saveFrame(); });
    m_window->setWindowTitle(QCoreApplication::translate("Harnix", "Harnix Settings"));
    m_window->resize(640, 580);
    m_window->setMinimumSize(600, 500);
    m_toolbarController = std::make_unique<SettingsToolbarController>(m_navigation);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbarController->toolbar());
    m_window->addActions(m_toolbarController->paneKeys());
    m_window->addActions(m_windowActions);
}

void SettingsWindowManager::windowWillClose()
{
    std::function<void()> onClose = std::move(m_onClose);
    m_onClose = nullptr;
    QTimer::singleShot(0, this, [onClose = std::move(onClose)] {
        if (onClose) {
            onClose();
        }
        AppPresentationMode::returnToBackgroundWhenWindowsClose();
    });
}

bool SettingsWindowManager::isWindowVisible() const
{
    return m_window && m_window->isVisible();
}

QMainWindow* SettingsWindowManager::window() const
{
    return m_window.get();
}

} // namespace tambrel
