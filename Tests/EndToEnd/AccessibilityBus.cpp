/*
 * Drives another program's accessible objects over D-Bus and records the events they send.
 * connect() asks the session bus for the address of a second bus and opens a named connection to
 * it, on which the later calls are made. listen() needs that connection and hangs a recorder on
 * it, which events() and waitForEvent() read. Tree reading builds up from single blocking calls
 * (children, states, names) to the on-screen walk, and from there to the focus and element waits
 * that repeat that walk. A failed read comes back as an empty value, so the waits simply look
 * again.
 */
#include "AccessibilityBus.h"

#include "EndToEndSupport.h"
#include "TestSupport/XTestEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QUuid>
#include <QVariant>

#include <algorithm>

namespace tambrel::endtoend {

// Keeps the events the bus delivers to the test's connection.
class AccessibilityEventRecorder final : public QObject
{
    Q_OBJECT

public:
    // Filled by received() in order of arrival and emptied by clearEvents().
    // AccessibilityBus::events() hands out a reference to this very vector, so elements held by
    // reference do not outlive an append or a clear.
    std::vector<AccessibilityBus::Event> events;

public slots:
    // listen() connects this slot by its text signature, so renaming it or changing its parameter
    // breaks the connection at run time, not at compile time. Taking the whole message gives
    // access to the sender and path besides the arguments.
    void received(const QDBusMessage& message);
};

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
// Asked of the registry service, this object has the programs on the bus as its children.
// application() and walkShowing() both start from it.
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// The (bus name, object path) pairs of an `a(so)` reply.
QList<AccessibilityBus::Node> nodesOf(const QVariant& value)
{
    QList<AccessibilityBus::Node> result;
    // Qt hands over a compound type such as an array of structures undecoded. It has to be read in
    // the order and nesting it was written, and each read moves the position on until atEnd()
    // holds.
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

// Reads through the standard Properties interface, whose Get wraps the value in a variant, hence
// the double unwrapping. A failed call and a property that is really empty both give an empty
// string.
QString accessibleProperty(const QDBusConnection& bus, const AccessibilityBus::Node& node,
                           const QString& property)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kAccessible << property;
    // The limit of 3 seconds keeps a program that does not answer from holding the test for Qt's
    // longer default time.
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 3000);
    return reply.isValid() ? reply.value().variant().toString() : QString();
}

} // namespace

// Qt keeps connections by name and returns the existing one when a name is reused, so a fresh UUID
// gives each instance its own. The name must be initialised before m_bus, which is built from it.
// No connection has that name yet, so m_bus counts as not connected until connect() replaces it.
AccessibilityBus::AccessibilityBus()
    : m_connectionName(QStringLiteral("harnix-test-accessibility-") +
                       QUuid::createUuid().toString(QUuid::Id128)),
      m_bus(m_connectionName)
{
}

namespace {

// The object an event's value names: an `(so)` pair inside the variant; empty when it names none.
AccessibilityBus::Node nodeInValue(const QVariant& value)
{
    // The event argument is itself a variant. Once unwrapped, a plain value such as a string has
    // its own Qt type, and only a compound one is still a QDBusArgument.
    const QVariant inner = value.value<QDBusVariant>().variant();
    if (inner.userType() != qMetaTypeId<QDBusArgument>()) {
        return {};
    }
    const auto argument = inner.value<QDBusArgument>();
    // The signature is checked before reading because other compound values can travel in the same
    // place, and extracting a string and a path from them would not give a node.
    if (argument.currentSignature() != QLatin1String("(so)")) {
        return {};
    }
    QString service;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> service >> path;
    argument.endStructure();
    return {service, path.path()};
}

} // namespace

void AccessibilityEventRecorder::received(const QDBusMessage& message)
{
    // An event with fewer than four arguments is still recorded, with its interface, member and
    // source but an empty kind, a detail of 0 and no value.
    AccessibilityBus::Event event;
    event.interface = message.interface();
    event.member = message.member();
    event.source = {message.service(), message.path()};
    const QList<QVariant> arguments = message.arguments();
    // The arguments are kind, detail, a second number that is not kept, and the value. For example
    // ("focused", 1, 0, variant) gives kind "focused" and detail 1.
    if (arguments.size() >= 4) {
        event.kind = arguments[0].toString();
        event.detail = arguments[1].toInt();
        event.value = nodeInValue(arguments[3]);
        // The same variant is looked at twice: nodeInValue() takes it when it holds an object,
        // this branch when it holds a string. So at most one of value and text is filled.
        const QVariant carried = arguments[3].value<QDBusVariant>().variant();
        if (carried.userType() == QMetaType::QString) {
            event.text = carried.toString();
        }
    }
    events.push_back(std::move(event));
}

AccessibilityBus::~AccessibilityBus()
{
    // QDBusConnection is a counted handle, and Qt closes a connection only when the last handle is
    // gone. Letting go of ours first allows the disconnect by name to really close it.
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AccessibilityBus::connect()
{
    QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // The limit is far longer than for reads from the tree, since this call may first have to
    // start the service that answers it.
    const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 20000);
    if (!address.isValid() || address.value().isEmpty()) {
        m_error = QStringLiteral("no accessibility bus: ") + address.error().message();
        return false;
    }
    // This is a connection of its own beside the session bus. Bus names found on one mean nothing
    // on the other, so node calls have to go through m_bus.
    m_bus = QDBusConnection::connectToBus(address.value(), m_connectionName);
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("cannot connect to the accessibility bus: ") + m_bus.lastError().message();
        return false;
    }
    return true;
}

// Works in two steps: first subscribe to the signals on the bus, then tell the registry that a
// listener exists. In this order, events that programs send as soon as they learn of the listener
// already have a receiver.
bool AccessibilityBus::listen()
{
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("not connected to the accessibility bus");
        return false;
    }
    // A repeated listen() starts with an empty record, as the earlier recorder and its events are
    // destroyed here.
    m_recorder = std::make_unique<AccessibilityEventRecorder>();
    // Signals outside this table do not reach the recorder. To hear another one, add its row here
    // and make sure its class is among those registered below.
    const std::pair<const char*, const char*> heard[] = {
        {"org.a11y.atspi.Event.Object", "StateChanged"},
        {"org.a11y.atspi.Event.Object", "ActiveDescendantChanged"},
        {"org.a11y.atspi.Event.Object", "SelectionChanged"},
        {"org.a11y.atspi.Event.Object", "PropertyChange"},
        {"org.a11y.atspi.Event.Focus", "Focus"},
        {"org.a11y.atspi.Event.Window", "Activate"},
    };
    for (const auto& [interface, member] : heard) {
        // The empty service and path match any sender and any object, so programs that join the
        // bus later are heard too.
        if (!m_bus.connect(QString(), QString(), QString::fromLatin1(interface), QString::fromLatin1(member),
                           m_recorder.get(), SLOT(received(QDBusMessage)))) {
            m_error = QStringLiteral("cannot listen for ") + QString::fromLatin1(member);
            return false;
        }
    }
    // The programs send only what some listener registered for.
    for (const char* kind : {"object:", "focus:", "window:"}) {
        QDBusMessage registration = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"), kRegistry,
            QStringLiteral("RegisterEvent"));
        // A class name with nothing after the colon asks for all events of that class, a wider set
        // than the table above lets through.
        registration << QString::fromLatin1(kind);
        const QDBusMessage reply = m_bus.call(registration, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            m_error = QStringLiteral("the registry refused the listener: ") + reply.errorMessage();
            return false;
        }
    }
    return true;
}

const std::vector<AccessibilityBus::Event>& AccessibilityBus::events() const
{
    // Lets the method return a reference even before listen() has made a recorder.
    static const std::vector<Event> none;
    return m_recorder ? m_recorder->events : none;
}

void AccessibilityBus::clearEvents()
{
    // Only the record is emptied. The recorder stays subscribed, so a test can clear, act and then
    // wait for what the action caused.
    if (m_recorder) {
        m_recorder->events.clear();
    }
}

std::optional<AccessibilityBus::Event>
AccessibilityBus::waitForEvent(const std::function<bool(const Event&)>& condition,
                               std::chrono::milliseconds timeout) const
{
    // Each look scans the record from its oldest entry, so an event that came before this call
    // also satisfies the condition; call clearEvents() before the action to rule that out. The
    // match is copied, since the vector may change later, and it stays in the record.
    std::optional<Event> found;
    testing::waitUntil(
        [&] {
            for (const Event& event : events()) {
                if (condition(event)) {
                    found = event;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

AccessibilityBus::Node AccessibilityBus::application(qint64 pid, std::chrono::milliseconds timeout)
{
    Node found;
    testing::waitUntil(
        [&] {
            // The tree does not tell process ids, so each child of the registry root is matched by
            // asking the bus which process owns its bus name. The list is fetched anew on each
            // look, because the program may join at any moment.
            for (const Node& application : children({kRegistry, kRootPath})) {
                const QDBusReply<uint> owner = m_bus.interface()->servicePid(application.service);
                // A program can leave between the listing and this question. The reply is then
                // invalid and the entry is passed over.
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

QString AccessibilityBus::name(const Node& node) const
{
    return accessibleProperty(m_bus, node, QStringLiteral("Name"));
}

QString AccessibilityBus::description(const Node& node) const
{
    return accessibleProperty(m_bus, node, QStringLiteral("Description"));
}

QString AccessibilityBus::text(const Node& node) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, QStringLiteral("org.a11y.atspi.Text"),
                                                       QStringLiteral("GetText"));
    // The start and end offsets: -1 as the end stands for the end of the text, so its length need
    // not be asked first.
    call << 0 << -1;
    const QDBusReply<QString> reply = m_bus.call(call, QDBus::Block, 3000);
    return reply.isValid() ? reply.value() : QString();
}

QString AccessibilityBus::roleName(const Node& node) const
{
    const QDBusReply<QString> reply = m_bus.call(
        QDBusMessage::createMethodCall(node.service, node.path, kAccessible, QStringLiteral("GetRoleName")),
        QDBus::Block, 3000);
    return reply.isValid() ? reply.value() : QString();
}

std::optional<QVariant> AccessibilityBus::firstReplied(const Node& node, const QString& interface,
                                                      const QString& method) const
{
    const QDBusMessage reply =
        m_bus.call(QDBusMessage::createMethodCall(node.service, node.path, interface, method), QDBus::Block, 3000);
    // A timed-out call also arrives as an error message, so refusal, timeout and a reply without
    // values all end here as nothing.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst();
}

QList<AccessibilityBus::Node> AccessibilityBus::children(const Node& node) const
{
    const std::optional<QVariant> reply = firstReplied(node, kAccessible, QStringLiteral("GetChildren"));
    // A leaf and an object that did not answer look the same to callers: both have no children.
    return reply ? nodesOf(*reply) : QList<Node>();
}

quint64 AccessibilityBus::states(const Node& node) const
{
    const std::optional<QVariant> reply = firstReplied(node, kAccessible, QStringLiteral("GetState"));
    if (!reply) {
        return 0;
    }
    QList<uint> words;
    const QVariant& value = *reply;
    // The array arrives undecoded or already as a list, depending on whether Qt knows the type at
    // that point; both forms are accepted.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        value.value<QDBusArgument>() >> words;
    } else {
        words = value.value<QList<uint>>();
    }
    quint64 bits = 0;
    // The first word holds states 0 to 31, the second 32 to 63. State 12 is bit 12 of word 0, and
    // state 40 would be bit 8 of word 1, shifted by 32 to bit 40. Words past the second are left
    // out because a shift by 64 is undefined for a 64-bit value.
    for (qsizetype index = 0; index < std::min<qsizetype>(words.size(), 2); ++index) {
        bits |= quint64(words[index]) << (32 * index);
    }
    return bits;
}

bool AccessibilityBus::hasState(const Node& node, int state) const
{
    // The range test comes first, so a number outside 0 to 63 neither reaches the shift nor costs
    // a bus call. For state 12 the mask is 4096.
    return state >= 0 && state < 64 && (states(node) & (quint64(1) << state)) != 0;
}

QList<AccessibilityBus::Action> AccessibilityBus::actions(const Node& node) const
{
    const std::optional<QVariant> reply = firstReplied(node, kAction, QStringLiteral("GetActions"));
    if (!reply) {
        return {};
    }
    QList<Action> result;
    const auto argument = reply->value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name;
        QString description;
        QString keyBinding;
        argument.beginStructure();
        // The key binding is not returned, but it has to be read, as the fields of a structure
        // come one after the other.
        argument >> name >> description >> keyBinding;
        argument.endStructure();
        // The order must stay as received: doAction() uses the position in this list as the
        // action's number.
        result.push_back({name, description});
    }
    argument.endArray();
    return result;
}

bool AccessibilityBus::doAction(const Node& node, const QString& actionName) const
{
    // The interface performs actions by number, so the name is looked up in a freshly read list
    // and its position is sent. With duplicate names the first wins. False covers an action not
    // offered, a failed call and a program that answers no.
    const QList<Action> offered = actions(node);
    for (int index = 0; index < offered.size(); ++index) {
        if (offered[index].name == actionName) {
            QDBusMessage call =
                QDBusMessage::createMethodCall(node.service, node.path, kAction, QStringLiteral("DoAction"));
            call << index;
            const QDBusReply<bool> reply = m_bus.call(call);
            return reply.isValid() && reply.value();
        }
    }
    return false;
}

QList<AccessibilityBus::Node> AccessibilityBus::find(const Node& root,
                                                     const std::function<bool(const Node&)>& accept,
                                                     const std::function<bool(const Node&)>& descend) const
{
    QList<Node> result;
    // A cycle in a broken tree must not hang the test: each object is visited once.
    QList<Node> seen;
    std::function<void(const Node&, int)> walk = [&](const Node& node, int depth) {
        // Bounds the recursion besides the seen list: calls at depth 0 to 40 read children, so
        // objects up to 41 levels below the root are reached.
        if (depth > 40) {
            return;
        }
        for (const Node& child : children(node)) {
            // This also keeps an object that hangs under two parents from being reported twice.
            if (child.isNull() || seen.contains(child)) {
                continue;
            }
            seen.push_back(child);
            if (accept(child)) {
                result.push_back(child);
            }
            // Independent of accept: the children of a rejected object are still searched, and so
            // are those of an accepted one.
            if (!descend || descend(child)) {
                walk(child, depth + 1);
            }
        }
    };
    walk(root, 0);
    return result;
}

// Takes the state bits the walk has already read, which saves a call per object. The three texts
// are each a bus call of their own, made slightly later than the states.
AccessibilityBus::Element AccessibilityBus::element(const Node& node, quint64 bits) const
{
    Element result;
    result.name = name(node);
    result.description = description(node);
    result.role = roleName(node);
    result.focused = bits & (quint64(1) << stateFocused);
    result.checked = bits & (quint64(1) << stateChecked);
    result.showing = bits & (quint64(1) << stateShowing);
    return result;
}

void AccessibilityBus::walkShowing(const Node& node, int depth,
                                   const std::function<void(const Node&, quint64)>& visit) const
{
    if (depth > 40) {
        return;
    }
    for (const Node& child : children(node)) {
        const quint64 bits = states(child);
        // A child that is not showing is skipped with all that lies below it, without asking for
        // its children.
        if (!(bits & (quint64(1) << stateShowing))) {
            continue;
        }
        // The visit comes before the descent, so a parent is seen before its children. focused()
        // relies on this order to end with the innermost object.
        visit(child, bits);
        walkShowing(child, depth + 1, visit);
    }
}

void AccessibilityBus::walkShowing(const QString& application,
                                   const std::function<void(const Node&, quint64)>& visit) const
{
    if (!m_bus.isConnected()) {
        return;
    }
    for (const Node& program : children({kRegistry, kRootPath})) {
        // Compares the accessible name of each program. If several running programs share the
        // name, all of them are walked, one after the other.
        if (name(program) == application) {
            walkShowing(program, 0, visit);
        }
    }
}

std::vector<AccessibilityBus::Element> AccessibilityBus::elements(const QString& application) const
{
    std::vector<Element> result;
    walkShowing(application, [&](const Node& node, quint64 bits) { result.push_back(element(node, bits)); });
    return result;
}

std::optional<AccessibilityBus::Element> AccessibilityBus::focused(const QString& application) const
{
    // A container may report the focus of the control inside it (a button box, its button): the
    // innermost one, last in the walk, is the one with the focus. Only its words are asked for.
    std::optional<std::pair<Node, quint64>> innermost;
    // Each focused object replaces the one before it. If two separate branches both report the
    // focus, the later one in tree order is returned.
    walkShowing(application, [&](const Node& node, quint64 bits) {
        if (bits & (quint64(1) << stateFocused)) {
            innermost = std::make_pair(node, bits);
        }
    });
    return innermost ? std::optional<Element>(element(innermost->first, innermost->second)) : std::nullopt;
}

namespace {

// Asks `look` every 100 ms until it finds what is wanted or the time is up: the last element it saw.
std::optional<AccessibilityBus::Element>
lookUntil(std::chrono::milliseconds timeout,
          const std::function<bool(std::optional<AccessibilityBus::Element>& last)>& look)
{
    QElapsedTimer timer;
    timer.start();
    std::optional<AccessibilityBus::Element> last;
    // Looks at least once, even with a timeout of zero, and a look already begun is not cut short,
    // so the total can exceed the timeout. On timeout the last element seen is returned although
    // it did not satisfy the caller, who must check it.
    while (!look(last) && timer.elapsed() <= timeout.count()) {
        pause(100ms);
    }
    return last;
}

} // namespace

std::optional<AccessibilityBus::Element>
AccessibilityBus::waitForFocus(const QString& application,
                               const std::function<bool(const Element&)>& condition,
                               std::chrono::milliseconds timeout) const
{
    return lookUntil(timeout, [&](std::optional<Element>& last) {
        // Overwritten on each look, so the result is none when nothing had the focus at the last
        // look, even if something had it earlier.
        last = focused(application);
        return last && condition(*last);
    });
}

std::optional<AccessibilityBus::Element>
AccessibilityBus::waitForElement(const QString& application, const QString& name,
                                 const std::function<bool(const Element&)>& condition,
                                 std::chrono::milliseconds timeout) const
{
    return lookUntil(timeout, [&](std::optional<Element>& last) {
        for (const Element& candidate : elements(application)) {
            if (candidate.name == name) {
                // Kept across looks: on timeout this may be an element that has since gone from
                // the screen. When several objects share the name, one that meets the condition is
                // enough.
                last = candidate;
                if (condition(candidate)) {
                    return true;
                }
            }
        }
        return false;
    });
}

QStringList AccessibilityBus::focusAfterEach(const QString& application, const QString& keys, int count) const
{
    QStringList names;
    for (int step = 0; step < count; ++step) {
        // Has to be read before the key press, as it is what the new focus is compared with.
        const std::optional<Element> before = focused(application);
        if (!press(keys)) {
            // A placeholder keeps one entry per press, so positions in the list still match the
            // steps.
            names << QStringLiteral("(xdotool failed)");
            continue;
        }
        // A move is recognised by a change of name or role. If neither changes, the wait runs its
        // full default 10 seconds and the same name is added again.
        const auto after = waitForFocus(application, [&](const Element& element) {
            return !before || element.name != before->name || element.role != before->role;
        });
        names << (after ? after->name : QStringLiteral("(nothing)"));
    }
    return names;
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

std::string describe(const AccessibilityBus::Event& event)
{
    std::string text = event.member.toStdString();
    // Kind and detail are printed together or not at all, as a detail of 0 without a kind would
    // tell nothing.
    if (!event.kind.isEmpty()) {
        text += ' ' + event.kind.toStdString() + ' ' + std::to_string(event.detail);
    }
    text += " on " + event.source.service.toStdString() + event.source.path.toStdString();
    if (!event.value.isNull()) {
        text += " -> " + event.value.path.toStdString();
    }
    if (!event.text.isEmpty()) {
        text += " '" + event.text.toStdString() + "'";
    }
    return text;
}

} // namespace tambrel::endtoend

#include "AccessibilityBus.moc"
