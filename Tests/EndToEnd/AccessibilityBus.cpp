#include "AccessibilityBus.h"

#include "EndToEndSupport.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QUuid>

#include <iostream>

namespace tambrel::endtoend {

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString registryRoot = QStringLiteral("/org/a11y/atspi/accessible/root");

// Bits of the AT-SPI state set.
constexpr int stateChecked = 4;
constexpr int stateFocused = 12;
constexpr int stateShowing = 25;

struct Reference
{
    QString service;
    QString path;
};

QDBusMessage call(QDBusConnection& bus, const Reference& object, const QString& interface,
                  const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 3000);
}

std::vector<Reference> children(QDBusConnection& bus, const Reference& object)
{
    std::vector<Reference> result;
    const QDBusMessage reply = call(bus, object, accessibleInterface, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return result;
    }
    const auto argument = reply.arguments().front().value<QDBusArgument>();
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

QString stringProperty(QDBusConnection& bus, const Reference& object, const QString& name)
{
    const QDBusMessage reply = call(bus, object, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {accessibleInterface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().front().value<QDBusVariant>().variant().toString();
}

quint64 states(QDBusConnection& bus, const Reference& object)
{
    const QDBusMessage reply = call(bus, object, accessibleInterface, QStringLiteral("GetState"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return 0;
    }
    QList<uint> words;
    const QVariant value = reply.arguments().front();
    if (value.canConvert<QDBusArgument>() && value.userType() == qMetaTypeId<QDBusArgument>()) {
        value.value<QDBusArgument>() >> words;
    } else {
        words = value.value<QList<uint>>();
    }
    quint64 bits = 0;
    for (qsizetype index = 0; index < std::min<qsizetype>(words.size(), 2); ++index) {
        bits |= quint64(words[index]) << (32 * index);
    }
    return bits;
}

AccessibilityBus::Element element(QDBusConnection& bus, const Reference& object, quint64 bits)
{
    AccessibilityBus::Element result;
    result.name = stringProperty(bus, object, QStringLiteral("Name"));
    result.description = stringProperty(bus, object, QStringLiteral("Description"));
    const QDBusMessage role = call(bus, object, accessibleInterface, QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty()) {
        result.role = role.arguments().front().toString();
    }
    result.focused = bits & (quint64(1) << stateFocused);
    result.checked = bits & (quint64(1) << stateChecked);
    result.showing = bits & (quint64(1) << stateShowing);
    return result;
}

// The objects below `object` that are on screen, depth first.
void walk(QDBusConnection& bus, const Reference& object, int depth,
          std::vector<AccessibilityBus::Element>& out)
{
    if (depth > 40) {
        return;
    }
    for (const Reference& child : children(bus, object)) {
        const quint64 bits = states(bus, child);
        if (!(bits & (quint64(1) << stateShowing))) {
            continue;
        }
        out.push_back(element(bus, child, bits));
        walk(bus, child, depth + 1, out);
    }
}

} // namespace

AccessibilityBus::~AccessibilityBus()
{
    if (m_bus) {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

bool AccessibilityBus::connect()
{
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        std::cerr << "no accessibility bus: " << reply.errorMessage().toStdString() << '\n';
        return false;
    }
    m_connectionName = QStringLiteral("accessibility-") + QUuid::createUuid().toString(QUuid::Id128);
    m_bus = QDBusConnection::connectToBus(reply.arguments().front().toString(), m_connectionName);
    if (!m_bus->isConnected()) {
        std::cerr << "cannot reach the accessibility bus: " << m_bus->lastError().message().toStdString()
                  << '\n';
        return false;
    }
    return true;
}

std::vector<AccessibilityBus::Element> AccessibilityBus::elements(const QString& application)
{
    std::vector<Element> result;
    if (!m_bus) {
        return result;
    }
    for (const Reference& program :
         children(*m_bus, {QStringLiteral("org.a11y.atspi.Registry"), registryRoot})) {
        if (stringProperty(*m_bus, program, QStringLiteral("Name")) == application) {
            walk(*m_bus, program, 0, result);
        }
    }
    return result;
}

std::optional<AccessibilityBus::Element> AccessibilityBus::focused(const QString& application)
{
    for (const Element& candidate : elements(application)) {
        if (candidate.focused) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<AccessibilityBus::Element>
AccessibilityBus::waitForFocus(const QString& application,
                               const std::function<bool(const Element&)>& condition,
                               std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    std::optional<Element> last;
    while (true) {
        last = focused(application);
        if ((last && condition(*last)) || timer.elapsed() > timeout.count()) {
            return last;
        }
        pause(100ms);
    }
}

std::optional<AccessibilityBus::Element>
AccessibilityBus::waitForElement(const QString& application, const QString& name,
                                 const std::function<bool(const Element&)>& condition,
                                 std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    std::optional<Element> last;
    while (true) {
        for (const Element& candidate : elements(application)) {
            if (candidate.name == name) {
                last = candidate;
                if (condition(candidate)) {
                    return last;
                }
            }
        }
        if (timer.elapsed() > timeout.count()) {
            return last;
        }
        pause(100ms);
    }
}

std::string describe(const std::optional<AccessibilityBus::Element>& element)
{
    if (!element) {
        return "nothing";
    }
    std::string text = element->role.toStdString() + " '" + element->name.toStdString() + "'";
    if (element->focused) {
        text += " (focused)";
    }
    if (element->checked) {
        text += " (checked)";
    }
    return text;
}

} // namespace tambrel::endtoend
