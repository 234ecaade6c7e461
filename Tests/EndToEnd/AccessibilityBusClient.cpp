/*
 * Finds a program on the accessibility bus by its process id and reads and operates its objects
 * with blocking D-Bus calls. connect() must succeed first, since it replaces the unconnected
 * handle that the other methods call through. application() then gives the root node, from which
 * children() and find() lead to further nodes for the name, role, state and action calls. Nothing
 * is cached: each question goes to the program again, and a failed call reads as an empty value or
 * false.
 */
#include "AccessibilityBusClient.h"

#include "TestSupport/XTestEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>

namespace tambrel::endtoend {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// Qt looks connections up by this name, and a second connect under it would get the existing
// connection. The fixed name therefore suits one live client per process.
const QString kConnectionName = QStringLiteral("harnix-test-accessibility-bus");

// The (bus name, object path) pairs of an `a(so)` reply.
QList<AccessibilityBusClient::Node> nodesOf(const QVariant& value)
{
    QList<AccessibilityBusClient::Node> result;
    // The array of structures comes undecoded and must be read in its own nesting. Each extraction
    // moves on, which is what ends the loop.
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        result.push_back({service, path.path()});
    }
    argument.endArray();
    return result;
}

} // namespace

// No connection has been opened under the name yet, so this handle is an unconnected one until
// connect() assigns the real one.
AccessibilityBusClient::AccessibilityBusClient() : m_bus(kConnectionName) {}

AccessibilityBusClient::~AccessibilityBusClient()
{
    // Removes the name from Qt's list. m_bus still holds a handle at this point, so the connection
    // itself goes once that member is destroyed too.
    QDBusConnection::disconnectFromBus(kConnectionName);
}

bool AccessibilityBusClient::connect()
{
    QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Up to 20 seconds, because the service that answers may first have to be started by this very
    // call. An empty address counts as a failure as well.
    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 20000);
    if (!address.isValid() || address.value().isEmpty()) {
        m_error = QStringLiteral("no accessibility bus: ") + address.error().message();
        return false;
    }
    m_bus = QDBusConnection::connectToBus(address.value(), kConnectionName);
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("cannot connect to the accessibility bus: ") + m_bus.lastError().message();
        return false;
    }
    return true;
}

AccessibilityBusClient::Node AccessibilityBusClient::application(qint64 pid,
                                                                 std::chrono::milliseconds timeout)
{
    // Stays a null node when the time runs out, so callers can tell by isNull() that the program
    // was not found.
    Node found;
    testing::waitUntil(
        [&] {
            const QDBusMessage reply = m_bus.call(QDBusMessage::createMethodCall(
                kRegistry, kRootPath, kAccessible, QStringLiteral("GetChildren")));
            // A failed listing is not final: it counts as "not there yet" and is asked again until
            // the timeout.
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                return false;
            }
            for (const Node& application : nodesOf(reply.arguments().constFirst())) {
                // The bus itself knows which process owns a name. An owner that left after the
                // listing gives an invalid reply and is skipped.
                const QDBusReply<uint> owner = m_bus.interface()->servicePid(application.service);
                if (owner.isValid() && qint64(owner.value()) == pid) {
                    found = application;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

QString AccessibilityBusClient::name(const Node& node) const
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Get takes the interface that owns the property and then the property's name. It answers with
    // a variant, so the string is unwrapped twice below.
    get << kAccessible << QStringLiteral("Name");
    const QDBusReply<QDBusVariant> reply = m_bus.call(get);
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

QString AccessibilityBusClient::description(const Node& node) const
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kAccessible << QStringLiteral("Description");
    const QDBusReply<QDBusVariant> reply = m_bus.call(get);
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

QString AccessibilityBusClient::roleName(const Node& node) const
{
    const QDBusReply<QString> reply = m_bus.call(
        QDBusMessage::createMethodCall(node.service, node.path, kAccessible, QStringLiteral("GetRoleName")));
    return reply.isValid() ? reply.value() : QString();
}

QList<AccessibilityBusClient::Node> AccessibilityBusClient::children(const Node& node) const
{
    const QDBusMessage reply = m_bus.call(
        QDBusMessage::createMethodCall(node.service, node.path, kAccessible, QStringLiteral("GetChildren")));
    // An error, a timeout and a reply without values all become an empty list, the same as for an
    // object that has no children.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return nodesOf(reply.arguments().constFirst());
}

bool AccessibilityBusClient::hasState(const Node& node, int state) const
{
    const QDBusMessage reply = m_bus.call(
        QDBusMessage::createMethodCall(node.service, node.path, kAccessible, QStringLiteral("GetState")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    QList<uint> words;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument >> words;
    // The state set is a list of 32-bit words, lowest states first. State 25 is bit 25 of word 0,
    // and state 33 would be bit 1 of word 1. A word beyond the list means the state is not set.
    // The number must not be negative.
    const int word = state / 32;
    return word < words.size() && (words[word] & (1u << (state % 32))) != 0;
}

QList<AccessibilityBusClient::Action> AccessibilityBusClient::actions(const Node& node) const
{
    const QDBusMessage reply = m_bus.call(
        QDBusMessage::createMethodCall(node.service, node.path, kAction, QStringLiteral("GetActions")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    QList<Action> result;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name;
        QString description;
        QString keyBinding;
        argument.beginStructure();
        // All three strings are read to follow the structure's layout, though the key binding is
        // then dropped.
        argument >> name >> description >> keyBinding;
        argument.endStructure();
        result.push_back({name, description});
    }
    argument.endArray();
    return result;
}

bool AccessibilityBusClient::doAction(const Node& node, const QString& actionName) const
{
    // DoAction wants a number, not a name, so the position in the list just read is sent. This
    // holds only because actions() keeps the program's order. The first of several equal names is
    // taken.
    const QList<Action> offered = actions(node);
    for (int index = 0; index < offered.size(); ++index) {
        if (offered[index].name == actionName) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(node.service, node.path, kAction, QStringLiteral("DoAction"));
            call << index;
            const QDBusReply<bool> reply = m_bus.call(call);
            // True needs both an answer and a yes in it. A failed call and a refusal are not told
            // apart.
            return reply.isValid() && reply.value();
        }
    }
    return false;
}

QList<AccessibilityBusClient::Node>
AccessibilityBusClient::find(const Node& root, const std::function<bool(const Node&)>& accept,
                             const std::function<bool(const Node&)>& descend) const
{
    QList<Node> result;
    // A cycle in a broken tree must not hang the test: each object is visited once.
    QList<Node> seen;
    // A std::function, because a lambda needs a name it can call itself by.
    std::function<void(const Node&, int)> walk = [&](const Node& node, int depth) {
        // Depths 0 to 40 are expanded, so the search ends 41 levels below the root.
        if (depth > 40) {
            return;
        }
        for (const Node& child : children(node)) {
            if (child.isNull() || seen.contains(child)) {
                continue;
            }
            // Marked before the descent, so a path leading back to this object finds it already
            // seen.
            seen.push_back(child);
            if (accept(child)) {
                result.push_back(child);
            }
            // Without a descend function the walk enters each object, whether or not accept took
            // it.
            if (!descend || descend(child)) {
                walk(child, depth + 1);
            }
        }
    };
    walk(root, 0);
    return result;
}

} // namespace tambrel::endtoend
