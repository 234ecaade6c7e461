#include "Keychain/SecretServiceLockWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariantMap>

namespace tambrel {

namespace {

const QString kService = QString::fromLatin1(SecretServiceLockWatcher::serviceName);
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kLocked = QStringLiteral("Locked");

// Whether `value` says "unlocked": a boolean false, and nothing else.
bool saysUnlocked(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<bool>() && !value.toBool();
}

} // namespace

SecretServiceLockWatcher::SecretServiceLockWatcher(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Collections announce a change of `Locked` on their own object paths, which are not known in
    // advance: an empty path matches every object of the service.
    const bool properties =
        bus.connect(kService, QString(), kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                    SLOT(propertiesChanged(QDBusMessage)));
    // Services that do not send property changes still announce a changed collection.
    const bool collections =
        bus.connect(kService, kServicePath, kServiceInterface, QStringLiteral("CollectionChanged"), this,
                    SLOT(collectionChanged(QDBusMessage)));
    m_listening = properties || collections;
    auto* started = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(started, &QDBusServiceWatcher::serviceRegistered, this,
            &SecretServiceLockWatcher::mayHaveUnlocked);
}

// Signals come from whichever process owns the service's name: each is read only when it has the
// type the Secret Service gives it.
void SecretServiceLockWatcher::propertiesChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (message.signature() != QLatin1String("sa{sv}as") ||
        arguments.at(0).toString() != kCollectionInterface) {
        return;
    }
    const QVariantMap changed = qdbus_cast<QVariantMap>(arguments.at(1));
    const auto locked = changed.constFind(kLocked);
    if (locked != changed.constEnd() && saysUnlocked(*locked)) {
        emit mayHaveUnlocked();
    }
}

void SecretServiceLockWatcher::collectionChanged(const QDBusMessage& message)
{
    if (message.signature() != QLatin1String("o")) {
        return;
    }
    const QString path = qdbus_cast<QDBusObjectPath>(message.arguments().at(0)).path();
    if (path.isEmpty()) {
        return;
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(kService, path, kPropertiesInterface, QStringLiteral("Get"));
    get << kCollectionInterface << kLocked;
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        call->deleteLater();
        if (reply.isValid() && saysUnlocked(reply.value().variant())) {
            emit mayHaveUnlocked();
        }
    });
}

} // namespace tambrel
