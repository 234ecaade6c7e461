#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// What a screen reader sees of the programs of the test's session: the accessibility bus (AT-SPI),
// reached as assistive technologies reach it, through the session bus's "org.a11y.Bus". The
// programs must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (a Qt program otherwise waits for a
// screen reader to announce itself).
namespace tambrel::endtoend {

using namespace std::chrono_literals;

class AccessibilityBus
{
public:
    // One object of a program's accessibility tree.
    struct Element
    {
        QString name;
        QString role; // AT-SPI role name: "push button", "text", "list", "scroll pane"…
        QString description;
        bool focused = false;
        bool checked = false;
        bool showing = false;
    };

    AccessibilityBus() = default;
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Asks the session bus for the accessibility bus (starting it) and connects; false, with the
    // reason on stderr, when it cannot.
    bool connect();

    // Every object of the program named `application` (its application name) that is on screen,
    // in tree order; empty when the program is not on the bus.
    [[nodiscard]] std::vector<Element> elements(const QString& application);
    // The object of that program with the keyboard focus; none when no object has it.
    [[nodiscard]] std::optional<Element> focused(const QString& application);
    // Waits until the focused object satisfies `condition`; the last one seen (none when none had
    // the focus).
    std::optional<Element> waitForFocus(const QString& application,
                                        const std::function<bool(const Element&)>& condition,
                                        std::chrono::milliseconds timeout = 10s);
    // Waits until the object named `name` that is on screen satisfies `condition`.
    std::optional<Element> waitForElement(const QString& application, const QString& name,
                                          const std::function<bool(const Element&)>& condition,
                                          std::chrono::milliseconds timeout = 10s);

private:
    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
};

// How an element reads in a failure message: "push button 'All' (focused)".
std::string describe(const std::optional<AccessibilityBus::Element>& element);

} // namespace tambrel::endtoend
