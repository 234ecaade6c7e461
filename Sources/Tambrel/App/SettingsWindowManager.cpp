#include "App/SettingsWindowManager.h"

#include "App/SettingsPlaceholderView.h"
#include "App/SettingsToolbarController.h"
#include "App/WindowPlacement.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppPresentationMode.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

namespace tambrel {

// The settings window: closing it only hides it, and tells its owner.
class SettingsWindow final : public QMainWindow
{
public:
    explicit SettingsWindow(SettingsWindowManager& manager) : m_manager(manager) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QMainWindow::closeEvent(event);
        if (event->isAccepted()) {
            m_manager.windowWillClose();
        }
    }

private:
    SettingsWindowManager& m_manager;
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
    // The window goes first: its toolbar and content refer to the navigation.
    m_window.reset();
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
                                      }};
    QWidget* previous = m_window->takeCentralWidget();
    if (previous != nullptr) {
        previous->hide();
        previous->deleteLater();
    }
    m_window->setCentralWidget(m_makeView(context));

    WindowPlacement::showCentred(*m_window);
}

void SettingsWindowManager::makeWindow()
{
    m_window = std::make_unique<SettingsWindow>(*this);
    m_window->setWindowTitle(QCoreApplication::translate("Harnix", "Harnix Settings"));
    m_window->resize(640, 580);
    m_window->setMinimumSize(600, 500);
    m_toolbarController = std::make_unique<SettingsToolbarController>(m_navigation);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbarController->toolbar());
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
