/*
 * Gives a plain widget the accessible role of a group, through a factory registered with Qt's
 * accessibility framework, and sets the group's name.
 */
#include "Shell/NamedGroup.h"

#include <QAccessibleWidget>

namespace tambrel {
namespace {

QAccessibleInterface* makeNamedGroup(const QString& className, QObject* object)
{
    if (className == QLatin1String("tambrel::NamedGroup")) {
        if (auto* group = qobject_cast<NamedGroup*>(object)) {
            return new QAccessibleWidget(group, QAccessible::Grouping);
        }
    }
    // Null lets Qt go on to other factories for objects of other classes.
    return nullptr;
}

} // namespace

NamedGroup::NamedGroup(const QString& name, QWidget* parent) : QWidget(parent)
{
    static const bool installed = [] {
        // The static initialiser registers the factory once per process, with the first group
        // created.
        QAccessible::installFactory(makeNamedGroup);
        return true;
    }();
    (void)installed;
    setAccessibleName(name);
}

} // namespace tambrel
