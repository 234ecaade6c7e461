/*
 * Reads secrets over the session bus with blocking D-Bus calls, all sharing one deadline that is
 * measured again before each call. A read makes sure a session with an agreed key exists, searches
 * for the item, asks for its secret and decrypts it, in that order, since the secret request names
 * both the session and the item found. The session path and key last from one read to the next and
 * are dropped together by close(), after which the next read agrees on new ones. Searching and
 * labelling use neither and touch no member state. Failures travel as outcome kinds, so each step
 * returns the first one that is not `read`.
 */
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

#include <algorithm>
#include <climits>

namespace tambrel {

namespace {

using Outcome = SecretServiceReader::Outcome;
using Clock = SecretServiceReader::Clock;

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

constexpr qsizetype kSessionKeySize = 16; // AES-128
// How long a reader that goes waits for the service to end its session (the service answers at
// once); at quit the session has ended before, within the quit's own time.
constexpr std::chrono::milliseconds kCloseTimeWhenGone{250};

// QtDBus can marshal a string map as a{ss} only once its type is registered, so this has to run
// before a search builds its call.
void registerTypes()
{
    // A function-local static is initialised once even when threads race to it, which matters
    // because search() and setLabel() may be called from any thread.
    static const bool registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// Builds an outcome without a secret, so a failure has nothing for the caller to wipe.
Outcome outcome(Outcome::Kind kind, QString message)
{
    return Outcome{kind, QByteArray(), std::move(message)};
}

Outcome timedOut()
{
    return outcome(Outcome::Kind::timedOut, QStringLiteral("The secret service did not answer in time"));
}

// The milliseconds left until `deadline`; none left is 0.
int millisecondsUntil(Clock::time_point deadline)
{
    // Rounds up so that a fraction of a millisecond still counts: 0.3 ms left gives 1, while a
    // deadline 5 ms past gives -5, clamped to 0. The upper clamp keeps a very distant deadline
    // from overflowing the int that QtDBus takes as its timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, INT_MAX));
}

// Ends `session` with the service, waiting for its answer until `deadline`. With no time left
// nothing is sent: the service ends a session when its client leaves the bus.
void endSession(const QString& session, Clock::time_point deadline)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const int left = millisecondsUntil(deadline);
    // An empty path means that no session was opened or that it is closed already, so closing
    // twice sends nothing the second time.
    if (session.isEmpty() || !bus.isConnected() || left <= 0) {
        return;
    }
    QDBusMessage close = QDBusMessage::createMethodCall(
        kSecrets, session, QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close"));
    // A service gone meanwhile holds no session any more, and is not started for this.
    close.setAutoStartService(false);
    (void)bus.call(close, QDBus::Block, left);
}

} // namespace

SecretServiceReader::~SecretServiceReader()
{
    close(Clock::now() + kCloseTimeWhenGone);
}

// The key is wiped first, so it does not stay in memory while the service's answer is awaited. The
// path is cleared whether or not the service answered, because an empty path is what makes the
// next read open a session. A refusal noted in `m_refused` outlives this.
void SecretServiceReader::close(Clock::time_point deadline)
{
    Crypto::wipe(m_key);
    endSession(m_session, deadline);
    m_session.clear();
}

Outcome SecretServiceReader::ask(const QDBusMessage& call, const char* signature, Clock::time_point deadline,
                                 QDBusMessage* reply)
{
    const int left = millisecondsUntil(deadline);
    // Nothing is sent here and `*reply` stays as the caller made it, so a caller that looks at the
    // reply itself must expect an invalid message.
    if (left <= 0) {
        return timedOut();
    }
    *reply = QDBusConnection::sessionBus().call(call, QDBus::Block, left);
    if (reply->type() == QDBusMessage::ErrorMessage) {
        if (reply->errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            reply->errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
            return timedOut();
        }
        // The service's own answer, which the caller's other way of reading gets too.
        return outcome(Outcome::Kind::notUnlocked, reply->errorMessage());
    }
    // The signature match is what lets callers index the arguments and cast them without checking
    // their count or types. It does not look inside a variant, whose content the caller still has
    // to check.
    if (reply->type() != QDBusMessage::ReplyMessage || reply->signature() != QLatin1String(signature)) {
        return outcome(Outcome::Kind::failed,
                       QStringLiteral("The secret service answered %1 with a reply of the wrong type (%2)")
                           .arg(call.member(), reply->signature()));
    }
    return Outcome{Outcome::Kind::read, {}, {}};
}

SecretServiceReader::Found SecretServiceReader::search(const QMap<QString, QString>& attributes,
                                                       Clock::time_point deadline)
{
    registerTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface,
                                                       QStringLiteral("SearchItems"));
    call << QVariant::fromValue(attributes);
    QDBusMessage reply;
    Found found{ask(call, "aoao", deadline, &reply), {}, {}};
    if (found.outcome.kind == Outcome::Kind::read) {
        // The service lists unlocked items first and locked ones second; both lists have the same
        // type, so the signature cannot reveal a mix-up.
        found.unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
        found.locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    }
    return found;
}

bool SecretServiceReader::setLabel(const QMap<QString, QString>& attributes, const QString& label,
                                   Clock::time_point deadline)
{
    const Found found = search(attributes, deadline);
    if (found.outcome.kind != Outcome::Kind::read || found.unlocked.isEmpty()) {
        return false;
    }
    bool labelled = true;
    for (const QDBusObjectPath& item : found.unlocked) {
        QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, item.path(),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("Set"));
        call << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label")
             << QVariant::fromValue(QDBusVariant(label));
        QDBusMessage reply;
        // The call stands left of `&&` so that it is made for each item even after one has failed.
        // With three items of which the second fails, the third is still labelled and the result
        // is false. Once the deadline has passed, the remaining calls return without sending.
        labelled = ask(call, "", deadline, &reply).kind == Outcome::Kind::read && labelled;
    }
    return labelled;
}

// Sends a fresh public key, takes the service's key and the session path from the reply, and
// derives the session key from the shared secret. On success both `m_session` and `m_key` are set;
// on failure neither stays set.
Outcome SecretServiceReader::openSession(Clock::time_point deadline)
{
    auto pair = Crypto::Modp1024KeyPair::generate();
    if (!pair) {
        return outcome(Outcome::Kind::failed, QStringLiteral("No key pair for the secret service's session"));
    }
    QDBusMessage open = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface,
                                                       QStringLiteral("OpenSession"));
    open << QString::fromLatin1(kAlgorithm) << QVariant::fromValue(QDBusVariant(pair->publicKey()));
    QDBusMessage opened;
    Outcome asked = ask(open, "vo", deadline, &opened);
    // Looked at before `asked`, because ask() turns every error of the service into `notUnlocked`
    // and would hide this one. Only this error is remembered as a refusal; a timeout or another
    // error leaves the next read free to try again.
    if (opened.type() == QDBusMessage::ErrorMessage &&
        opened.errorName() == QLatin1String("org.freedesktop.DBus.Error.NotSupported")) {
        m_refused = true;
        return outcome(Outcome::Kind::refused,
                       QStringLiteral("The secret service offers no encrypted session"));
    }
    if (asked.kind != Outcome::Kind::read) {
        return asked;
    }
    const QVariant output = qdbus_cast<QDBusVariant>(opened.arguments().at(0)).variant();
    const QString path = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1)).path();
    if (path.isEmpty() || path == QLatin1String("/")) {
        return outcome(Outcome::Kind::failed, QStringLiteral("The secret service opened no session"));
    }
    // Stored before the key is checked, so that close() on the failure paths below can end the
    // session the service already holds.
    m_session = path;
    std::optional<QByteArray> shared;
    // The reply's signature only promises some variant here, so its content must prove to be a
    // byte array before it is used as a public key.
    if (output.metaType() == QMetaType::fromType<QByteArray>()) {
        shared = pair->sharedSecret(output.toByteArray());
    }
    if (!shared) {
        close(deadline);
        return outcome(Outcome::Kind::failed,
                       QStringLiteral("The secret service's public key is not one of the session's group"));
    }
    CoreDumps::exclude(*shared);
    auto key = Crypto::hkdfSha256(*shared, {}, {}, kSessionKeySize);
    // Wiped before the result is checked, so the shared secret is gone on the failure path too.
    Crypto::wipe(*shared);
    if (!key) {
        close(deadline);
        return outcome(Outcome::Kind::failed, QStringLiteral("No key for the secret service's session"));
    }
    CoreDumps::exclude(*key);
    m_key = std::move(*key);
    return Outcome{Outcome::Kind::read, {}, {}};
}

Outcome SecretServiceReader::read(const QMap<QString, QString>& attributes, Clock::time_point deadline)
{
    return read(QList<QMap<QString, QString>>{attributes}, deadline);
}

Outcome SecretServiceReader::read(const QList<QMap<QString, QString>>& searches, Clock::time_point deadline)
{
    if (m_refused) {
        return outcome(Outcome::Kind::refused,
                       QStringLiteral("The secret service offers no encrypted session"));
    }
    if (!QDBusConnection::sessionBus().isConnected()) {
        return outcome(Outcome::Kind::notUnlocked, QStringLiteral("No session bus"));
    }
    registerTypes();
    // The second round exists only for a session that the service no longer accepts. It searches
    // again as well, and both rounds draw on the same deadline.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_session.isEmpty()) {
            if (Outcome opened = openSession(deadline); opened.kind != Outcome::Kind::read) {
                return opened;
            }
        }
        Found found;
        for (const QMap<QString, QString>& attributes : searches) {
            found = search(attributes, deadline);
            if (found.outcome.kind != Outcome::Kind::read) {
                return found.outcome;
            }
            // A locked match ends the search too. If the narrow search finds one locked item and a
            // wider one would find an unlocked item, the wider is never asked and the read answers
            // `notUnlocked`.
            if (!found.unlocked.isEmpty() || !found.locked.isEmpty()) {
                break;
            }
        }
        const QList<QDBusObjectPath>& unlocked = found.unlocked;
        if (unlocked.isEmpty()) {
            return outcome(Outcome::Kind::notUnlocked, QStringLiteral("No unlocked item matches"));
        }
        // The first match, as libsecret's lookup takes it.
        QDBusMessage get = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface,
                                                          QStringLiteral("GetSecrets"));
        get << QVariant::fromValue(QList<QDBusObjectPath>{unlocked.front()})
            << QVariant::fromValue(QDBusObjectPath(m_session));
        QDBusMessage reply;
        Outcome asked = ask(get, "a{o(oayays)}", deadline, &reply);
        // Any error the service answers with counts here, not just one about the session. A
        // timeout or a reply of the wrong type is returned at once, and so is an error in the
        // second round.
        if (asked.kind == Outcome::Kind::notUnlocked && attempt == 0) {
            // The session may have ended with a restart of the service: opened anew once.
            close(deadline);
            continue;
        }
        if (asked.kind != Outcome::Kind::read) {
            return asked;
        }
        // The reply's type was checked: the map holds (oayays) structures by object path.
        const QDBusArgument map = reply.arguments().at(0).value<QDBusArgument>();
        // `sent` and `secret` keep two failures apart: no entry for the item at all, and an entry
        // that names another session or does not decrypt. The second casts doubt on the agreed key
        // and ends the session; the first leaves it open.
        std::optional<QByteArray> secret;
        bool sent = false;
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
            // Entries for other items are passed over, and only the first entry for the wanted
            // item counts, so a repeated one cannot replace it.
            if (item == unlocked.front() && !sent) {
                sent = true;
                if (itemSession.path() == m_session) {
                    // Parameters: the IV of the value's AES-128-CBC.
                    secret = Crypto::aesCbcDecrypt(m_key, parameters, value);
                }
            }
            // Done for each entry, including those that were not asked for.
            Crypto::wipe(value);
        }
        map.endMap();
        if (!sent) {
            return outcome(Outcome::Kind::failed,
                           QStringLiteral("The secret service sent no secret for the item"));
        }
        if (!secret) {
            // Not sealed as this session agreed: the next read agrees on a fresh key.
            close(deadline);
            return outcome(Outcome::Kind::failed,
                           QStringLiteral("The secret service sent a secret that does not decrypt"));
        }
        CoreDumps::exclude(*secret);
        return Outcome{Outcome::Kind::read, std::move(*secret), {}};
    }
    return outcome(Outcome::Kind::notUnlocked, QStringLiteral("The secret service ended the session"));
}

} // namespace tambrel
