#include "App/AppActions.h"

#include "Shell/UpdateController.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

namespace tambrel {
namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("Harnix", source);
}

} // namespace

AppActions::AppActions(UpdateController& updater, std::function<void()> showSettings,
                       std::function<void()> quit, QObject* parent)
    : QObject(parent)
{
    m_about = new QAction(text("About Harnix"), this);
    connect(m_about, &QAction::triggered, this, [] {
        QMessageBox::about(nullptr, text("About Harnix"),
                           text("Harnix %1\nClipboard history and password vault.")
                               .arg(QCoreApplication::applicationVersion()));
    });

    m_checkForUpdates = new QAction(text("Check for Updates…"), this);
    m_checkForUpdates->setEnabled(updater.canCheckForUpdates());
    connect(&updater, &UpdateController::canCheckForUpdatesChanged, m_checkForUpdates, &QAction::setEnabled);
    connect(m_checkForUpdates, &QAction::triggered, &updater, [&updater] { updater.checkForUpdates(); });

    m_settings = new QAction(text("Settings…"), this);
    m_settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    m_settings->setShortcutContext(Qt::WindowShortcut);
    connect(m_settings, &QAction::triggered, this, [showSettings = std::move(showSettings)] {
        if (showSettings) {
            showSettings();
        }
    });

    m_quit = new QAction(text("Quit Harnix"), this);
    m_quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    m_quit->setShortcutContext(Qt::WindowShortcut);
    connect(m_quit, &QAction::triggered, this, [quit = std::move(quit)] {
        if (quit) {
            quit();
        }
    });
}

QList<QAction*> AppActions::windowActions() const
{
    return {m_settings, m_quit};
}

} // namespace tambrel
