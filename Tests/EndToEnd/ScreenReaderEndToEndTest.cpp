#include "AccessibilityBus.h"
#include "EndToEndSupport.h"

#include "Foundation/Date.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

// What a screen reader reaches of the history panel through the desktop's accessibility bus: the
// program publishes its tree there (as it does whenever a screen reader runs), and the test reads
// and acts on it over D-Bus as the screen reader would.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

using Node = AccessibilityBus::Node;

// The rows of the panel's clip list, in list order.
QList<Node> clipRows(const AccessibilityBus& bus, const Node& application)
{
    const QList<Node> lists =
        bus.find(application, [&](const Node& node) { return bus.roleName(node) == QLatin1String("list"); });
    for (const Node& list : lists) {
        const QList<Node> rows = bus.children(list);
        if (!rows.isEmpty() && bus.roleName(rows.front()) == QLatin1String("list item")) {
            return rows;
        }
    }
    return {};
}

// The row whose spoken name holds `title`.
Node rowNamed(const AccessibilityBus& bus, const QList<Node>& rows, const QString& title)
{
    for (const Node& row : rows) {
        if (bus.name(row).contains(title)) {
            return row;
        }
    }
    return {};
}

QStringList actionNames(const AccessibilityBus& bus, const Node& node)
{
    QStringList names;
    for (const AccessibilityBus::Action& action : bus.actions(node)) {
        names << action.name;
    }
    return names;
}

bool favorite(const QJsonObject& report, const QString& title)
{
    for (const QJsonValue& clip : report.value(QStringLiteral("history")).toArray()) {
        if (clip.toObject().value(QStringLiteral("title")).toString() == title) {
            return clip.toObject().value(QStringLiteral("favorite")).toBool();
        }
    }
    return false;
}

} // namespace

TEST(ScreenReaderEndToEndTest, RowsOfferTheirActionsAndSelectionOverTheBusAndPasswordButtonsHaveNames)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
    ASSERT_TRUE(writeVault(
        data,
        {PasswordRecord(QUuid::createUuid(), QStringLiteral("Reader Test"),
                        QStringLiteral("https://reader.example.net"), QStringLiteral("reader@example.net"),
                        QStringLiteral("pw-2-not-real"), {},
                        OTPConfiguration(QByteArrayLiteral("12345678901234567890"),
                                         QStringLiteral("Reader Test"), QStringLiteral("reader@example.net"),
                                         OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0),
                        QStringLiteral("kept for the test"), currentDate())}));
    // The accessibility bus runs before the program starts, as in a desktop session, so the
    // program builds its windows with the bus listening; and, as with a screen reader running, it
    // publishes its tree there.
    AccessibilityBus bus;
    ASSERT_TRUE(bus.connect()) << bus.error().toStdString();
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    const QString oldest = QStringLiteral("first copy for the reader");
    const QString middle = QStringLiteral("second copy for the reader");
    const QString newest = QStringLiteral("third copy for the reader");
    for (const QString& text : {oldest, middle, newest}) {
        const QJsonObject captured = copyIntoHistory(data, text);
        ASSERT_TRUE(titles(captured.value(QStringLiteral("history")).toArray()).contains(text));
    }
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
    const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
        return window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
    });
    ASSERT_TRUE(window(shown, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool());

    const Node application = bus.application(harnix.processId(), 30s);
    ASSERT_FALSE(application.isNull()) << "Harnix did not join the accessibility bus";

    QList<Node> rows;
    tambrel::testing::waitUntil(
        [&] {
            rows = clipRows(bus, application);
            return rows.size() == 3;
        },
        20s);
    ASSERT_EQ(rows.size(), 3) << "the clip list's rows are not on the bus";

    // Every row offers what a click on it and on its buttons does.
    for (const Node& row : rows) {
        EXPECT_EQ(actionNames(bus, row).join(u',').toStdString(), "Press,Favorite,Delete")
            << bus.name(row).toStdString();
    }

    // The selection moves with Down, and the rows say which one holds it.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Down")}));
    const auto selectedNames = [&] {
        QStringList names;
        for (const Node& row : clipRows(bus, application)) {
            if (bus.hasState(row, AccessibilityBus::stateSelected)) {
                names << bus.name(row);
            }
        }
        return names;
    };
    QStringList selected;
    tambrel::testing::waitUntil(
        [&] {
            selected = selectedNames();
            return selected.size() == 1 && selected.front().contains(middle);
        },
        10s);
    ASSERT_EQ(selected.size(), 1) << selected.join(u'|').toStdString();
    EXPECT_TRUE(selected.front().contains(middle)) << selected.front().toStdString();

    // Favourite and delete through the bus.
    rows = clipRows(bus, application);
    ASSERT_TRUE(bus.doAction(rowNamed(bus, rows, oldest), QStringLiteral("Favorite")));
    const QJsonObject starred =
        waitForReport(data, [&](const QJsonObject& report) { return favorite(report, oldest); });
    EXPECT_TRUE(favorite(starred, oldest)) << QJsonDocument(starred).toJson().constData();
    rows = clipRows(bus, application);
    ASSERT_TRUE(bus.doAction(rowNamed(bus, rows, newest), QStringLiteral("Delete")));
    const QJsonObject deleted = waitForReport(data, [&](const QJsonObject& report) {
        return !titles(report.value(QStringLiteral("history")).toArray()).contains(newest);
    });
    EXPECT_FALSE(titles(deleted.value(QStringLiteral("history")).toArray()).contains(newest));

    // The password list: every button of its cards has a name to be read.
    ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Password Manager")));
    QList<Node> unnamed;
    QStringList named;
    tambrel::testing::waitUntil(
        [&] {
            unnamed.clear();
            named.clear();
            const QList<Node> buttons = bus.find(application, [&](const Node& node) {
                const QString role = bus.roleName(node);
                return (role == QLatin1String("push button") || role == QLatin1String("toggle button")) &&
                       bus.hasState(node, AccessibilityBus::stateShowing);
            });
            for (const Node& button : buttons) {
                const QString name = bus.name(button);
                if (name.isEmpty()) {
                    unnamed << button;
                } else {
                    named << name;
                }
            }
            return named.contains(QStringLiteral("Copy Password")) && unnamed.isEmpty();
        },
        20s);
    EXPECT_TRUE(named.contains(QStringLiteral("Copy Password"))) << named.join(u'|').toStdString();
    EXPECT_TRUE(named.contains(QStringLiteral("Delete login"))) << named.join(u'|').toStdString();
    QStringList described;
    for (const Node& button : unnamed) {
        described << bus.description(button) + u'@' + button.path;
    }
    EXPECT_TRUE(unnamed.isEmpty()) << "buttons without a name: " << described.join(u'|').toStdString();

    // Press is the row's default action, as Return: the panel closes (the use itself, pasting into
    // the window in front, is held by the panel's own end-to-end test).
    ASSERT_TRUE(clickWhenShown(data, QStringLiteral("All")));
    rows.clear();
    tambrel::testing::waitUntil(
        [&] {
            rows = clipRows(bus, application);
            return !rowNamed(bus, rows, middle).isNull();
        },
        10s);
    ASSERT_TRUE(bus.doAction(rowNamed(bus, rows, middle), QStringLiteral("Press")));
    const QJsonObject used = waitForReport(data, [&](const QJsonObject& report) {
        return !report.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool();
    });
    EXPECT_FALSE(used.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool());

    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd());
}
