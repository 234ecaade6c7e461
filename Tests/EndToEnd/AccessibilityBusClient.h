#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace tambrel::endtoend {

// What a screen reader sees of a running program: the AT-SPI tree that the program publishes on
// the session's accessibility bus, read and acted on over D-Bus as Orca does. The bus is the one
// org.a11y.Bus hands out (at-spi-bus-launcher, started on demand by the session bus), so the test
// session must be a private one (run-with-keyring.sh). The program must publish its tree
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 for a Qt program without a screen reader running).
class AccessibilityBusClient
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

    AccessibilityBusClient();
    ~AccessibilityBusClient();
    AccessibilityBusClient(const AccessibilityBusClient&) = delete;
    AccessibilityBusClient& operator=(const AccessibilityBusClient&) = delete;

    // Asks the session for the accessibility bus and connects to it; false, with the reason in
    // `error()`, when there is none.
    bool connect();
    [[nodiscard]] const QString& error() const { return m_error; }

    // The root of the program with process id `pid` once it has joined the bus, waiting up to
    // `timeout`; empty when it does not.
    Node application(qint64 pid, std::chrono::milliseconds timeout);

    [[nodiscard]] QString name(const Node& node) const;
    [[nodiscard]] QString description(const Node& node) const;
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

    // The AT-SPI state numbers the tests read.
    static constexpr int stateSelected = 23;
    static constexpr int stateShowing = 25;

private:
    QDBusConnection m_bus;
    QString m_error;
};

} // namespace tambrel::endtoend
