#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QString>

// Helpers for tests that run against the throwaway gnome-keyring of run-with-keyring.sh.
namespace tambrel::testing {

inline const QString kSecretService = QStringLiteral("org.freedesktop.secrets");

// The object path of the session's default collection; empty when none answers.
inline QString defaultCollectionPath()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kSecretService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
    call << QStringLiteral("default");
    QDBusReply<QDBusObjectPath> reply = QDBusConnection::sessionBus().call(call);
    return reply.isValid() ? reply.value().path() : QString();
}

// Locks a collection without a prompt, as a screen locker or the user's "Lock" would.
inline bool lockCollection(const QString& path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kSecretService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(path)});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The password run-with-keyring.sh gives the throwaway login keyring.
inline const QByteArray kThrowawayKeyringPassword = QByteArrayLiteral("throwaway");

// A plain (unencrypted) session of this connection with the secret service; empty when none
// opens.
inline QDBusObjectPath openPlainSession()
{
    QDBusMessage open = QDBusMessage::createMethodCall(kSecretService, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = QDBusConnection::sessionBus().call(open);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2) {
        return {};
    }
    return qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));
}

// The Secret structure (oayays) that carries `value` in the clear over the plain `session`.
inline QDBusArgument plainSecret(const QDBusObjectPath& session, const QByteArray& value)
{
    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << value << QStringLiteral("text/plain");
    secret.endStructure();
    return secret;
}

// Unlocks a collection without a prompt, as logging in does: gnome-keyring's own unlock call with
// the password sent in the clear over a plain session of this connection.
inline bool unlockCollection(const QString& path, const QByteArray& password = kThrowawayKeyringPassword)
{
    const QDBusObjectPath session = openPlainSession();
    if (session.path().isEmpty()) {
        return false;
    }
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        kSecretService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(QDBusObjectPath(path))
           << QVariant::fromValue(plainSecret(session, password));
    return QDBusConnection::sessionBus().call(unlock).type() == QDBusMessage::ReplyMessage;
}

inline bool collectionIsLocked(const QString& path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kSecretService, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(call);
    return reply.isValid() && reply.value().variant().toBool();
}

} // namespace tambrel::testing
