#include "X11/DisplayLoss.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace tambrel {

namespace {

std::function<void()>& ending()
{
    static std::function<void()> stored;
    return stored;
}

QtMessageHandler previousHandler = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (ending() && application != nullptr && QThread::currentThread() == application->thread() &&
        DisplayLoss::hasQtConnectionBroken()) {
        // Qt is about to end the process: the program ends instead, the way it always does. What
        // is left then (the application object, Qt's statics) belongs to a display that is gone
        // and is not taken down: a leak check of a half-destroyed Qt would only report Qt's own.
        std::function<void()> end = std::move(ending());
        ending() = nullptr;
        end();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    } else {
        qt_message_output(type, context, message);
    }
}

} // namespace

bool DisplayLoss::hasQtConnectionBroken()
{
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr && x11->connection() != nullptr && xcb_connection_has_error(x11->connection()) != 0;
}

void DisplayLoss::install(std::function<void()> end)
{
    ending() = std::move(end);
    QtMessageHandler previous = qInstallMessageHandler(handleMessage);
    if (previous != handleMessage) {
        previousHandler = previous;
    }
}

} // namespace tambrel
