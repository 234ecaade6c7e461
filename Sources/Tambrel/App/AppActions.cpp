/*
 * Creates the two shared actions and routes their triggers to the callbacks given at construction.
 */
#include "App/AppActions.h"

#include <QAction>
#include <QCoreApplication>

namespace tambrel {
namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("Harnix", source);
}

} // namespace

AppActions::AppActions(std::function<void()> showSettings, std::function<void()> quit, QObject* parent)
    : QObject(parent)
{
    m_settings = new QAction(text("Settings…"), this);
    m_settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    // Fires only while a window that holds the action is active; an action added to no window
    // answers no key.
    m_settings->setShortcutContext(Qt::WindowShortcut);
    connect(m_settings, &QAction::triggered, this, [showSettings = std::move(showSettings)] {
        // Calling an empty std::function throws, so without a callback the action does nothing.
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
