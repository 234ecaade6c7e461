#include "HistoryWindow/ActiveDescendantSignal.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace tambrel {

// One object on the accessibility bus: the bus name of its program and its path ("(so)").
struct AccessibleObjectReference
{
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const AccessibleObjectReference& reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, AccessibleObjectReference& reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

} // namespace tambrel

Q_DECLARE_METATYPE(tambrel::AccessibleObjectReference)

namespace tambrel::ActiveDescendantSignal {

namespace {

// The bridge publishes every object under this path with its unique id, the application as "root".
const QString objectPathPrefix = QStringLiteral("/org/a11y/atspi/accessible/");

QString pathOf(QAccessibleInterface* object)
{
    return objectPathPrefix + QString::number(QAccessible::uniqueId(object));
}

} // namespace

void send(QAccessibleInterface* container, QAccessibleInterface* descendant, int index)
{
    if (!container || !descendant || !QAccessible::isActive()) {
        return;
    }
    // The connection the toolkit's bridge opened to the accessibility bus, by the name it gave it.
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected()) {
        return;
    }
    static const QMetaType registered = qDBusRegisterMetaType<AccessibleObjectReference>();
    (void)registered;
    const QString service = bus.baseService();
    QDBusMessage signal = QDBusMessage::createSignal(pathOf(container), QStringLiteral("org.a11y.atspi.Event.Object"),
                                                     QStringLiteral("ActiveDescendantChanged"));
    // As the bridge sends its own events: kind, two numbers, the value, and the application.
    signal << QString() << index << 0
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(
                  AccessibleObjectReference{service, QDBusObjectPath(pathOf(descendant))})))
           << QVariant::fromValue(
                  AccessibleObjectReference{service, QDBusObjectPath(objectPathPrefix + QStringLiteral("root"))});
    bus.send(signal);
}

} // namespace tambrel::ActiveDescendantSignal
