/*
 * Keeps the mode as an integer property on the application object, so it goes away with that
 * object. Going regular takes effect at once; going back waits for the event loop and then depends
 * on a scan of the top-level windows. Both write only when the mode differs.
 */
#include "Shell/AppPresentationMode.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace tambrel::AppPresentationMode {
namespace {

constexpr const char* kProperty = "tambrelPresentationMode";

} // namespace

PresentationMode current()
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return PresentationMode::accessory;
    }
    const QVariant stored = application->property(kProperty);
    // Only a stored 1 (regular) counts; a property never set reads as accessory.
    return stored.isValid() && stored.toInt() == static_cast<int>(PresentationMode::regular)
               ? PresentationMode::regular
               : PresentationMode::accessory;
}

void set(PresentationMode mode)
{
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->setProperty(kProperty, static_cast<int>(mode));
    }
}

void becomeRegular()
{
    if (current() != PresentationMode::regular) {
        set(PresentationMode::regular);
    }
}

bool hasVisibleMainWindow()
{
    // The cast gives null both without an application and with one that has no widget support.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return false;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* window : windows) {
        const Qt::WindowType type = window->windowType();
        // Qt still reports a minimised window as visible, hence the separate test.
        if ((type == Qt::Window || type == Qt::Dialog) && window->isVisible() && !window->isMinimized()) {
            return true;
        }
    }
    return false;
}

void returnToBackgroundWhenWindowsClose()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return;
    }
    // With the application as context, a pending check is dropped if that object is destroyed
    // first.
    QTimer::singleShot(0, application, [] {
        if (hasVisibleMainWindow()) {
            return;
        }
        if (current() != PresentationMode::accessory) {
            set(PresentationMode::accessory);
        }
    });
}

} // namespace tambrel::AppPresentationMode
