/*
 * Plays the Secret Service on the session bus with one stored item, an optional foreign one and a
 * choice of ways to misbehave. A client's call arrives at Object on a thread of its own, where
 * handleMessage() records it, takes the behaviour in force and lets reply() build the answer.
 * OpenSession stores a key under a new session path, and GetSecret or GetSecrets needs that path
 * to encrypt what it returns. The test's side shares a State with Object, so it can change the
 * behaviour and read the calls while the service runs.
 */
#include "TestSupport/FakeSecretService.h"

#include "Foundation/Crypto.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <openssl/crypto.h>

#include <atomic>
#include <optional>

namespace tambrel::testing {

namespace {

const QString kServiceName = QStringLiteral("org.freedesktop.secrets");
// The collection, item and session paths all lie below this one, so a single registration with
// SubPath receives the calls for all of them.
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kCollectionPath = QStringLiteral("/org/freedesktop/secrets/collection/login");
const QString kItemPath = QStringLiteral("/org/freedesktop/secrets/collection/login/1");
const QString kForeignItemPath = QStringLiteral("/org/freedesktop/secrets/collection/login/0");
const QString kSessionPrefix = QStringLiteral("/org/freedesktop/secrets/session/s");
const QString kEncrypted = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");

// The Secret Service's Secret structure (oayays).
struct Secret
{
    QDBusObjectPath session;
    // In an encrypted session these are the 16 bytes of the AES-CBC initialisation vector and
    // `value` is the ciphertext; in a plain session this stays empty and `value` is the secret as
    // stored.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// A D-Bus structure has no field names, only positions, so the order here gives the signature and
// must be the same as in operator>> below.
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

// Two object paths (oo): what no reply of the Secret Service holds.
struct PathPair
{
    QDBusObjectPath first;
    QDBusObjectPath second;
};

// Gives the signature (oo). In a list it becomes a(oo), which a client expecting a list of paths
// (ao) or a map cannot read as such.
QDBusArgument& operator<<(QDBusArgument& argument, const PathPair& pair)
{
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PathPair& pair)
{
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}

// A bus connection of its own for each fake, so that one made right after another never gets the
// connection the other is still letting go of.
QString connectionName()
{
    // Counts up atomically, so the first fake is "fake-secret-service-1" and the next
    // "fake-secret-service-2", even when they are made on different threads.
    static std::atomic<int> made{0};
    return QStringLiteral("fake-secret-service-%1").arg(++made);
}

} // namespace

} // namespace tambrel::testing

// The macro specialises a template of Qt's, so it must stand outside every namespace; that is why
// the namespace is closed above and opened again below.
Q_DECLARE_METATYPE(tambrel::testing::Secret)
Q_DECLARE_METATYPE(tambrel::testing::PathPair)

namespace tambrel::testing {

// Owned jointly by the FakeSecretService and its Object, which work on different threads. The
// attributes and the secret are set in the constructor, before that thread exists; the calls, the
// sessions and the behaviour are reached under the mutex once the service runs.
struct FakeSecretService::State
{
    QMap<QString, QString> attributes;
    QByteArray secret;
    // Empty until addForeignItem() is called; until then the foreign item is neither found by a
    // search nor served by its path.
    std::optional<QMap<QString, QString>> foreignAttributes;
    QByteArray foreignSecret;
    Behaviour behaviour = Behaviour::honest;
    mutable std::mutex mutex;
    QList<Call> calls;
    // Each open session's AES key; empty for a plain session.
    QMap<QString, QByteArray> sessions;
};

// Answers for the service, its collection, items and sessions alike, choosing by the member name
// and, where it matters, the message's path. Once the service's thread runs, messages are handled
// there one after another, so m_behaviour and m_sessionCount need no lock.
class FakeSecretService::Object final : public QDBusVirtualObject
{
public:
    explicit Object(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QList<QVariant> arguments = message.arguments();
        // The one detail worth recording for a call: the algorithm for OpenSession, the session
        // path for the two secret calls and for Close. It stays empty for other members and when
        // the arguments do not fit.
        QString argument;
        if (member == QLatin1String("OpenSession") && !arguments.isEmpty()) {
            argument = arguments.front().toString();
        } else if (member == QLatin1String("GetSecret") && !arguments.isEmpty()) {
            argument = qdbus_cast<QDBusObjectPath>(arguments.front()).path();
        } else if (member == QLatin1String("GetSecrets") && arguments.size() == 2) {
            argument = qdbus_cast<QDBusObjectPath>(arguments.at(1)).path();
        } else if (member == QLatin1String("Close")) {
            argument = message.path();
        }
        {
            // The call is recorded before its reply goes out, so a test that has seen the reply
            // finds the call in calls(). The behaviour is copied under the same lock; a
            // setBehaviour() during the call changes only later ones.
            std::lock_guard lock(m_state->mutex);
            m_state->calls.append({message.service(), member, argument});
            m_behaviour = m_state->behaviour;
        }
        // Returning true tells Qt that the message is dealt with. With false Qt would send an
        // error reply of its own, and the caller would not be left waiting for its timeout.
        if (m_behaviour == Behaviour::neverAnswers) {
            return true;
        }
        return connection.send(reply(message));
    }

private:
    QDBusMessage reply(const QDBusMessage& message)
    {
        const QString member = message.member();
        const QList<QVariant> arguments = message.arguments();
        const Behaviour behaviour = m_behaviour;
        if (member == QLatin1String("GetAll")) {
            return message.createReply(QVariant::fromValue(QVariantMap()));
        }
        // The collection always reports itself unlocked, so a client that checks first has no
        // reason to ask for an unlock.
        if (member == QLatin1String("Get") && arguments.size() == 2 &&
            arguments.at(1).toString() == QLatin1String("Locked")) {
            return message.createReply(QVariant::fromValue(QDBusVariant(QVariant(false))));
        }
        if (member == QLatin1String("OpenSession") && arguments.size() == 2) {
            return openSession(message);
        }
        if (member == QLatin1String("SearchItems") && !arguments.isEmpty()) {
            const auto asked = qdbus_cast<QMap<QString, QString>>(arguments.front());
            QList<QDBusObjectPath> unlocked;
            // An item matches when it has each attribute asked for with the same value; further
            // attributes do not matter, and an empty query matches everything. contains() is
            // needed because value() gives an empty string for a missing key, which would
            // otherwise match an attribute asked for with an empty value.
            const auto matches = [&asked](const QMap<QString, QString>& attributes) {
                bool all = true;
                for (auto it = asked.constBegin(); it != asked.constEnd(); ++it) {
                    all = all && attributes.value(it.key()) == it.value() && attributes.contains(it.key());
                }
                return all;
            };
            // The foreign item goes in first, so when both match, a client that simply takes the
            // first path gets the foreign one.
            if (m_state->foreignAttributes && matches(*m_state->foreignAttributes)) {
                unlocked.append(QDBusObjectPath(kForeignItemPath));
            }
            if (matches(m_state->attributes)) {
                unlocked.append(QDBusObjectPath(kItemPath));
            }
            // QMap keeps its keys sorted, so this holds for a query of exactly these two
            // attributes in whatever order they were sent; a third attribute makes it an ordinary
            // search.
            const bool confirmation =
                asked.keys() == QStringList{QStringLiteral("server"), QStringLiteral("user")};
            if (behaviour == Behaviour::searchTypedPairs ||
                (behaviour == Behaviour::confirmationTypedPairs && confirmation)) {
                // These replies ignore what matched. searchTypedPairs sends a(oo) and a proper
                // empty ao; confirmationTypedPairs sends a(oo) in both places, and answers its
                // other searches honestly.
                const QList<PathPair> pairs{{QDBusObjectPath(kItemPath), QDBusObjectPath(kItemPath)}};
                return message.createReply(
                    {QVariant::fromValue(pairs), behaviour == Behaviour::searchTypedPairs
                                                     ? QVariant::fromValue(QList<QDBusObjectPath>())
                                                     : QVariant::fromValue(pairs)});
            }
            return message.createReply(
                {QVariant::fromValue(unlocked), QVariant::fromValue(QList<QDBusObjectPath>())});
        }
        if (member == QLatin1String("GetSecrets") || member == QLatin1String("GetSecret")) {
            return secrets(message);
        }
        if (member == QLatin1String("Close")) {
            std::lock_guard lock(m_state->mutex);
            // The session's key goes with it: a later request for a secret that names this path
            // gets NoSession.
            m_state->sessions.remove(message.path());
            return message.createReply();
        }
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member);
    }

    QDBusMessage openSession(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        const QString algorithm = arguments.at(0).toString();
        const Behaviour behaviour = m_behaviour;
        const bool plain = algorithm == QLatin1String("plain");
        // A plain session is granted under every behaviour that answers. With plainSessionsOnly
        // the encrypted algorithm is refused like an unknown one, which leaves a client only the
        // plain one to try.
        if (!plain && (algorithm != kEncrypted || behaviour == Behaviour::plainSessionsOnly)) {
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                            QStringLiteral("Unsupported algorithm"));
        }
        QVariant output = QString();
        QByteArray key;
        if (!plain) {
            // The client's public key comes wrapped in a D-Bus variant. Each step below runs only
            // if the one before gave a value, so a failure anywhere ends in the InvalidArgs reply
            // and no session is made. HKDF is asked for 16 bytes, the size of an AES-128 key.
            const QByteArray peer = qdbus_cast<QDBusVariant>(arguments.at(1)).variant().toByteArray();
            auto pair = Crypto::Modp1024KeyPair::generate();
            auto shared = pair ? pair->sharedSecret(peer) : std::nullopt;
            auto derived = shared ? Crypto::hkdfSha256(*shared, {}, {}, 16) : std::nullopt;
            if (!derived) {
                return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                QStringLiteral("No key agreed"));
            }
            key = *derived;
            // Only the public key sent back is changed; the session is still stored with the key
            // derived from the real pair. A public key of 1 yields the shared secret 1 whatever
            // private exponent the client chose, and the text has the wrong type altogether.
            output = behaviour == Behaviour::publicKeyOne         ? QVariant(QByteArray(1, '\x01'))
                     : behaviour == Behaviour::publicKeyTypedText ? QVariant(QStringLiteral("no key"))
                                                                  : QVariant(pair->publicKey());
        }
        QString path;
        {
            std::lock_guard lock(m_state->mutex);
            // The count rises before use, so the first session is ".../session/s1". It is never
            // reset, so a closed session's path is not given out again.
            path = kSessionPrefix + QString::number(++m_sessionCount);
            m_state->sessions.insert(path, key);
        }
        return message.createReply(
            {QVariant::fromValue(QDBusVariant(output)), QVariant::fromValue(QDBusObjectPath(path))});
    }

    QDBusMessage secrets(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        const bool many = message.member() == QLatin1String("GetSecrets");
        // GetSecrets takes the items and then the session, GetSecret the session alone. With any
        // other number of arguments the path comes out empty, no session has it, and the call ends
        // in NoSession.
        const QVariant sessionArgument = many && arguments.size() == 2    ? arguments.at(1)
                                         : !many && arguments.size() == 1 ? arguments.at(0)
                                                                          : QVariant();
        const QString session = qdbus_cast<QDBusObjectPath>(sessionArgument).path();
        QByteArray key;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->sessions.contains(session)) {
                return message.createErrorReply(QStringLiteral("org.freedesktop.Secret.Error.NoSession"),
                                                QStringLiteral("No such session"));
            }
            key = m_state->sessions.value(session);
        }
        // The item asked for: the foreign one only when asked for by its path.
        const QList<QDBusObjectPath> askedItems =
            many && arguments.size() == 2 ? qdbus_cast<QList<QDBusObjectPath>>(arguments.at(0))
                                          : QList<QDBusObjectPath>{QDBusObjectPath(message.path())};
        // Only the first path of a GetSecrets decides, and the reply holds one entry. Any path
        // other than the foreign item's is answered with the service's own item.
        const bool foreign = m_state->foreignAttributes && !askedItems.isEmpty() &&
                             askedItems.front().path() == kForeignItemPath;
        const QString itemPath = foreign ? kForeignItemPath : kItemPath;
        const QByteArray stored = foreign ? m_state->foreignSecret : m_state->secret;
        Secret secret{QDBusObjectPath(session), QByteArray(), stored, QStringLiteral("text/plain")};
        // An empty key marks a plain session. Otherwise each reply draws a fresh vector, so the
        // same secret is encrypted differently each time, and the client needs `parameters` to
        // decrypt it.
        if (!key.isEmpty()) {
            secret.parameters = Crypto::randomBytes(16).value_or(QByteArray(16, '\0'));
            secret.value = Crypto::aesCbcEncrypt(key, secret.parameters, stored).value_or(QByteArray());
        }
        // secretsTypedPaths sends a list of paths in place of the secret for both calls.
        // emptySecrets concerns GetSecrets alone, as a lone GetSecret has no map to leave empty
        // and is answered as usual.
        switch (m_behaviour) {
        case Behaviour::secretsTypedPaths:
            return message.createReply(
                QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kItemPath)}));
        case Behaviour::emptySecrets:
            if (many) {
                QDBusArgument map;
                // With no entry to infer them from, the key and value types must be named for the
                // empty map to have the right signature. That of Secret is known because the
                // constructor registers it.
                map.beginMap(QMetaType::fromType<QDBusObjectPath>(), QMetaType::fromType<Secret>());
                map.endMap();
                return message.createReply(QVariant::fromValue(map));
            }
            break;
        default:
            break;
        }
        if (!many) {
            return message.createReply(QVariant::fromValue(secret));
        }
        QDBusArgument map;
        map.beginMap(QMetaType::fromType<QDBusObjectPath>(), QMetaType::fromType<Secret>());
        map.beginMapEntry();
        map << QDBusObjectPath(itemPath) << secret;
        map.endMapEntry();
        map.endMap();
        return message.createReply(QVariant::fromValue(map));
    }

    std::shared_ptr<State> m_state;
    Behaviour m_behaviour = Behaviour::honest; // the call's, taken from the state as it came
    int m_sessionCount = 0;
};

FakeSecretService::FakeSecretService(QMap<QString, QString> attributes, QByteArray secret,
                                     Behaviour behaviour)
    : m_state(std::make_shared<State>()),
      m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName()))
{
    // Qt D-Bus can marshal these types only once they are registered, so it is done here, before
    // start() lets the first call in.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<PathPair>();
    qDBusRegisterMetaType<QList<PathPair>>();
    m_state->attributes = std::move(attributes);
    m_state->secret = std::move(secret);
    m_state->behaviour = behaviour;
}

FakeSecretService::~FakeSecretService()
{
    // The name goes first, so that no new call is addressed here, and then the object tree. The
    // object is deleted only after its thread has ended, as it may be at work there until then,
    // and the QThread only after wait(), as destroying a running one aborts the program. m_thread
    // is set only once start() finds the bus connected.
    m_connection.unregisterService(kServiceName);
    m_connection.unregisterObject(kServicePath, QDBusConnection::UnregisterTree);
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
    delete m_object;
    delete m_thread;
    QDBusConnection::disconnectFromBus(m_connection.name());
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
    // The thread's own random generators go with the thread before wait() returns: a Qt thread is
    // detached, so what glibc would free after its last line may still be held when the process
    // ends right after the service, and be reported as leaked.
    QObject::connect(m_thread, &QThread::finished, m_thread, [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);
    // The connection above is direct because the QThread object belongs to the thread that called
    // start(); a queued one would run the cleanup there and not on the thread that is ending.
    m_thread->start();
    // The name is not asked for if the object could not be registered. The thread runs by then in
    // either case, and the destructor ends it.
    return registered && m_connection.registerService(kServiceName);
}

void FakeSecretService::addForeignItem(QMap<QString, QString> attributes, QByteArray secret)
{
    // Both fields change under one lock. There is room for one foreign item, so a second call
    // replaces the first.
    std::lock_guard lock(m_state->mutex);
    m_state->foreignAttributes = std::move(attributes);
    m_state->foreignSecret = std::move(secret);
}

void FakeSecretService::setBehaviour(Behaviour behaviour)
{
    std::lock_guard lock(m_state->mutex);
    m_state->behaviour = behaviour;
}

QList<FakeSecretService::Call> FakeSecretService::calls() const
{
    std::lock_guard lock(m_state->mutex);
    // A copy made under the lock, which calls recorded later do not change.
    return m_state->calls;
}

// Sends three PropertiesChanged signals for the collection: one with a(oo) where the changed
// properties belong, one with ao, and last a proper one saying Locked is false. A client gets them
// in this order, so it sees the unlock only if it has got past the two misfits.
void FakeSecretService::announceUnlockAfterMisfits()
{
    const QString interface = QStringLiteral("org.freedesktop.Secret.Collection");
    const auto changed = [&](const QList<QVariant>& arguments) {
        QDBusMessage signal =
            QDBusMessage::createSignal(kCollectionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        signal.setArguments(arguments);
        return m_connection.send(signal);
    };
    changed({interface,
             QVariant::fromValue(QList<PathPair>{{QDBusObjectPath(kItemPath), QDBusObjectPath(kItemPath)}})});
    changed({interface, QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(kItemPath)})});
    changed({interface, QVariant::fromValue(QVariantMap{{QStringLiteral("Locked"), false}}),
             QVariant::fromValue(QStringList())});
}

// Sends the same well-formed signal `count` times without pause; zero or a negative count sends
// none.
void FakeSecretService::floodCollectionChanged(int count)
{
    QDBusMessage signal = QDBusMessage::createSignal(kServicePath, QStringLiteral("org.freedesktop.Secret.Service"),
                                                     QStringLiteral("CollectionChanged"));
    signal << QVariant::fromValue(QDBusObjectPath(kCollectionPath));
    for (int sent = 0; sent < count; ++sent) {
        (void)m_connection.send(signal);
    }
}

bool FakeSecretService::behaviourNamed(const QString& name, Behaviour* behaviour)
{
    static const QMap<QString, Behaviour> names{
        {QStringLiteral("honest"), Behaviour::honest},
        {QStringLiteral("plain-sessions-only"), Behaviour::plainSessionsOnly},
        {QStringLiteral("never-answers"), Behaviour::neverAnswers},
        {QStringLiteral("search-typed-pairs"), Behaviour::searchTypedPairs},
        {QStringLiteral("confirmation-typed-pairs"), Behaviour::confirmationTypedPairs},
        {QStringLiteral("secrets-typed-paths"), Behaviour::secretsTypedPaths},
        {QStringLiteral("empty-secrets"), Behaviour::emptySecrets},
        {QStringLiteral("public-key-one"), Behaviour::publicKeyOne},
        {QStringLiteral("public-key-typed-text"), Behaviour::publicKeyTypedText},
    };
    // The match is exact. For an unknown name `*behaviour` is left as it was, so the caller must
    // look at the result before using it.
    const auto found = names.constFind(name);
    if (found == names.constEnd()) {
        return false;
    }
    *behaviour = *found;
    return true;
}

} // namespace tambrel::testing
