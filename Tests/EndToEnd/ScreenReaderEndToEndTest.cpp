#include "AccessibilityBus.h"
#include "EndToEndSupport.h"

#include "Foundation/Date.h"
#include "History/ContentClassifier.h"
#include "History/ImageTextRecognitionPolicy.h"
#include "TestSupport/SampleClips.h"
#include "Transfer/HistoryTransferCodec.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <QMultiHash>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

// What a screen reader reaches of the history panel through the desktop's accessibility bus: the
// program publishes its tree there (as it does whenever a screen reader runs), and the test reads
// and acts on it over D-Bus as the screen reader would.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

using Node = AccessibilityBus::Node;

// The panel's clip list: the list whose children are list items.
Node clipList(const AccessibilityBus& bus, const Node& application)
{
    const QList<Node> lists =
        bus.find(application, [&](const Node& node) { return bus.roleName(node) == QLatin1String("list"); });
    for (const Node& list : lists) {
        const QList<Node> rows = bus.children(list);
        if (!rows.isEmpty() && bus.roleName(rows.front()) == QLatin1String("list item")) {
            return list;
        }
    }
    return {};
}

// The rows of the panel's clip list, in list order.
QList<Node> clipRows(const AccessibilityBus& bus, const Node& application)
{
    const Node list = clipList(bus, application);
    return list.isNull() ? QList<Node>() : bus.children(list);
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

// The names of the selected rows.
QStringList selectedRows(const AccessibilityBus& bus, const Node& application)
{
    QStringList names;
    for (const Node& row : clipRows(bus, application)) {
        if (bus.hasState(row, AccessibilityBus::stateSelected)) {
            names << bus.name(row);
        }
    }
    return names;
}

// Every object of the program's tree by name (hidden ones included), with its role.
QMultiHash<QString, QString> rolesByName(const AccessibilityBus& bus, const Node& application)
{
    QMultiHash<QString, QString> roles;
    for (const Node& node : bus.find(application, [](const Node&) { return true; })) {
        roles.insert(bus.name(node), bus.roleName(node));
    }
    return roles;
}

// All recorded events, for a failure message.
std::string recorded(const AccessibilityBus& bus)
{
    std::string text;
    for (const AccessibilityBus::Event& event : bus.events()) {
        if (event.member != QLatin1String("StateChanged") || event.kind == QLatin1String("focused") ||
            event.kind == QLatin1String("selected")) {
            text += "\n  " + describe(event);
        }
    }
    return text;
}

const QString harnixName = QStringLiteral("Harnix");

bool isFocused(const AccessibilityBus::Element& element)
{
    return element.focused;
}

// A Harnix started with a screen reader's listeners on the accessibility bus, so it sends the
// events a screen reader hears (focus, state and window events) from its start.
struct ListeningHarnix
{
    // `prepare` writes the scratch data folder before the start.
    bool start(const std::function<bool(const QString& data)>& prepare = {})
    {
        if (!scratch.isValid()) {
            return false;
        }
        data = scratch.path() + QStringLiteral("/harnix");
        if (prepare && !prepare(data)) {
            return false;
        }
        if (!bus.connect() || !bus.listen()) {
            return false;
        }
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        program = std::make_unique<HarnixProgram>(data, QStringList{QStringLiteral("--background")});
        qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        if (!program->waitUntilReady()) {
            return false;
        }
        application = bus.application(program->processId(), 30s);
        return !application.isNull();
    }

    // Opens the panel with the global shortcut; whether the search field then has the keyboard.
    bool openPanel()
    {
        press(QStringLiteral("alt+shift+w"));
        waitForReport(data, [](const QJsonObject& report) {
            return window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
        });
        // The search field has the keyboard; the selected row, told as the panel opens, is the
        // accessible focus beside it.
        const auto search = bus.waitForElement(harnixName, QStringLiteral("Search clipboard history"), isFocused);
        return search.has_value() && search->focused;
    }

    // Opens the settings from the panel; whether its first pane is shown.
    bool openSettings()
    {
        if (!clickWhenShown(data, QStringLiteral("Settings"))) {
            return false;
        }
        const auto general = bus.waitForElement(harnixName, QStringLiteral("General"),
                                                [](const AccessibilityBus::Element& e) { return e.checked; });
        return general && general->checked;
    }

    // Presses `keys` until the keyboard is on the control named `name`; whether it got there.
    bool tabTo(const QString& name, const QString& keys = QStringLiteral("Tab"), int most = 40)
    {
        // Each step reads the focus once it has moved, and starts the next from there.
        std::optional<AccessibilityBus::Element> now = bus.focused(harnixName);
        for (int step = 0; step < most && !(now && now->name == name); ++step) {
            if (!press(keys)) {
                return false;
            }
            const std::optional<AccessibilityBus::Element> before = now;
            now = bus.waitForFocus(harnixName, [&](const AccessibilityBus::Element& element) {
                return !before || element.name != before->name || element.role != before->role;
            });
        }
        return now && now->name == name;
    }

    QTemporaryDir scratch;
    QString data;
    AccessibilityBus bus;
    std::unique_ptr<HarnixProgram> program;
    Node application;
};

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

// The arrows move the selection and a screen reader follows: the selected row takes the accessible
// focus (a focus event on it, the list's active descendant, the focused state), whether the
// keyboard is in the search field or on the list. A favourite says so, and a clip deleted from its
// menu passes the selection and the focus to the clip that followed it.
TEST(ScreenReaderEndToEndTest, TheSelectedRowIsTheAccessibleFocusAsTheArrowsMoveTheList)
{
    ListeningHarnix harnix;
    ASSERT_TRUE(harnix.start()) << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;
    const QString oldest = QStringLiteral("first clip the reader hears");
    const QString middle = QStringLiteral("second clip the reader hears");
    const QString newest = QStringLiteral("third clip the reader hears");
    for (const QString& text : {oldest, middle, newest}) {
        ASSERT_TRUE(titles(copyIntoHistory(harnix.data, text).value(QStringLiteral("history")).toArray())
                        .contains(text));
    }
    ASSERT_TRUE(harnix.openPanel());
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return clipRows(bus, harnix.application).size() == 3; }, 20s));
    const Node list = clipList(bus, harnix.application);
    EXPECT_EQ(bus.name(list).toStdString(), "Clipboard history");

    const auto focusOn = [&](const QString& title) {
        return [&bus, title](const AccessibilityBus::Event& event) {
            return event.member == QLatin1String("Focus") && bus.name(event.source).contains(title);
        };
    };
    const auto activeDescendant = [&](const QString& title) {
        return [&bus, &list, title](const AccessibilityBus::Event& event) {
            return event.member == QLatin1String("ActiveDescendantChanged") && event.source == list &&
                   bus.name(event.value).contains(title);
        };
    };
    struct Step
    {
        const char* where;
        QString keys;
        QString to; // the clip whose row takes the focus
    };
    // Each key moves the accessible focus to the row of `to`: a focus event on it, the list's
    // active descendant, and the row focused and selected.
    const auto follows = [&](const Step& step) {
        bus.clearEvents();
        ASSERT_TRUE(press(step.keys));
        const auto focus = bus.waitForEvent(focusOn(step.to));
        ASSERT_TRUE(focus) << step.where << ": no focus event on the row" << recorded(bus);
        EXPECT_TRUE(bus.waitForEvent(activeDescendant(step.to))) << step.where << recorded(bus);
        EXPECT_TRUE(bus.hasState(focus->source, AccessibilityBus::stateFocused)) << step.where;
        EXPECT_TRUE(bus.hasState(focus->source, AccessibilityBus::stateSelected)) << step.where;
    };
    // From the search field, which keeps the keyboard; then on the list, reached by Shift+Tab
    // from the search field over the gear (it brings the focus to the selected row at once).
    const Step fromTheSearchField[] = {{"Down in the search field", QStringLiteral("Down"), middle},
                                       {"Down again in the search field", QStringLiteral("Down"), oldest},
                                       {"Up in the search field", QStringLiteral("Up"), middle}};
    for (const Step& step : fromTheSearchField) {
        follows(step);
        const auto search = bus.waitForElement(harnixName, QStringLiteral("Search clipboard history"), isFocused);
        EXPECT_TRUE(search && search->focused) << step.where << ": the keyboard left the search field";
    }
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Open settings"), QStringLiteral("shift+Tab"), 2));
    bus.clearEvents();
    ASSERT_TRUE(press(QStringLiteral("shift+Tab")));
    EXPECT_TRUE(bus.waitForEvent(focusOn(middle))) << "the list took the keyboard" << recorded(bus);
    for (const Step& step : {Step{"Down on the list", QStringLiteral("Down"), oldest},
                             Step{"Up on the list", QStringLiteral("Up"), middle}}) {
        follows(step);
    }

    // The row's menu by the keyboard: its first entry makes the clip a favourite, which moves to
    // the top, says so, and offers to remove the favourite as the menu then does.
    ASSERT_TRUE(press(QStringLiteral("shift+F10")));
    pause(500ms);
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_TRUE(favorite(waitForReport(harnix.data, [&](const QJsonObject& r) { return favorite(r, middle); }),
                         middle));
    Node starred;
    ASSERT_TRUE(tambrel::testing::waitUntil(
        [&] {
            starred = rowNamed(bus, clipRows(bus, harnix.application), middle);
            return !starred.isNull() && bus.name(starred).endsWith(QStringLiteral(", Favorite"));
        },
        10s))
        << bus.name(starred).toStdString();
    EXPECT_EQ(actionNames(bus, starred).join(u',').toStdString(), "Press,Remove favorite,Delete");
    const Node plain = rowNamed(bus, clipRows(bus, harnix.application), newest);
    EXPECT_FALSE(bus.name(plain).contains(QStringLiteral("Favorite"))) << bus.name(plain).toStdString();
    EXPECT_EQ(actionNames(bus, plain).join(u',').toStdString(), "Press,Favorite,Delete");

    // Down to the newest clip (now second, under the favourite), and Delete from its menu: the
    // selection and the focus go on to the clip that followed it, not back to the top.
    bus.clearEvents();
    ASSERT_TRUE(press(QStringLiteral("Down")));
    ASSERT_TRUE(bus.waitForEvent(focusOn(newest))) << recorded(bus);
    ASSERT_TRUE(press(QStringLiteral("shift+F10")));
    pause(500ms);
    bus.clearEvents();
    ASSERT_TRUE(press(QStringLiteral("Down")));
    ASSERT_TRUE(press(QStringLiteral("Return")));
    const QJsonObject deleted = waitForReport(harnix.data, [&](const QJsonObject& report) {
        return !titles(report.value(QStringLiteral("history")).toArray()).contains(newest);
    });
    ASSERT_FALSE(titles(deleted.value(QStringLiteral("history")).toArray()).contains(newest));
    QStringList selected;
    tambrel::testing::waitUntil(
        [&] {
            selected = selectedRows(bus, harnix.application);
            return selected.size() == 1 && selected.front().contains(oldest);
        },
        10s);
    EXPECT_TRUE(selected.size() == 1 && selected.front().contains(oldest))
        << "selected after the deletion: " << selected.join(u'|').toStdString();
    EXPECT_TRUE(bus.waitForEvent(focusOn(oldest))) << "no focus on the neighbour" << recorded(bus);

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd());
}

// The login editor names each field by its caption; Tab goes through a saved login's card as it
// reads, the one-time code before Edit; and a login deleted through its alert hands the keyboard
// to its neighbour (the card before it, when it was the last).
TEST(ScreenReaderEndToEndTest, LoginFieldsAreNamedTheCodeComesBeforeEditAndADeletedLoginHandsTheKeyboardOn)
{
    ListeningHarnix harnix;
    // Each with a one-time code, so that whichever card comes first shows one.
    const auto login = [](const QString& service) {
        return PasswordRecord(QUuid::createUuid(), service, QStringLiteral("https://login.example.net"),
                              QStringLiteral("reader@example.net"), QStringLiteral("pw-not-real"), {},
                              OTPConfiguration(QByteArrayLiteral("12345678901234567890"), service,
                                               QStringLiteral("reader"), OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0),
                              QStringLiteral("kept for the test"), currentDate());
    };
    ASSERT_TRUE(harnix.start([&](const QString& data) {
        writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
        return writeVault(data, {login(QStringLiteral("Alpha Mail")), login(QStringLiteral("Beta Bank"))});
    })) << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;
    ASSERT_TRUE(harnix.openPanel());
    ASSERT_TRUE(clickWhenShown(harnix.data, QStringLiteral("Password Manager")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("Add Login"), [](const auto&) { return true; }));

    // Tab from the search field through the header and both cards, as they read: the code, which
    // stands above Edit, comes before it.
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Search password manager"), QStringLiteral("Tab"), 60));
    QStringList order;
    QString firstService; // what the first card's service button says
    for (int step = 0; step < 40 && order.count(QStringLiteral("Delete login")) < 2; ++step) {
        order << bus.focusAfterEach(harnixName, QStringLiteral("Tab"), 1);
        const std::optional<AccessibilityBus::Element> now = bus.focused(harnixName);
        if (firstService.isEmpty() && now && now->name == QStringLiteral("Copy Service")) {
            firstService = now->description;
        }
    }
    const qsizetype service = order.indexOf(QStringLiteral("Copy Service"));
    const qsizetype code = order.indexOf(QStringLiteral("Copy One-time code"));
    const qsizetype edit = order.indexOf(QStringLiteral("Edit"));
    EXPECT_TRUE(service >= 0 && code > service && code < edit) << order.join(u',').toStdString();
    ASSERT_EQ(order.count(QStringLiteral("Delete login")), 2) << order.join(u',').toStdString();
    ASSERT_FALSE(firstService.isEmpty());

    // The last card's login deleted through its alert: the keyboard goes back to the card before
    // it, not out of the list.
    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("Delete"), [](const auto&) { return true; }));
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Delete"), QStringLiteral("Tab"), 4));
    ASSERT_TRUE(press(QStringLiteral("space")));
    const auto previous = bus.waitForFocus(harnixName, [](const AccessibilityBus::Element& element) {
        return element.name == QStringLiteral("Copy Service");
    });
    EXPECT_TRUE(previous && previous->name == QStringLiteral("Copy Service") && previous->description == firstService)
        << "after the deletion the keyboard is on " << describe(previous) << " ("
        << (previous ? previous->description.toStdString() : std::string()) << "), not on the card of "
        << firstService.toStdString();

    // Add Login, then Login Details: every field is named by its caption.
    const QStringList fields = {QStringLiteral("Service"), QStringLiteral("Website"), QStringLiteral("User name"),
                                QStringLiteral("Password"), QStringLiteral("Notes"), QStringLiteral("OTP setup")};
    const std::pair<QString, QString> editors[] = {{QStringLiteral("Add Login"), QStringLiteral("Add Login")},
                                                   {QStringLiteral("Edit"), QStringLiteral("Login Details")}};
    for (const auto& [opener, title] : editors) {
        ASSERT_TRUE(clickWhenShown(harnix.data, opener)) << opener.toStdString();
        const auto sheet = bus.waitForElement(harnixName, title, [](const AccessibilityBus::Element& element) {
            return element.role == QLatin1String("dialog");
        });
        ASSERT_TRUE(sheet && sheet->role == QLatin1String("dialog")) << title.toStdString() << " did not open";
        QStringList named;
        QStringList unnamed;
        for (const AccessibilityBus::Element& element : bus.elements(harnixName)) {
            if (element.role == QLatin1String("text") || element.role == QLatin1String("password text")) {
                (element.name.isEmpty() ? unnamed : named) << element.name + u'/' + element.description;
            }
        }
        for (const QString& field : fields) {
            EXPECT_TRUE(std::any_of(named.begin(), named.end(),
                                    [&](const QString& entry) { return entry.startsWith(field + u'/'); }))
                << opener.toStdString() << ": no field named " << field.toStdString() << " among "
                << named.join(u'|').toStdString();
        }
        EXPECT_TRUE(unnamed.isEmpty()) << opener.toStdString() << ": unnamed fields "
                                       << unnamed.join(u'|').toStdString();
        ASSERT_TRUE(press(QStringLiteral("Escape")));
        ASSERT_TRUE(bus.waitForFocus(harnixName, [](const AccessibilityBus::Element& element) {
            return element.role != QLatin1String("text") || element.name == QStringLiteral("Search password manager");
        }));
        pause(300ms);
    }

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd());
}

// What the windows' own accessibility labels say is the name a screen reader reads on the bus.
TEST(ScreenReaderEndToEndTest, EveryAccessibilityLabelOfThePanelAndTheSettingsIsTheNameOnTheBus)
{
    ListeningHarnix harnix;
    ASSERT_TRUE(harnix.start()) << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;
    copyIntoHistory(harnix.data, QStringLiteral("a clip for the labels"));
    ASSERT_TRUE(harnix.openPanel());
    struct Label
    {
        QString name;
        QStringList roles; // any of these
    };
    const auto check = [&](const char* where, const std::vector<Label>& labels) {
        const QMultiHash<QString, QString> found = rolesByName(bus, harnix.application);
        for (const Label& label : labels) {
            const QStringList roles = found.values(label.name);
            EXPECT_TRUE(std::any_of(roles.begin(), roles.end(), [&](const QString& role) { return label.roles.contains(role); }))
                << where << ": '" << label.name.toStdString() << "' is "
                << (roles.isEmpty() ? std::string("no object's name") : "the name of a " + roles.join(u',').toStdString());
        }
    };
    const QStringList group = {QStringLiteral("panel"), QStringLiteral("grouping")};
    const QStringList field = {QStringLiteral("text"), QStringLiteral("spin button")};
    check("the panel", {{QStringLiteral("Content filter"), group},
                        {QStringLiteral("Clipboard history"), {QStringLiteral("list")}},
                        {QStringLiteral("Search clipboard history"), field}});
    ASSERT_TRUE(harnix.openSettings());
    check("General", {{QStringLiteral("Harnix appearance"), group},
                      {QStringLiteral("Inactivity timeout in minutes"), field}});
    ASSERT_TRUE(press(QStringLiteral("ctrl+Tab")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("History"), [](const auto& e) { return e.checked; }));
    check("History", {{QStringLiteral("History retention in days"), field},
                      {QStringLiteral("Maximum clipboard items"), field},
                      {QStringLiteral("Text preview line count"), field},
                      {QStringLiteral("Text preview font size in points"), field}});
    ASSERT_TRUE(press(QStringLiteral("ctrl+Tab")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("Privacy"), [](const auto& e) { return e.checked; }));
    check("Privacy", {{QStringLiteral("Sensitive clipboard clear delay"), field},
                      {QStringLiteral("Excluded applications"), field}});

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd());
}

namespace {

// Starts Harnix with exclusions on and desktop entries named `applications` (each file named by its
// first word), and opens Exclude an Application from the Privacy pane by keys; whether it opened.
bool openExcludeAnApplication(ListeningHarnix& harnix, const QStringList& applications)
{
    const QString share = harnix.scratch.path() + QStringLiteral("/share");
    const bool started = harnix.start([&](const QString& data) {
        writeSetting(data, QStringLiteral("privacyExclusionsEnabled"), true);
        QDir().mkpath(share + QStringLiteral("/applications"));
        for (const QString& name : applications) {
            QFile entry(share + QStringLiteral("/applications/") + name.section(u' ', 0, 0).toLower() +
                        QStringLiteral(".desktop"));
            if (!entry.open(QIODevice::WriteOnly) ||
                entry.write("[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=true\n") < 0) {
                return false;
            }
        }
        qputenv("XDG_DATA_HOME", share.toLocal8Bit());
        return true;
    });
    if (!started || !harnix.openPanel() || !harnix.openSettings()) {
        return false;
    }
    for (int pane = 0; pane < 2; ++pane) {
        if (!press(QStringLiteral("ctrl+Tab"))) {
            return false;
        }
    }
    return harnix.bus.waitForElement(harnixName, QStringLiteral("Privacy"),
                                     [](const auto& e) { return e.checked; }) &&
           harnix.tabTo(QStringLiteral("Add Application…")) && press(QStringLiteral("space"));
}

} // namespace

// Exclude an Application names its filter and its list, and Down chooses a row, from the filter
// and on the list; About opens as a dialog, so its title is announced.
TEST(ScreenReaderEndToEndTest, ExcludeAnApplicationIsNamedAndChosenByKeysAndAboutIsADialog)
{
    ListeningHarnix harnix;
    ASSERT_TRUE(openExcludeAnApplication(harnix, {QStringLiteral("Alpha Editor"), QStringLiteral("Beta Browser")}))
        << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;

    const auto filter = bus.waitForFocus(harnixName, [](const AccessibilityBus::Element& element) {
        return element.role == QLatin1String("text") && element.name != QStringLiteral("Excluded applications");
    });
    EXPECT_TRUE(filter && filter->name == QStringLiteral("Filter applications")) << describe(filter);
    const auto list = bus.waitForElement(harnixName, QStringLiteral("Applications"),
                                         [](const auto& element) { return element.role == QLatin1String("list"); });
    EXPECT_TRUE(list && list->role == QLatin1String("list")) << describe(list);
    const auto chosen = [&](const QString& name) {
        return tambrel::testing::waitUntil(
                   [&] {
                       const QList<Node> rows = bus.find(harnix.application, [&](const Node& node) {
                           return bus.roleName(node) == QLatin1String("list item") && bus.name(node).startsWith(name);
                       });
                       return !rows.isEmpty() && bus.hasState(rows.front(), AccessibilityBus::stateSelected);
                   },
                   10s);
    };
    ASSERT_TRUE(press(QStringLiteral("Down")));
    EXPECT_TRUE(chosen(QStringLiteral("Alpha Editor"))) << "Down in the filter chose no row";
    ASSERT_TRUE(press(QStringLiteral("Tab")));
    ASSERT_TRUE(press(QStringLiteral("Down")));
    EXPECT_TRUE(chosen(QStringLiteral("Beta Browser"))) << "Down on the list chose no row";
    ASSERT_TRUE(press(QStringLiteral("Escape")));
    ASSERT_TRUE(bus.waitForFocus(harnixName, [](const AccessibilityBus::Element& element) {
        return element.name == QStringLiteral("Add Application…");
    }));

    // About, from the General pane: a dialog, announced by its title as it opens.
    ASSERT_TRUE(press(QStringLiteral("ctrl+Prior")));
    ASSERT_TRUE(press(QStringLiteral("ctrl+Prior")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("General"), [](const auto& e) { return e.checked; }));
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("About Harnix…")));
    bus.clearEvents();
    ASSERT_TRUE(press(QStringLiteral("space")));
    const auto announced = bus.waitForEvent([](const AccessibilityBus::Event& event) {
        return event.member == QLatin1String("Activate") && event.text == QStringLiteral("About Harnix");
    });
    ASSERT_TRUE(announced) << recorded(bus);
    EXPECT_EQ(bus.roleName(announced->source).toStdString(), "dialog");
    ASSERT_TRUE(press(QStringLiteral("Escape")));
    EXPECT_TRUE(waitForWindowTitled(QStringLiteral("About Harnix"), 1s).isEmpty() ||
                tambrel::testing::waitUntil([&] { return bus.focused(harnixName).has_value() &&
                                                          bus.focused(harnixName)->name == QStringLiteral("About Harnix…"); },
                                            10s))
        << "Esc left About open";

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd());
}

namespace {

// What the clipboard holds now, as another program pastes it.
QString clipboardText()
{
    return QString::fromUtf8(tambrel::testing::runProgram(
        QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")}));
}

// A focus event on a row whose spoken name holds `title` (and ends in `ending`, when given).
std::function<bool(const AccessibilityBus::Event&)> focusOnRow(const AccessibilityBus& bus, const QString& title,
                                                               const QString& ending = {})
{
    return [&bus, title, ending](const AccessibilityBus::Event& event) {
        if (event.member != QLatin1String("Focus")) {
            return false;
        }
        const QString name = bus.name(event.source);
        return name.contains(title) && name.endsWith(ending);
    };
}

// Reaches the clip list from the search field backwards, over the gear; whether it has the keyboard.
bool toTheList(ListeningHarnix& harnix)
{
    if (!harnix.tabTo(QStringLiteral("Open settings"), QStringLiteral("shift+Tab"), 2) ||
        !press(QStringLiteral("shift+Tab"))) {
        return false;
    }
    const auto list = harnix.bus.waitForElement(harnixName, QStringLiteral("Clipboard history"), isFocused);
    return list && list->focused;
}

} // namespace

// The row a screen reader names is the row Return uses: the panel tells its selected row as it
// opens, every key that moves through the list (Home, End, the page keys, with Ctrl too) moves the
// selection with the accessible focus, and a row made a favourite from its menu is told again by
// its new name with the keyboard back on it.
TEST(ScreenReaderEndToEndTest, TheRowTheReaderNamesIsTheRowReturnUses)
{
    ListeningHarnix harnix;
    const QStringList texts = {QStringLiteral("oldest row the reader names"), QStringLiteral("third row the reader names"),
                               QStringLiteral("second row the reader names"), QStringLiteral("newest row the reader names")};
    ASSERT_TRUE(harnix.start([&](const QString& data) {
        std::vector<ClipItem> clips;
        for (qsizetype index = 0; index < texts.size(); ++index) {
            clips.push_back(tambrel::testing::textClip(texts[index], 700000000.0 + double(index)));
        }
        return writeHistory(data, clips);
    })) << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;
    const QString& oldest = texts.front();
    const QString& newest = texts.back();

    // Opening: the search field has the keyboard and the selected row, the newest, is told.
    bus.clearEvents();
    ASSERT_TRUE(harnix.openPanel());
    const auto opened = bus.waitForEvent(focusOnRow(bus, newest));
    EXPECT_TRUE(opened && bus.hasState(opened->source, AccessibilityBus::stateSelected))
        << "the selected row was not told as the panel opened" << recorded(bus);
    const auto search = bus.waitForElement(harnixName, QStringLiteral("Search clipboard history"), isFocused);
    EXPECT_TRUE(search && search->focused) << "the keyboard left the search field";

    ASSERT_TRUE(toTheList(harnix));
    struct Step
    {
        QString keys;
        QString to;
    };
    const Step steps[] = {{QStringLiteral("End"), oldest},           {QStringLiteral("Home"), newest},
                          {QStringLiteral("ctrl+End"), oldest},      {QStringLiteral("ctrl+Home"), newest},
                          {QStringLiteral("Page_Down"), oldest},     {QStringLiteral("Page_Up"), newest},
                          {QStringLiteral("ctrl+End"), oldest}};
    for (const Step& step : steps) {
        bus.clearEvents();
        ASSERT_TRUE(press(step.keys));
        const auto focus = bus.waitForEvent(focusOnRow(bus, step.to));
        ASSERT_TRUE(focus) << step.keys.toStdString() << ": no focus event on " << step.to.toStdString()
                           << recorded(bus);
        QStringList selected;
        tambrel::testing::waitUntil(
            [&] {
                selected = selectedRows(bus, harnix.application);
                return selected.size() == 1 && selected.front().contains(step.to);
            },
            5s);
        EXPECT_TRUE(selected.size() == 1 && selected.front().contains(step.to))
            << step.keys.toStdString() << " told " << step.to.toStdString() << " but selected "
            << selected.join(u'|').toStdString();
    }

    // Favorite from the row's menu: the keyboard comes back to the row, told by its new name.
    ASSERT_TRUE(press(QStringLiteral("shift+F10")));
    pause(500ms);
    bus.clearEvents();
    ASSERT_TRUE(press(QStringLiteral("Return")));
    EXPECT_TRUE(bus.waitForEvent(focusOnRow(bus, oldest, QStringLiteral(", Favorite"))))
        << "the favourite was not told again" << recorded(bus);
    const auto keyboard = bus.waitForElement(harnixName, QStringLiteral("Clipboard history"), isFocused);
    EXPECT_TRUE(keyboard && keyboard->focused) << "the keyboard did not come back to the list";

    // Return uses the row that was told.
    ASSERT_TRUE(press(QStringLiteral("Return")));
    QString pasted;
    EXPECT_TRUE(tambrel::testing::waitUntil(
        [&] {
            pasted = clipboardText();
            return pasted == oldest;
        },
        10s))
        << "Return put \"" << pasted.toStdString() << "\" on the clipboard";

    // The panel has closed: no window of the program takes Ctrl+Q.
    harnix.program->signal(SIGTERM);
    EXPECT_TRUE(harnix.program->waitForEnd());
}

// With a filter typed in Exclude an Application, the list holds only the applications it admits:
// the arrows reach and tell only those, counted among themselves, and Add adds the one told.
TEST(ScreenReaderEndToEndTest, ExcludeAnApplicationReachesCountsAndAddsOnlyTheFilteredRows)
{
    ListeningHarnix harnix;
    ASSERT_TRUE(openExcludeAnApplication(harnix, {QStringLiteral("Alpha Qzview"), QStringLiteral("Beta Qzedit"), QStringLiteral("Delta Qzedit"), QStringLiteral("Gamma Qzview")}))
        << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;
    const auto filter = bus.waitForFocus(harnixName, [](const AccessibilityBus::Element& element) {
        return element.name == QStringLiteral("Filter applications");
    });
    ASSERT_TRUE(filter && filter->name == QStringLiteral("Filter applications")) << describe(filter);

    Node list;
    const auto rows = [&] {
        const QList<Node> lists = bus.find(harnix.application, [&](const Node& node) {
            return bus.roleName(node) == QLatin1String("list") && bus.name(node) == QStringLiteral("Applications");
        });
        list = lists.isEmpty() ? Node() : lists.front();
        QStringList names;
        for (const Node& row : list.isNull() ? QList<Node>() : bus.children(list)) {
            names << bus.name(row).section(QStringLiteral("  "), 0, 0);
        }
        return names;
    };
    QStringList listed;
    ASSERT_TRUE(tambrel::testing::waitUntil(
        [&] {
            listed = rows();
            return listed.contains(QStringLiteral("Alpha Qzview")) && listed.contains(QStringLiteral("Gamma Qzview"));
        },
        10s))
        << listed.join(u'|').toStdString();
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         QStringLiteral("qzedit")}));
    EXPECT_TRUE(tambrel::testing::waitUntil(
        [&] {
            listed = rows();
            return listed == QStringList{QStringLiteral("Beta Qzedit"), QStringLiteral("Delta Qzedit")};
        },
        10s))
        << "a screen reader counts " << listed.join(u'|').toStdString();

    for (const QString& next : {QStringLiteral("Beta Qzedit"), QStringLiteral("Delta Qzedit")}) {
        bus.clearEvents();
        ASSERT_TRUE(press(QStringLiteral("Down")));
        const auto told = bus.waitForEvent([&](const AccessibilityBus::Event& event) {
            return event.member == QLatin1String("Focus") && bus.roleName(event.source) == QLatin1String("list item");
        });
        ASSERT_TRUE(told) << "Down told nothing" << recorded(bus);
        EXPECT_TRUE(bus.name(told->source).startsWith(next))
            << "Down toward " << next.toStdString() << " told " << bus.name(told->source).toStdString();
        EXPECT_TRUE(bus.hasState(told->source, AccessibilityBus::stateSelected))
            << bus.name(told->source).toStdString() << " was told but is not the chosen row";
    }

    // Return adds the row that was told.
    ASSERT_TRUE(press(QStringLiteral("Return")));
    Node excluded;
    QString kept;
    EXPECT_TRUE(tambrel::testing::waitUntil(
        [&] {
            const QList<Node> fields = bus.find(harnix.application, [&](const Node& node) {
                return bus.name(node) == QStringLiteral("Excluded applications") &&
                       bus.roleName(node) != QLatin1String("label");
            });
            kept = fields.isEmpty() ? QString() : bus.text(fields.front());
            return kept.contains(QStringLiteral("delta"));
        },
        10s))
        << "excluded: \"" << kept.toStdString() << '"';
    EXPECT_FALSE(kept.contains(QStringLiteral("beta")) || kept.contains(QStringLiteral("alpha")))
        << "excluded: \"" << kept.toStdString() << '"';

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd());
}

// The text recognized in an image is read by a screen reader, with its row and as the text of the
// "Recognized text" element, and copied by keys, whole or a chosen line, from the row's menu.
TEST(ScreenReaderEndToEndTest, TheTextInAnImageIsReadAndCopiedByKeys)
{
    ListeningHarnix harnix;
    const QString recognized = QStringLiteral("Invoice 42\nTotal due 17.50");
    ASSERT_TRUE(harnix.start([&](const QString& data) {
        ClipItem image = tambrel::testing::imageClip(samplePng(QColor(0x40, 0x60, 0x90)), 700000100.0);
        image.isFavorite = false;
        image.recognizedText = recognized;
        image.textRecognitionVersion = ImageTextRecognitionPolicy::currentVersion;
        return writeHistory(data, {tambrel::testing::textClip(QStringLiteral("a text before the image"), 700000000.0),
                                   image});
    })) << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;
    ASSERT_TRUE(harnix.openPanel());

    Node row;
    ASSERT_TRUE(tambrel::testing::waitUntil(
        [&] {
            const QList<Node> rows = clipRows(bus, harnix.application);
            row = rows.isEmpty() ? Node() : rows.front();
            return rows.size() == 2 && bus.name(row).startsWith(QStringLiteral("Image"));
        },
        20s));
    EXPECT_TRUE(bus.description(row).contains(QStringLiteral("Total due 17.50")))
        << "the image row reads \"" << bus.name(row).toStdString() << "\" / \""
        << bus.description(row).toStdString() << '"';
    const QList<Node> parts = bus.children(row);
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(bus.name(parts.front()).toStdString(), "Recognized text");
    EXPECT_EQ(bus.text(parts.front()), recognized);

    // The row's menu by keys: the whole text, then the second line.
    ASSERT_TRUE(toTheList(harnix));
    const auto copyFromMenu = [&](const QStringList& keys, const QString& expected) {
        ASSERT_TRUE(press(QStringLiteral("shift+F10")));
        pause(500ms);
        for (const QString& key : keys) {
            ASSERT_TRUE(press(key));
            pause(150ms);
        }
        QString copied;
        EXPECT_TRUE(tambrel::testing::waitUntil(
            [&] {
                copied = clipboardText();
                return copied == expected;
            },
            10s))
            << keys.join(u' ').toStdString() << " copied \"" << copied.toStdString() << '"';
    };
    // Favorite, Delete, then the copies.
    copyFromMenu({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}, recognized);
    copyFromMenu({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Right"),
                  QStringLiteral("Down"), QStringLiteral("Return")},
                 QStringLiteral("Total due 17.50"));

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd());
}

// A screen reader's Toggle acts as a click does: on a filter it filters, on a toolbar button it opens
// its pane; on the keyring switch it
// asks the same question, the mark moves only once the move went through, and after the question
// the keyboard is back on the switch, whichever answer was given.
TEST(ScreenReaderEndToEndTest, ToggleActsAsAClickOnFiltersAndOnTheKeyringSwitch)
{
    ListeningHarnix harnix;
    ASSERT_TRUE(harnix.start()) << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;
    copyIntoHistory(harnix.data, QStringLiteral("a clip kept through the switch"));
    ASSERT_TRUE(harnix.openPanel());

    // A filter toggled by the reader filters the list, as a click on it does: the text clip goes.
    const QList<Node> links = bus.find(harnix.application, [&](const Node& node) {
        return bus.name(node) == QStringLiteral("Links") && bus.roleName(node) == QLatin1String("check box");
    });
    ASSERT_EQ(links.size(), 1) << "no single filter named Links";
    ASSERT_TRUE(bus.doAction(links.front(), QStringLiteral("Toggle")));
    const QJsonObject filtered = waitForReport(harnix.data, [](const QJsonObject& report) {
        return report.value(QStringLiteral("panel")).toObject().value(QStringLiteral("rows")).toArray().isEmpty();
    });
    EXPECT_TRUE(filtered.value(QStringLiteral("panel")).toObject().value(QStringLiteral("rows")).toArray().isEmpty())
        << "Toggle on Links left the list as it was";
    EXPECT_TRUE(bus.hasState(links.front(), AccessibilityBus::stateChecked));
    ASSERT_TRUE(harnix.openSettings());

    // A toolbar pane toggled by the reader opens, as a click on it does.
    const QString name = QStringLiteral("Protect encryption key with the Secret Service keyring");
    const QList<Node> privacy = bus.find(harnix.application, [&](const Node& node) {
        return bus.name(node) == QStringLiteral("Privacy") && bus.roleName(node) == QLatin1String("check box");
    });
    ASSERT_EQ(privacy.size(), 1) << "no single toolbar button named Privacy";
    ASSERT_TRUE(bus.doAction(privacy.front(), QStringLiteral("Toggle")));
    EXPECT_TRUE(bus.waitForElement(harnixName, name, [](const auto&) { return true; }))
        << "Toggle on Privacy did not open its pane";
    const QList<Node> found = bus.find(harnix.application, [&](const Node& node) {
        return bus.name(node) == name && bus.roleName(node) == QLatin1String("check box");
    });
    ASSERT_EQ(found.size(), 1) << "no single check box named for the keyring";
    const Node keyringSwitch = found.front();
    QStringList offered;
    for (const AccessibilityBus::Action& action : bus.actions(keyringSwitch)) {
        offered << action.name;
    }
    ASSERT_TRUE(offered.contains(QStringLiteral("Toggle"))) << offered.join(u',').toStdString();
    ASSERT_FALSE(bus.hasState(keyringSwitch, AccessibilityBus::stateChecked));
    // The reader's focus is on the switch as its Toggle is used.
    ASSERT_TRUE(harnix.tabTo(name));

    const auto question = [&] {
        return bus.waitForElement(harnixName, QStringLiteral("Enable"), [](const auto& e) {
            return e.role == QLatin1String("push button");
        });
    };
    const auto keyboardOnTheSwitch = [&] {
        const auto now = bus.waitForFocus(harnixName, [&](const AccessibilityBus::Element& e) { return e.name == name; });
        return now && now->name == name;
    };

    // Toggled, then the question answered Escape: nothing moves, the keyboard is on the switch.
    ASSERT_TRUE(bus.doAction(keyringSwitch, QStringLiteral("Toggle")));
    ASSERT_TRUE(question()) << "Toggle asked nothing; the switch now reads "
                            << (bus.hasState(keyringSwitch, AccessibilityBus::stateChecked) ? "checked" : "not checked");
    EXPECT_FALSE(bus.hasState(keyringSwitch, AccessibilityBus::stateChecked)) << "marked before the answer";
    ASSERT_TRUE(press(QStringLiteral("Escape")));
    EXPECT_TRUE(keyboardOnTheSwitch()) << "after Escape the keyboard is on " << describe(bus.focused(harnixName));
    pause(500ms);
    EXPECT_FALSE(bus.hasState(keyringSwitch, AccessibilityBus::stateChecked)) << "marked though the question was refused";

    // Toggled again and answered Enable: marked once the key has moved, the keyboard on the switch.
    ASSERT_TRUE(bus.doAction(keyringSwitch, QStringLiteral("Toggle")));
    ASSERT_TRUE(question()) << "the second Toggle asked nothing";
    const QList<Node> enable = bus.find(harnix.application, [&](const Node& node) {
        return bus.name(node) == QStringLiteral("Enable") && bus.roleName(node) == QLatin1String("push button");
    });
    ASSERT_EQ(enable.size(), 1);
    ASSERT_TRUE(bus.doAction(enable.front(), QStringLiteral("Press")));
    EXPECT_TRUE(tambrel::testing::waitUntil(
        [&] { return bus.hasState(keyringSwitch, AccessibilityBus::stateChecked); }, 60s))
        << "the switch never showed the keyring in use";
    EXPECT_TRUE(keyboardOnTheSwitch()) << "after Enable the keyboard is on " << describe(bus.focused(harnixName));

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd());
}

// Add OTP with another account's setup from the clipboard, to a login that already makes codes:
// the question names the login and both accounts and is read with its buttons; Escape keeps the
// old code and the sheet; Alt+R replaces it, and the setup leaves the detected list; Ctrl+Q still
// quits while the question is up.
TEST(ScreenReaderEndToEndTest, ReplacingALoginsCodeAsksFirstAndEscapeKeepsIt)
{
    ListeningHarnix harnix;
    const QString user = QStringLiteral("alice@example.net");
    ASSERT_TRUE(harnix.start([&](const QString& data) {
        writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
        return writeVault(
            data, {PasswordRecord(QUuid::createUuid(), QStringLiteral("Mail"), QStringLiteral("https://mail.example.net"),
                                  user, QStringLiteral("pw-not-real"), {},
                                  OTPConfiguration(QByteArrayLiteral("12345678901234567890"), QStringLiteral("Mail"),
                                                   QStringLiteral("alice-old"), OTPAlgorithm::sha1, 6, 30,
                                                   OTPKind::totp, 0),
                                  QString(), currentDate())});
    })) << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;
    const auto codeOf = [&](const QJsonObject& report) {
        const QJsonArray logins = report.value(QStringLiteral("logins")).toArray();
        return logins.size() == 1 ? logins.first().toObject().value(QStringLiteral("codeAccount")).toString()
                                  : QString();
    };

    // Another account's setup, copied: the password manager lists it as detected.
    const auto setup = copyWithXclip(
        QByteArrayLiteral("otpauth://totp/Work:alice-work?secret=JBSWY3DPEHPK3PXP&issuer=Work"));
    const QJsonObject detected = waitForReport(harnix.data, [](const QJsonObject& report) {
        return !report.value(QStringLiteral("suggestions")).toArray().isEmpty();
    });
    ASSERT_EQ(titles(detected.value(QStringLiteral("suggestions")).toArray()),
              QStringList{QStringLiteral("Work/alice-work")})
        << QJsonDocument(detected).toJson().constData();
    ASSERT_EQ(codeOf(detected), QStringLiteral("Mail/alice-old"));

    // Add OTP → Use Current Clipboard → the login → Add OTP, by keys.
    ASSERT_TRUE(harnix.openPanel());
    ASSERT_TRUE(clickWhenShown(harnix.data, QStringLiteral("Password Manager")));
    ASSERT_TRUE(clickWhenShown(harnix.data, QStringLiteral("Add OTP")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("Use Current Clipboard"), [](const auto&) { return true; }));
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Use Current Clipboard")));
    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("Detected account"), [](const auto&) { return true; }))
        << "the clipboard's setup was not found";
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Login"), QStringLiteral("shift+Tab")));
    ASSERT_TRUE(press(QStringLiteral("Down")));
    const QString question = QStringLiteral("Replace the one-time code of \u201cMail \u2014 %1\u201d?").arg(user);
    const auto asked = [&] {
        return bus.waitForElement(harnixName, QStringLiteral("Replace Code"), [](const AccessibilityBus::Element& e) {
            return e.role == QLatin1String("push button");
        });
    };
    const auto questionRead = [&] {
        bool named = false;
        bool details = false;
        for (const AccessibilityBus::Element& element : bus.elements(harnixName)) {
            named = named || element.name == question;
            details = details || (element.name.contains(QStringLiteral("\u201cMail \u2014 alice-old\u201d")) &&
                                  element.name.contains(QStringLiteral("\u201cWork \u2014 alice-work\u201d")));
        }
        return named && details;
    };
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Add OTP")));
    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_TRUE(asked()) << "no question; the login now makes codes for " << codeOf(report(harnix.data)).toStdString()
                         << QJsonDocument(report(harnix.data)).toJson().constData();
    EXPECT_TRUE(questionRead()) << "the question and both accounts are not read on the bus";
    const auto keyboard = bus.waitForFocus(harnixName, [](const AccessibilityBus::Element& e) {
        return e.name == QStringLiteral("Cancel");
    });
    EXPECT_TRUE(keyboard && keyboard->name == QStringLiteral("Cancel"))
        << "the keyboard is on " << describe(keyboard) << ", not on Cancel";
    EXPECT_EQ(codeOf(report(harnix.data)), QStringLiteral("Mail/alice-old")) << "replaced before the answer";

    // Escape is Cancel: the old code stays, the sheet stays for another choice.
    ASSERT_TRUE(press(QStringLiteral("Escape")));
    const QJsonObject kept = waitForReport(harnix.data, [](const QJsonObject& report) {
        return windowTitled(report, QStringLiteral("Replace One-Time Code")).isEmpty();
    });
    EXPECT_EQ(codeOf(kept), QStringLiteral("Mail/alice-old"));
    EXPECT_FALSE(windowTitled(kept, QStringLiteral("Add OTP")).isEmpty()) << "the sheet closed with Cancel";

    // Asked again, answered with Alt+R: replaced, and the attached setup is no longer detected.
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Add OTP")));
    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_TRUE(asked());
    ASSERT_TRUE(press(QStringLiteral("alt+r")));
    const QJsonObject replaced = waitForReport(harnix.data, [&](const QJsonObject& report) {
        return codeOf(report) == QStringLiteral("Work/alice-work");
    });
    EXPECT_EQ(codeOf(replaced), QStringLiteral("Work/alice-work"));
    EXPECT_TRUE(replaced.value(QStringLiteral("suggestions")).toArray().isEmpty())
        << "the attached setup is still listed: " << QJsonDocument(replaced).toJson().constData();

    // With the question up again (a typed setup key this time), Ctrl+Q quits.
    ASSERT_TRUE(clickWhenShown(harnix.data, QStringLiteral("Add OTP")));
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Base32 setup key")));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                         QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ")}));
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Login"), QStringLiteral("shift+Tab")));
    ASSERT_TRUE(press(QStringLiteral("Down")));
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Add OTP")));
    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_TRUE(asked());
    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd(10s)) << "Ctrl+Q did not quit with the question up";
}

// From Unlimited with 185 clips, a limit of 150 typed in the settings trims the history when
// Return ends the typing, and the settings read 150 clips; an import of 183 clips (4 already
// present) keeps 150 and its result says how many it did not keep; what was shown is what a
// restart shows, and the next copy still leaves 150.
TEST(ScreenReaderEndToEndTest, ALimitAppliesWhenSetAndAfterAnImportThatSaysWhatItDidNotKeep)
{
    ListeningHarnix harnix;
    const QString archive = harnix.scratch.path() + QStringLiteral("/history.tambrel-history");
    const QString password = QStringLiteral("correct horse battery");
    ASSERT_TRUE(harnix.start([&](const QString& data) {
        std::vector<ClipItem> stored;
        for (int i = 0; i < 185; ++i) {
            stored.push_back(tambrel::testing::textClip(QStringLiteral("stored clip %1").arg(i), 700000000 + i));
            // Its content known by the hash the import computes, so that a copy of it is present.
            stored.back().contentHash = ContentClassifier::hash(stored.back().representations);
        }
        // The newest four stored clips, and 179 newer ones.
        std::vector<ClipItem> exported(stored.end() - 4, stored.end());
        for (int i = 0; i < 179; ++i) {
            exported.push_back(tambrel::testing::textClip(QStringLiteral("imported clip %1").arg(i), 700001000 + i));
        }
        const auto file = HistoryTransferCodec(HistoryTransferCodec::minimumPBKDF2Rounds)
                              .encode(exported, password, std::nullopt, 700002000);
        return writeHistory(data, stored) && file.ok() && tambrel::testing::writeFile(archive, *file);
    })) << harnix.bus.error().toStdString();
    AccessibilityBus& bus = harnix.bus;
    const auto count = [](const QJsonObject& report) {
        return report.value(QStringLiteral("historyCount")).toInteger(-1);
    };
    // What the reader reads that holds `text`, once something does.
    const auto readLine = [&](const QString& text) {
        QString line;
        tambrel::testing::waitUntil(
            [&] {
                for (const AccessibilityBus::Element& element : bus.elements(harnixName)) {
                    if (element.name.contains(text)) {
                        line = element.name;
                        return true;
                    }
                }
                return false;
            },
            60s);
        return line;
    };
    const auto reads = [&](const QString& text) { return !readLine(text).isEmpty(); };
    ASSERT_EQ(count(waitForReport(harnix.data, [&](const QJsonObject& r) { return count(r) == 185; })), 185);
    ASSERT_TRUE(harnix.openPanel());
    ASSERT_TRUE(harnix.openSettings());
    ASSERT_TRUE(clickWhenShown(harnix.data, QStringLiteral("History")));
    ASSERT_TRUE(reads(QStringLiteral("185 clips")));

    // Unlimited off (500 for a start: nothing to trim), then 150 typed into the field.
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Unlimited items")));
    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Maximum clipboard items")));
    EXPECT_EQ(count(report(harnix.data)), 185);
    ASSERT_TRUE(press(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("150")}));
    // Typing passed through 1 and 15: nothing went on the way.
    EXPECT_EQ(count(report(harnix.data)), 185);
    ASSERT_TRUE(press(QStringLiteral("Return")));
    const QJsonObject trimmed = waitForReport(harnix.data, [&](const QJsonObject& r) { return count(r) == 150; });
    EXPECT_EQ(count(trimmed), 150) << "lowering the limit trimmed nothing";
    EXPECT_TRUE(reads(QStringLiteral("150 clips"))) << "the settings do not read 150 clips";

    // The import, chosen and unlocked by keys.
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Import History\u2026")));
    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_FALSE(waitForWindowTitled(QStringLiteral("Import Clipboard History")).isEmpty());
    const auto sheetUp = [](const QJsonObject& report) {
        return !windowTitled(report, QStringLiteral("Unlock imported history")).isEmpty();
    };
    const QJsonObject withSheet =
        chooseInFileDialog(harnix.data, QStringLiteral("Import Clipboard History"), archive, sheetUp);
    ASSERT_TRUE(sheetUp(withSheet)) << QJsonDocument(withSheet).toJson().constData();
    ASSERT_TRUE(waitUntilActive(harnix.data, QStringLiteral("Unlock imported history")));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password}));
    ASSERT_TRUE(press(QStringLiteral("Return")));
    const QString result = readLine(QStringLiteral("Imported "));
    ASSERT_FALSE(result.isEmpty()) << "no import result is read";
    EXPECT_TRUE(result.startsWith(QStringLiteral("Imported 179 new"))) << result.toStdString();
    EXPECT_TRUE(result.endsWith(QStringLiteral(" \u2022 179 oldest clips not kept (limit 150)")))
        << "the result does not say what the limit did not keep: " << result.toStdString();
    const QJsonObject imported = report(harnix.data);
    EXPECT_EQ(count(imported), 150) << "more is shown than is kept";
    EXPECT_TRUE(reads(QStringLiteral("150 clips")));
    const QStringList shown = titles(imported.value(QStringLiteral("history")).toArray());

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    ASSERT_TRUE(harnix.program->waitForEnd());
    HarnixProgram again(harnix.data, {QStringLiteral("--background")});
    ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
    const QJsonObject restarted = waitForReport(harnix.data, historyOpened);
    EXPECT_EQ(count(restarted), 150);
    EXPECT_EQ(titles(restarted.value(QStringLiteral("history")).toArray()), shown) << "a restart shows other clips";

    const QJsonObject copied = copyIntoHistory(harnix.data, QStringLiteral("one more copy"));
    EXPECT_EQ(count(copied), 150);
    EXPECT_EQ(titles(copied.value(QStringLiteral("history")).toArray()).mid(1), shown.mid(0, 149))
        << "the copy dropped more than the oldest clip";
}

namespace {

// A history of clips written before the start, `titles` oldest first.
bool writeTexts(const QString& data, const QStringList& titles, const QStringList& favorites = {})
{
    std::vector<ClipItem> clips;
    for (qsizetype index = 0; index < titles.size(); ++index) {
        ClipItem clip = tambrel::testing::textClip(titles[index], 700000000.0 + double(index));
        clip.isFavorite = favorites.contains(titles[index]);
        clips.push_back(clip);
    }
    return writeHistory(data, clips);
}

// Waits until the clipboard holds `expected`; what it held last.
QString waitForClipboard(const QString& expected)
{
    QString held;
    tambrel::testing::waitUntil(
        [&] {
            held = clipboardText();
            return held == expected;
        },
        10s);
    return held;
}

// Starts Harnix with `texts` in its history, oldest first, and opens the panel; whether it
// started and the panel opened with the keyboard in its search field.
::testing::AssertionResult startWithPanel(ListeningHarnix& harnix, const QStringList& texts,
                                          const QStringList& favorites = {})
{
    if (!harnix.start([&](const QString& data) { return writeTexts(data, texts, favorites); })) {
        return ::testing::AssertionFailure() << "Harnix did not start: " << harnix.bus.error().toStdString();
    }
    if (!harnix.openPanel()) {
        return ::testing::AssertionFailure()
               << "the panel did not open with the keyboard in its search field";
    }
    return ::testing::AssertionSuccess();
}

// Starts Harnix with `texts` and takes the keyboard from the panel's search field to the clip list.
::testing::AssertionResult startOnTheList(ListeningHarnix& harnix, const QStringList& texts)
{
    if (auto started = startWithPanel(harnix, texts); !started) {
        return started;
    }
    if (!toTheList(harnix)) {
        return ::testing::AssertionFailure() << "the keyboard did not reach the clip list";
    }
    return ::testing::AssertionSuccess();
}

// Starts Harnix with `texts` (`favorites` among them) and opens the settings' History pane from the
// panel by the keyboard.
::testing::AssertionResult startOnTheHistoryPane(ListeningHarnix& harnix, const QStringList& texts,
                                                 const QStringList& favorites = {})
{
    if (auto started = startWithPanel(harnix, texts, favorites); !started) {
        return started;
    }
    if (!harnix.openSettings()) {
        return ::testing::AssertionFailure() << "the settings did not open on their first pane";
    }
    if (!press(QStringLiteral("ctrl+Tab"))) {
        return ::testing::AssertionFailure() << "ctrl+Tab could not be pressed";
    }
    if (!harnix.bus.waitForElement(harnixName, QStringLiteral("History"),
                                   [](const auto& e) { return e.checked; })) {
        return ::testing::AssertionFailure() << "ctrl+Tab did not bring the History pane";
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// A letter typed on the clip list searches: the search field takes the keyboard and the letter,
// and the row a screen reader is told as the results land is the selected one, which Return uses.
// The list never names a row of its own choosing (the first whose title starts with the letter)
// that the keys do not act on.
TEST(ScreenReaderEndToEndTest, ALetterTypedOnTheListSearchesAndReturnUsesTheRowThatWasTold)
{
    ListeningHarnix harnix;
    const QString meeting = QStringLiteral("Meeting note kept for later");
    const QString newest = QStringLiteral("last paste there");
    // Every clip holds an "m" (the application that copied them is "org.example.editor"): the
    // search keeps the newest, selected.
    const QStringList texts = {meeting, QStringLiteral("first paste here"), newest};
    ASSERT_TRUE(startOnTheList(harnix, texts));
    AccessibilityBus& bus = harnix.bus;

    bus.clearEvents();
    ASSERT_TRUE(press(QStringLiteral("m")));
    const auto search = bus.waitForElement(harnixName, QStringLiteral("Search clipboard history"), isFocused);
    EXPECT_TRUE(search && search->focused) << "after m the keyboard is on " << describe(bus.focused(harnixName));
    const QList<Node> fields = bus.find(harnix.application, [&](const Node& node) {
        return bus.name(node) == QStringLiteral("Search clipboard history");
    });
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(bus.text(fields.front()).toStdString(), "m");

    // The results land: the selected row, the newest, is told; the meeting note never is.
    const auto told = bus.waitForEvent(focusOnRow(bus, newest));
    EXPECT_TRUE(told && bus.hasState(told->source, AccessibilityBus::stateSelected))
        << "the selected row was not told" << recorded(bus);
    for (const AccessibilityBus::Event& event : bus.events()) {
        if (event.member == QLatin1String("Focus") && bus.roleName(event.source) == QLatin1String("list item")) {
            EXPECT_FALSE(bus.name(event.source).contains(meeting)) << "a row that is not selected was told";
        }
    }

    // Return uses the row that was told.
    ASSERT_TRUE(press(QStringLiteral("Return")));
    EXPECT_EQ(waitForClipboard(newest).toStdString(), newest.toStdString());

    harnix.program->signal(SIGTERM);
    EXPECT_TRUE(harnix.program->waitForEnd());
}

// A search that keeps the earlier selection, far down among its results, brings that row into view
// and tells it, with its place among the results (the list holds just them), the keyboard staying
// in the search field; Return uses that row.
TEST(ScreenReaderEndToEndTest, ASearchTellsItsSelectedRowInViewAmongItsResults)
{
    ListeningHarnix harnix;
    QStringList texts;
    for (int note = 1; note <= 20; ++note) {
        texts << QStringLiteral("Meeting note %1").arg(note, 2, 10, QLatin1Char('0'));
    }
    texts << QStringLiteral("other clip alpha") << QStringLiteral("other clip bravo");
    const QString& oldestNote = texts.front();
    ASSERT_TRUE(startOnTheList(harnix, texts));
    AccessibilityBus& bus = harnix.bus;
    bus.clearEvents();
    ASSERT_TRUE(press(QStringLiteral("End")));
    ASSERT_TRUE(bus.waitForEvent(focusOnRow(bus, oldestNote))) << recorded(bus);
    ASSERT_TRUE(harnix.tabTo(QStringLiteral("Search clipboard history")));

    bus.clearEvents();
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("note")}));
    ASSERT_TRUE(bus.waitForEvent(focusOnRow(bus, oldestNote))) << "the search's selected row was not told"
                                                                << recorded(bus);
    // Typed on a busy machine, the word may be searched in parts, each result told in turn: the
    // row last told, of the results in the list, is the one to read.
    QList<Node> rows;
    Node told;
    const auto settled = [&] {
        rows = clipRows(bus, harnix.application);
        const auto last = std::find_if(bus.events().rbegin(), bus.events().rend(), focusOnRow(bus, oldestNote));
        told = last == bus.events().rend() ? Node() : last->source;
        return rows.size() == 20 && rows.contains(told);
    };
    ASSERT_TRUE(tambrel::testing::waitUntil(settled, 10s))
        << rows.size() << " rows; the told row is " << (rows.contains(told) ? "" : "not ") << "among them";
    EXPECT_TRUE(bus.hasState(told, AccessibilityBus::stateSelected));
    EXPECT_TRUE(bus.hasState(told, AccessibilityBus::stateShowing)) << "the selected row is out of view";
    EXPECT_EQ(rows.indexOf(told), 19) << "the told row's place among the results";
    const auto search = bus.waitForElement(harnixName, QStringLiteral("Search clipboard history"), isFocused);
    EXPECT_TRUE(search && search->focused) << "the keyboard left the search field";

    ASSERT_TRUE(press(QStringLiteral("Return")));
    EXPECT_EQ(waitForClipboard(oldestNote).toStdString(), oldestNote.toStdString());

    harnix.program->signal(SIGTERM);
    EXPECT_TRUE(harnix.program->waitForEnd());
}

// "Clear non-favorites" acts at once, and the button, which keeps the keyboard, says what it did:
// a screen reader on it hears the change.
TEST(ScreenReaderEndToEndTest, ClearNonFavoritesSaysOnItsButtonWhatItRemovedAndKept)
{
    ListeningHarnix harnix;
    const QStringList texts = {QStringLiteral("a favourite to keep"), QStringLiteral("a clip to clear"),
                               QStringLiteral("another clip to clear")};
    ASSERT_TRUE(startOnTheHistoryPane(harnix, texts, {texts.front()}));
    AccessibilityBus& bus = harnix.bus;
    const QString name = QStringLiteral("Clear non-favorites");
    ASSERT_TRUE(harnix.tabTo(name, QStringLiteral("Tab"), 60));

    bus.clearEvents();
    ASSERT_TRUE(press(QStringLiteral("space")));
    const QString said = QStringLiteral("Removed 2 clips \u2022 Kept 1 favorite");
    const auto toldOnTheButton = [&](const AccessibilityBus::Event& event) {
        return event.member == QLatin1String("PropertyChange") && event.kind == QLatin1String("accessible-description") &&
               bus.name(event.source) == name;
    };
    EXPECT_TRUE(bus.waitForEvent(toldOnTheButton)) << "the button told nothing" << recorded(bus);
    pause(300ms);
    EXPECT_EQ(std::count_if(bus.events().begin(), bus.events().end(), toldOnTheButton), 1)
        << "the result is told once" << recorded(bus);
    const auto button = bus.waitForFocus(harnixName, [&](const AccessibilityBus::Element& e) {
        return e.name == name && e.description == said;
    });
    EXPECT_TRUE(button && button->name == name) << "the keyboard is on " << describe(button);
    EXPECT_EQ(button ? button->description.toStdString() : std::string(), said.toStdString());
    const QJsonObject cleared = waitForReport(harnix.data, [](const QJsonObject& report) {
        return report.value(QStringLiteral("history")).toArray().size() == 1;
    });
    EXPECT_EQ(titles(cleared.value(QStringLiteral("history")).toArray()), QStringList{texts.front()});

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd());
}

namespace {

// Runs an export or an import by the keyboard from the History pane: `button` opens the file dialog
// titled `dialog`, `path` is typed into it (again while the dialog stays: its list of matches may
// take a Return), then the password, twice for an export, into the sheet titled `sheet`. Whether
// the sheet took it.
bool transferByKeys(const ListeningHarnix& harnix, const QString& button, const QString& dialog,
                    const QString& path, const QString& sheet)
{
    if (!clickWhenShown(harnix.data, button) || waitForWindowTitled(dialog).isEmpty()) {
        return false;
    }
    const auto sheetUp = [&](const QJsonObject& report) { return !windowTitled(report, sheet).isEmpty(); };
    if (!sheetUp(chooseInFileDialog(harnix.data, dialog, path, sheetUp)) || !waitUntilActive(harnix.data, sheet)) {
        return false;
    }
    const QString password = QStringLiteral("correct horse battery");
    const bool confirm = sheet == QStringLiteral("Protect exported history");
    if (!xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password}) ||
        (confirm && (!press(QStringLiteral("Tab")) ||
                     !xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password}))) ||
        !press(QStringLiteral("Return"))) {
        return false;
    }
    return windowTitled(waitForReport(harnix.data, [&](const QJsonObject& report) { return !sheetUp(report); }), sheet)
        .isEmpty();
}

} // namespace

// Export and import each say how their own last run went on their own button: after an import the
// export button still reads its export, and the import button its import.
TEST(ScreenReaderEndToEndTest, ExportAndImportEachCarryTheirOwnResult)
{
    ListeningHarnix harnix;
    const QStringList texts = {QStringLiteral("a clip to carry over"), QStringLiteral("another clip to carry")};
    ASSERT_TRUE(startOnTheHistoryPane(harnix, texts));
    AccessibilityBus& bus = harnix.bus;
    const QString exportButton = QStringLiteral("Export History\u2026");
    const QString importButton = QStringLiteral("Import History\u2026");
    // An export or import seals or opens its archive with its password's full key stretching, off
    // the main thread: on a busy machine its result takes a while.
    const auto described = [&](const QString& name, const QString& start) {
        const auto found = bus.waitForElement(
            harnixName, name, [&](const AccessibilityBus::Element& e) { return e.description.startsWith(start); },
            60s);
        return found ? found->description : QString();
    };
    const QString archive = harnix.scratch.path() + QStringLiteral("/carried.tambrel-history");

    ASSERT_TRUE(transferByKeys(harnix, exportButton, QStringLiteral("Export Clipboard History"), archive,
                               QStringLiteral("Protect exported history")));
    const QString exported = described(exportButton, QStringLiteral("Exported 2 clips"));
    EXPECT_TRUE(exported.startsWith(QStringLiteral("Exported 2 clips"))) << exported.toStdString();
    const auto untouched = bus.waitForElement(harnixName, importButton, [](const auto&) { return true; });
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->description.toStdString(), "") << "the import button reads the export's result";

    ASSERT_TRUE(transferByKeys(harnix, importButton, QStringLiteral("Import Clipboard History"), archive,
                               QStringLiteral("Unlock imported history")));
    const QString imported = described(importButton, QStringLiteral("Imported "));
    EXPECT_TRUE(imported.startsWith(QStringLiteral("Imported "))) << imported.toStdString();
    EXPECT_EQ(described(exportButton, QStringLiteral("Exported")).toStdString(), exported.toStdString())
        << "the export button no longer reads its own export";

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(harnix.program->waitForEnd());
}
