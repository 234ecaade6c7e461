#include "TestSupport/FakeSecretService.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

namespace tambrel::testing {

namespace {

const QString kServiceName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kItemPath = QStringLiteral("/org/freedesktop/secrets/collection/login/1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/secrets/session/plain1");

// The Secret Service's Secret structure (oayays).
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace tambrel::testing

Q_DECLARE_METATYPE(tambrel::testing::Secret)

namespace tambrel::testing {

struct FakeSecretService::State
{
    QMap<QString, QString> attributes;
    QByteArray secret;
    mutable std::mutex mutex;
    QList<Call> calls;
};

class FakeSecretService::Object final : public QDBusVirtualObject
{
public:
    explicit Object(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QList<QVariant> arguments = message.arguments();
        QString argument;
        if (member == QLatin1String("OpenSession") && !arguments.isEmpty()) {
            argument = arguments.front().toString();
        }
        {
            std::lock_guard lock(m_state->mutex);
            m_state->calls.append({message.service(), member, argument});
        }
        const Secret secret{QDBusObjectPath(kSessionPath), QByteArray(), m_state->secret,
                            QStringLiteral("text/plain")};
        QDBusMessage reply;
        if (member == QLatin1String("GetAll")) {
            reply = message.createReply(QVariant::fromValue(QVariantMap()));
        } else if (member == QLatin1String("OpenSession")) {
            reply = argument == QLatin1String("plain")
                        ? message.createReply({QVariant::fromValue(QDBusVariant(QString())),
                                               QVariant::fromValue(QDBusObjectPath(kSessionPath))})
                        : message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                   QStringLiteral("Only plain sessions"));
        } else if (member == QLatin1String("SearchItems") && !arguments.isEmpty()) {
            const auto asked = qdbus_cast<QMap<QString, QString>>(arguments.front());
            QList<QDBusObjectPath> unlocked;
            if (asked == m_state->attributes) {
                unlocked.append(QDBusObjectPath(kItemPath));
            }
            reply = message.createReply(
                {QVariant::fromValue(unlocked), QVariant::fromValue(QList<QDBusObjectPath>())});
        } else if (member == QLatin1String("GetSecrets")) {
            QDBusArgument map;
            map.beginMap(QMetaType::fromType<QDBusObjectPath>(), QMetaType::fromType<Secret>());
            map.beginMapEntry();
            map << QDBusObjectPath(kItemPath) << secret;
            map.endMapEntry();
            map.endMap();
            reply = message.createReply(QVariant::fromValue(map));
        } else if (member == QLatin1String("GetSecret")) {
            reply = message.createReply(QVariant::fromValue(secret));
        } else if (member == QLatin1String("Close")) {
            reply = message.createReply();
        } else {
            reply =
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
        }
        return connection.send(reply);
    }

private:
    std::shared_ptr<State> m_state;
};

FakeSecretService::FakeSecretService(QMap<QString, QString> attributes, QByteArray secret)
    : m_state(std::make_shared<State>()),
      m_connection(
          QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-secret-service")))
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<Secret>();
    m_state->attributes = std::move(attributes);
    m_state->secret = std::move(secret);
}

FakeSecretService::~FakeSecretService()
{
    m_connection.unregisterService(kServiceName);
    m_connection.unregisterObject(kServicePath, QDBusConnection::UnregisterTree);
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
    delete m_object;
    delete m_thread;
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-secret-service"));
}

bool FakeSecretService::start()
{
    if (!m_connection.isConnected()) {
        return false;
    }
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("fake-secret-service"));
    m_object = new Object(m_state);
    // Registered before it moves: the connection gives it a child, which moves with it. The name
    // is taken last, so that no call comes before the object answers.
    const bool registered =
        m_connection.registerVirtualObject(kServicePath, m_object, QDBusConnection::SubPath);
    m_object->moveToThread(m_thread);
    m_thread->start();
    return registered && m_connection.registerService(kServiceName);
}

QList<FakeSecretService::Call> FakeSecretService::calls() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}

} // namespace tambrel::testing
