/*
 * Lets plain widgets carry an accessible role by marking them with dynamic properties, which a
 * factory registered with Qt reads when it builds a widget's accessibility interface. The public
 * functions register that factory before they set the mark.
 */
#include "Shell/AccessibleRoles.h"

#include <QAccessibleWidget>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace tambrel::AccessibleRoles {

namespace {

const char* const dialogRole = "tambrelDialogRole";
const char* const groupRole = "tambrelGroupRole";

QAccessibleInterface* makeWithRole(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) {
        return nullptr;
    }
    if (widget->isWindow() && widget->property(dialogRole).toBool()) {
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    }
    if (widget->property(groupRole).toBool()) {
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    }
    // Null declines the widget, so Qt goes on to its other factories.
    return nullptr;
}

void install()
{
    // The static initializer runs once, so repeated calls register one factory.
    static const bool installed = [] {
        QAccessible::installFactory(makeWithRole);
        return true;
    }();
    (void)installed;
}

} // namespace

void giveDialog(QWidget* window)
{
    install();
    window->setProperty(dialogRole, true);
}

void giveGroup(QWidget* page, const QString& name)
{
    install();
    page->setProperty(groupRole, true);
    page->setAccessibleName(name);
}

} // namespace tambrel::AccessibleRoles
