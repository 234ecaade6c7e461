#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a screen reader sees of the programs of the test's session: the AT-SPI tree that each
// program publishes on the session's accessibility bus, read and acted on over D-Bus as Orca does.
// The bus is the one the session bus's "org.a11y.Bus" hands out (at-spi-bus-launcher, started on
// demand), so the test session must be a private one (run-with-keyring.sh). The programs must run
// with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (a Qt program otherwise waits for a screen reader to
// announce itself).
namespace tambrel::endtoend {

using namespace std::chrono_literals;

class AccessibilityBus
{
public:
    // One object of a program's tree: the bus name of the program and the object's path.
    struct Node
    {
        QString service;
        QString path;

        [[nodiscard]] bool isNull() const { return service.isEmpty() || path.isEmpty(); }
        bool operator==(const Node&) const = default;
    };

    // One action an object offers: its name ("Press", "Toggle", …) and description.
    struct Action
    {
        QString name;
        QString description;
    };

    // One on-screen object as the focus and state tests read it.
    struct Element
    {
        QString name;
        QString role; // AT-SPI role name: "push button", "text", "list", "scroll pane"…
        QString description;
        bool focused = false;
        bool checked = false;
        bool showing = false;
    };

    // One event a program sent on the bus, as a screen reader receives it.
    struct Event
    {
        QString interface; // "org.a11y.atspi.Event.Object", "…Event.Focus", "…Event.Window"
        QString member;    // "StateChanged", "ActiveDescendantChanged", "PropertyChange", "Focus", …
        QString kind;      // the first argument: "focused", "selected", "accessible-description"…
        int detail = 0;    // the second argument: 1 when a state is gained, a child's index, …
        Node source;       // the object the event is about
        Node value;        // the object the event names (the active descendant), when it names one
        QString text;      // the text it carries (the title of an activated window), when it carries one
    };

    // The AT-SPI state numbers the tests read.
    static constexpr int stateChecked = 4;
    static constexpr int stateFocused = 12;
    static constexpr int stateSelected = 23;
    static constexpr int stateShowing = 25;

    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Asks the session bus for the accessibility bus (starting it) and connects to it; false, with
    // the reason in `error()`, when it cannot.
    bool connect();
    [[nodiscard]] const QString& error() const { return m_error; }

    // Records the events every program sends from now on, and asks the programs to send them, as a
    // screen reader does by registering its listeners (object, focus and window events). A program
    // started afterwards sends them from its start. False, with the reason in `error()`, when the
    // registry does not take the listeners.
    bool listen();
    // The events recorded since listen() or the last clearEvents(), in the order they came.
    [[nodiscard]] const std::vector<Event>& events() const;
    void clearEvents();
    // Waits until an event recorded since the last clearEvents() satisfies `condition`; that event.
    std::optional<Event> waitForEvent(const std::function<bool(const Event&)>& condition,
                                      std::chrono::milliseconds timeout = 10s) const;

    // --- Objects of one program, by process ---

    // The root of the program with process id `pid` once it has joined the bus, waiting up to
    // `timeout`; empty when it does not.
    Node application(qint64 pid, std::chrono::milliseconds timeout);

    [[nodiscard]] QString name(const Node& node) const;
    [[nodiscard]] QString description(const Node& node) const;
    // The whole text the object offers through its text interface, as a screen reader reads a
    // text line by line; empty when it offers none.
    [[nodiscard]] QString text(const Node& node) const;
    // The role as the bridge names it: "list", "list item", "push button", "frame", …
    [[nodiscard]] QString roleName(const Node& node) const;
    [[nodiscard]] QList<Node> children(const Node& node) const;
    // Whether the object's state set holds `state` (an AtspiStateType number).
    [[nodiscard]] bool hasState(const Node& node, int state) const;
    [[nodiscard]] QList<Action> actions(const Node& node) const;
    // Performs the action named `actionName`; whether the program says it did.
    bool doAction(const Node& node, const QString& actionName) const;

    // Every object below `root` (depth first, `root` not included) for which `accept` holds; the
    // walk does not enter objects for which `descend` is false.
    QList<Node> find(const Node& root, const std::function<bool(const Node&)>& accept,
                     const std::function<bool(const Node&)>& descend = {}) const;

    // --- What is on screen of a program, by its application name ---

    // Every object of the program named `application` that is on screen, in tree order; empty
    // when the program is not on the bus.
    [[nodiscard]] std::vector<Element> elements(const QString& application) const;
    // The object of that program with the keyboard focus; none when no object has it.
    [[nodiscard]] std::optional<Element> focused(const QString& application) const;
    // Waits until the focused object satisfies `condition`; the last one seen (none when none had
    // the focus).
    std::optional<Element> waitForFocus(const QString& application,
                                        const std::function<bool(const Element&)>& condition,
                                        std::chrono::milliseconds timeout = 10s) const;
    // Waits until the object named `name` that is on screen satisfies `condition`.
    std::optional<Element> waitForElement(const QString& application, const QString& name,
                                          const std::function<bool(const Element&)>& condition,
                                          std::chrono::milliseconds timeout = 10s) const;

    // The names the focus takes on after each of `count` presses of `keys` (each press waits for
    // the focus to move).
    QStringList focusAfterEach(const QString& application, const QString& keys, int count) const;

private:
    // Calls `method` of `interface` on the node: the reply's first value, or nothing without one.
    [[nodiscard]] std::optional<QVariant> firstReplied(const Node& node, const QString& interface,
                                                       const QString& method) const;
    // The object's state set as one 64-bit word (bit n is AtspiStateType n); 0 when it cannot be read.
    [[nodiscard]] quint64 states(const Node& node) const;
    [[nodiscard]] Element element(const Node& node, quint64 states) const;
    // Visits the objects of `application` that are on screen, depth first, with their states;
    // hidden objects are not entered.
    void walkShowing(const QString& application, const std::function<void(const Node&, quint64)>& visit) const;
    void walkShowing(const Node& node, int depth, const std::function<void(const Node&, quint64)>& visit) const;

    QString m_connectionName;
    QDBusConnection m_bus;
    QString m_error;
    std::unique_ptr<class AccessibilityEventRecorder> m_recorder;
};

// How an event reads in a failure message: "StateChanged focused 1 on :1.5/…/2147483652".
std::string describe(const AccessibilityBus::Event& event);

// How an element reads in a failure message: "push button 'All' (focused)".
std::string describe(const std::optional<AccessibilityBus::Element>& element);

} // namespace tambrel::endtoend
