/*
 * Marks windows with a dynamic property and installs, once, an accessibility factory that gives
 * marked top-level widgets the dialog role.
 */
#include "Shell/DialogRole.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace tambrel::DialogRole {

namespace {

const char* const marked = "tambrelDialogRole";

QAccessibleInterface* makeDialog(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    // A marked widget embedded in another window is passed over, and null leaves it to Qt's own
    // interface.
    if (widget && widget->isWindow() && widget->property(marked).toBool()) {
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    }
    return nullptr;
}

} // namespace

void give(QWidget* window)
{
    static const bool installed = [] {
        QAccessible::installFactory(makeDialog);
        return true;
    }();
    (void)installed;
    window->setProperty(marked, true);
}

} // namespace tambrel::DialogRole
