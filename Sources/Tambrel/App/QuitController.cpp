#include "App/QuitController.h"

#include <QCoreApplication>
#include <QEvent>

namespace tambrel {

QuitController::QuitController(QObject* parent) : QObject(parent)
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

QuitController::~QuitController()
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

void QuitController::quit()
{
    if (!m_quitting) {
        m_quitting = true;
        emit quitting();
    }
    // exit() ends the nested loops of open dialogs and menus as well as the main one, and does
    // not go through the windows' close handling.
    QCoreApplication::exit(0);
}

bool QuitController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        quit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tambrel
