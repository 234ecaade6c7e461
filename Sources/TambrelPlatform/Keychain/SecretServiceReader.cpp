#include "Keychain/SecretServiceReader.h"

#include "Foundation/CoreDumps.h"
#include "Foundation/Crypto.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>

namespace tambrel {

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

constexpr qsizetype kSessionKeySize = 16; // AES-128
constexpr int kCloseTimeoutMs = 1000;

void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

SecretServiceReader::~SecretServiceReader()
{
    closeSession();
}

SecretServiceReader::Opened SecretServiceReader::openSession(int timeout)
{
    auto pair = Crypto::Modp1024KeyPair::generate();
    if (!pair) {
        return Opened::failed;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage open = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface,
                                                       QStringLiteral("OpenSession"));
    open << QString::fromLatin1(kAlgorithm) << QVariant::fromValue(QDBusVariant(pair->publicKey()));
    const QDBusMessage opened = bus.call(open, QDBus::Block, timeout);
    if (opened.type() == QDBusMessage::ErrorMessage &&
        opened.errorName() == QLatin1String("org.freedesktop.DBus.Error.NotSupported")) {
        return Opened::refused;
    }
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) {
        return Opened::failed;
    }
    const QVariant output = qdbus_cast<QDBusVariant>(opened.arguments().at(0)).variant();
    const QString path = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1)).path();
    if (path.isEmpty() || path == QLatin1String("/")) {
        return Opened::failed;
    }
    m_session = path;
    std::optional<QByteArray> shared;
    if (output.metaType() == QMetaType::fromType<QByteArray>()) {
        shared = pair->sharedSecret(output.toByteArray());
    }
    if (!shared) {
        // The service's public key is not one of the group.
        closeSession();
        return Opened::failed;
    }
    CoreDumps::exclude(*shared);
    auto key = Crypto::hkdfSha256(*shared, {}, {}, kSessionKeySize);
    Crypto::wipe(*shared);
    if (!key) {
        closeSession();
        return Opened::failed;
    }
    CoreDumps::exclude(*key);
    m_key = std::move(*key);
    return Opened::yes;
}

void SecretServiceReader::closeSession()
{
    Crypto::wipe(m_key);
    if (m_session.isEmpty()) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Waits for the answer (the service gives it at once): a message still queued when the
        // process leaves the bus would be dropped unsent.
        (void)bus.call(QDBusMessage::createMethodCall(kSecrets, m_session,
                                                      QStringLiteral("org.freedesktop.Secret.Session"),
                                                      QStringLiteral("Close")),
                       QDBus::Block, kCloseTimeoutMs);
    }
    m_session.clear();
}

std::optional<QByteArray> SecretServiceReader::read(const QMap<QString, QString>& attributes,
                                                    std::chrono::milliseconds timeout)
{
    if (m_refused) {
        return std::nullopt;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    registerTypes();
    const int limit = static_cast<int>(timeout.count());
    QDBusMessage search = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface,
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    const QDBusMessage found = bus.call(search, QDBus::Block, limit);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2) {
        return std::nullopt;
    }
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    if (unlocked.isEmpty()) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_session.isEmpty()) {
            switch (openSession(limit)) {
            case Opened::yes:
                break;
            case Opened::refused:
                m_refused = true;
                return std::nullopt;
            case Opened::failed:
                return std::nullopt;
            }
        }
        // The first match, as libsecret's lookup takes it.
        QDBusMessage get = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface,
                                                          QStringLiteral("GetSecrets"));
        get << QVariant::fromValue(QList<QDBusObjectPath>{unlocked.front()})
            << QVariant::fromValue(QDBusObjectPath(m_session));
        const QDBusMessage reply = bus.call(get, QDBus::Block, limit);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            // The session may have ended with a restart of the service: opened anew once.
            closeSession();
            continue;
        }
        const QDBusArgument map = reply.arguments().at(0).value<QDBusArgument>();
        std::optional<QByteArray> secret;
        bool undecryptable = false;
        map.beginMap();
        while (!map.atEnd()) {
            QDBusObjectPath item;
            QDBusObjectPath itemSession;
            QByteArray parameters;
            QByteArray value;
            QString contentType;
            map.beginMapEntry();
            map >> item;
            map.beginStructure();
            map >> itemSession >> parameters >> value >> contentType;
            map.endStructure();
            map.endMapEntry();
            if (item == unlocked.front() && !secret && !undecryptable) {
                if (itemSession.path() == m_session) {
                    // Parameters: the IV of the value's AES-128-CBC.
                    secret = Crypto::aesCbcDecrypt(m_key, parameters, value);
                }
                undecryptable = !secret;
            }
            Crypto::wipe(value);
        }
        map.endMap();
        if (undecryptable) {
            // Not sealed as this session agreed: the next read agrees on a fresh key.
            closeSession();
            return std::nullopt;
        }
        if (secret) {
            CoreDumps::exclude(*secret);
        }
        return secret;
    }
    return std::nullopt;
}

} // namespace tambrel
