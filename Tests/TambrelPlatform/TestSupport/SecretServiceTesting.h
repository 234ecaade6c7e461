#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>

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

// Has the keyring's prompter (gcr-prompter, started by the session bus when the keyring first needs
// it) show its prompts on `display`, as a desktop session's bus would.
inline bool showPromptsOn(const QString& display)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    QDBusArgument environment;
    environment.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    environment.beginMapEntry();
    environment << QStringLiteral("DISPLAY") << display;
    environment.endMapEntry();
    environment.endMap();
    call << QVariant::fromValue(environment);
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

// Asks the secret service to unlock a collection as any program may: its Unlock call and, when that
// hands back a prompt, the prompt started, which the keyring's prompter shows for a person to
// answer. True once the prompt is up (or the collection was unlocked already); the unlock is done
// when the collection's Locked turns false.
inline bool beginUnlock(const QString& path)
{
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        kSecretService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Unlock"));
    unlock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(path)});
    const QDBusMessage answered = QDBusConnection::sessionBus().call(unlock);
    if (answered.type() != QDBusMessage::ReplyMessage || answered.arguments().size() != 2) {
        return false;
    }
    const QString prompt = qdbus_cast<QDBusObjectPath>(answered.arguments().at(1)).path();
    if (prompt == QStringLiteral("/")) {
        return true;
    }
    QDBusMessage show = QDBusMessage::createMethodCall(kSecretService, prompt,
                                                      QStringLiteral("org.freedesktop.Secret.Prompt"),
                                                      QStringLiteral("Prompt"));
    show << QString();
    return QDBusConnection::sessionBus().call(show).type() == QDBusMessage::ReplyMessage;
}

// The labels (the names a keyring manager shows) of the unlocked items filed under `service` as
// QtKeychain files them (the attribute "server").
inline QStringList itemLabels(const QString& service)
{
    QDBusMessage search = QDBusMessage::createMethodCall(
        kSecretService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    QDBusArgument attributes;
    attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    attributes.beginMapEntry();
    attributes << QStringLiteral("server") << service;
    attributes.endMapEntry();
    attributes.endMap();
    search << QVariant::fromValue(attributes);
    const QDBusMessage found = QDBusConnection::sessionBus().call(search);
    QStringList labels;
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2) {
        return labels;
    }
    for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0))) {
        QDBusMessage get = QDBusMessage::createMethodCall(kSecretService, item.path(),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label");
        QDBusReply<QDBusVariant> label = QDBusConnection::sessionBus().call(get);
        labels << (label.isValid() ? label.value().variant().toString() : QString());
    }
    return labels;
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
