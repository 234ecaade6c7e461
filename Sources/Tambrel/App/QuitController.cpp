#include "App/QuitController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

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

bool QuitController::isQuitKey(const QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return key->key() == Qt::Key_Q && modifiers == Qt::ControlModifier;
}

bool QuitController::quitKey(QObject* watched, QEvent* event)
{
    // A key reaches the window first, then the control under the keyboard and its parents: the
    // decision is taken at the first widget, where the control can still be asked.
    if (m_askingControl || !watched->isWidgetType()) {
        return false;
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Does the control take the key for itself? Its own answer, through the usual delivery
        // (which goes on to its parents).
        m_askingControl = true;
        event->ignore();
        QCoreApplication::sendEvent(watched, event);
        m_askingControl = false;
        m_keyTakenByControl = event->isAccepted();
        if (!m_keyTakenByControl) {
            // No shortcut of a window runs for it: the key press that follows quits.
            event->accept();
        }
        return true;
    }
    if (m_keyTakenByControl) {
        m_keyTakenByControl = false;
        return false;
    }
    quit();
    return true;
}

bool QuitController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        quit();
        return true;
    }
    if (isQuitKey(event)) {
        return quitKey(watched, event);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tambrel
