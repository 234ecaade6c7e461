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
    connect(started, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // A service that starts anew says anew what its collections are.
        m_known.clear();
        emit mayHaveUnlocked();
    });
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
    if (locked != changed.constEnd() && locked->metaType() == QMetaType::fromType<bool>()) {
        noteLocked(message.path(), !saysUnlocked(*locked));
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
    askLocked(path);
}

void SecretServiceLockWatcher::askLocked(const QString& path)
{
    if (m_asking) {
        if (!m_waiting.contains(path) && m_waiting.size() < kMostWaiting) {
            m_waiting.append(path);
        }
        return;
    }
    m_asking = true;
    QDBusMessage get =
        QDBusMessage::createMethodCall(kService, path, kPropertiesInterface, QStringLiteral("Get"));
    get << kCollectionInterface << kLocked;
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        call->deleteLater();
        m_asking = false;
        if (reply.isValid() && reply.value().variant().metaType() == QMetaType::fromType<bool>()) {
            noteLocked(path, !saysUnlocked(reply.value().variant()));
        }
        if (!m_waiting.isEmpty()) {
            askLocked(m_waiting.takeFirst());
        }
    });
}

void SecretServiceLockWatcher::noteLocked(const QString& path, bool locked)
{
    const auto known = m_known.constFind(path);
    const bool wasUnlocked = known != m_known.constEnd() && !*known;
    if (known == m_known.constEnd() && m_known.size() >= kMostKnown) {
        m_known.clear();
    }
    m_known.insert(path, locked);
    if (!locked && !wasUnlocked) {
        emit mayHaveUnlocked();
    }
}

} // namespace tambrel
