#include "AccessibilityBus.h"
#include "EndToEndSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A user with the keyboard alone, as a screen reader follows the focus: Tab goes through the
// history panel as it reads, the gear opens the settings, and the settings' panes open by keys.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

const QString harnix = QStringLiteral("Harnix");

// A running Harnix with two clips in its history, its programs on the accessibility bus.
struct KeyboardSession
{
    KeyboardSession()
    {
        // Programs of this session put themselves on the accessibility bus without a screen reader.
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        data = scratch.path() + QStringLiteral("/harnix");
        program = std::make_unique<HarnixProgram>(data, QStringList{QStringLiteral("--background")});
    }

    // Starts it and opens the panel with the global shortcut; whether the search field has the focus.
    bool openPanel()
    {
        if (!scratch.isValid() || !bus.connect() || !program->waitUntilReady()) {
            return false;
        }
        copyIntoHistory(data, QStringLiteral("first keyboard clip"));
        copyIntoHistory(data, QStringLiteral("second keyboard clip"));
        press(QStringLiteral("alt+shift+w"));
        const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
            return window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
        });
        // The search field has the keyboard; the selected row, told as the panel opens, is the
        // accessible focus beside it.
        const auto search = bus.waitForElement(harnix, QStringLiteral("Search clipboard history"),
                                               [](const AccessibilityBus::Element& element) { return element.focused; });
        return search && search->focused;
    }

    QTemporaryDir scratch;
    QString data;
    AccessibilityBus bus;
    std::unique_ptr<HarnixProgram> program;
};

bool checked(const AccessibilityBus::Element& element)
{
    return element.checked;
}

// Whether the focus is on a control a user acts on (not a page, pane or scroll area, where it
// shows nowhere).
bool onAControl(const AccessibilityBus::Element& element)
{
    static const QStringList controls = {
        QStringLiteral("push button"),  QStringLiteral("toggle button"), QStringLiteral("check box"),
        QStringLiteral("radio button"), QStringLiteral("combo box"),     QStringLiteral("text"),
        QStringLiteral("spin button"),  QStringLiteral("slider"),        QStringLiteral("entry")};
    return controls.contains(element.role);
}

bool onAControl(const std::optional<AccessibilityBus::Element>& element)
{
    return element && onAControl(*element);
}

} // namespace

TEST(KeyboardEndToEndTest, TabGoesThroughThePanelAsItReads)
{
    KeyboardSession session;
    ASSERT_TRUE(session.openPanel()) << session.bus.error().toStdString()
                                     << session.program->errors().constData();
    AccessibilityBus& bus = session.bus;

    // The search field, the seven filters, the list, the gear, and round to the search field.
    const QStringList forward = bus.focusAfterEach(harnix, QStringLiteral("Tab"), 10);
    EXPECT_EQ(forward.mid(0, 7).join(u',').toStdString(),
              "All,Text,Links,Images,Files,Credentials,Password Manager");
    EXPECT_EQ(forward.mid(8).join(u',').toStdString(), "Open settings,Search clipboard history");
    const QStringList backward = bus.focusAfterEach(harnix, QStringLiteral("shift+Tab"), 2);
    EXPECT_EQ(backward.join(u',').toStdString(), "Open settings," + forward.value(7).toStdString())
        << "the list comes between the filters and the gear";

    // Space on the gear opens the settings, on the first control of the pane: not on the page's
    // scroll area, where no focus shows.
    bus.focusAfterEach(harnix, QStringLiteral("Tab"), 1);
    ASSERT_EQ(bus.focused(harnix).value_or(AccessibilityBus::Element{}).name.toStdString(), "Open settings");
    ASSERT_TRUE(press(QStringLiteral("space")));
    const auto general = bus.waitForElement(harnix, QStringLiteral("General"), checked);
    ASSERT_TRUE(general && general->checked) << describe(general);
    const auto first = bus.waitForFocus(harnix, [](const AccessibilityBus::Element& element) {
        return element.name != QStringLiteral("Open settings");
    });
    EXPECT_TRUE(onAControl(first) && first->name != QStringLiteral("Open settings")) << describe(first);

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(session.program->waitForEnd());
}

TEST(KeyboardEndToEndTest, TheSettingsPanesOpenByKeys)
{
    KeyboardSession session;
    ASSERT_TRUE(session.openPanel()) << session.bus.error().toStdString()
                                     << session.program->errors().constData();
    AccessibilityBus& bus = session.bus;
    ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Settings")));
    const auto general = bus.waitForElement(harnix, QStringLiteral("General"), checked);
    ASSERT_TRUE(general && general->checked) << describe(general);
    const auto opened = bus.waitForFocus(harnix, [](const AccessibilityBus::Element& element) {
        return element.role != QStringLiteral("text");
    });
    EXPECT_TRUE(onAControl(opened)) << describe(opened);

    // The keys of a tab widget go through the panes, round at both ends.
    const std::vector<std::pair<QString, QString>> steps = {
        {QStringLiteral("ctrl+Tab"), QStringLiteral("History")},
        {QStringLiteral("ctrl+Next"), QStringLiteral("Privacy")},
        {QStringLiteral("ctrl+Next"), QStringLiteral("Shortcuts")},
        {QStringLiteral("ctrl+Tab"), QStringLiteral("General")},
        {QStringLiteral("ctrl+Prior"), QStringLiteral("Shortcuts")},
        {QStringLiteral("ctrl+shift+Tab"), QStringLiteral("Privacy")},
        {QStringLiteral("ctrl+Prior"), QStringLiteral("History")},
    };
    for (const auto& [keys, pane] : steps) {
        ASSERT_TRUE(press(keys));
        const auto item = bus.waitForElement(harnix, pane, checked);
        EXPECT_TRUE(item && item->checked) << keys.toStdString() << ": " << describe(item);
    }

    // Tab reaches the pane buttons too (back from the page to the last one), and Space opens one.
    std::optional<AccessibilityBus::Element> reached;
    for (int step = 0; step < 40; ++step) {
        bus.focusAfterEach(harnix, QStringLiteral("shift+Tab"), 1);
        reached = bus.focused(harnix);
        if (reached && reached->name == QStringLiteral("Shortcuts")) {
            break;
        }
    }
    ASSERT_TRUE(reached && reached->name == QStringLiteral("Shortcuts")) << describe(reached);
    ASSERT_TRUE(press(QStringLiteral("space")));
    const auto shortcuts = bus.waitForElement(harnix, QStringLiteral("Shortcuts"), checked);
    EXPECT_TRUE(shortcuts && shortcuts->checked) << describe(shortcuts);

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(session.program->waitForEnd());
}

// Esc with the real key closes the settings wherever the keyboard left the focus (on the control it
// opened on, on the shortcut recorder) and cancels the edit window, copying nothing.
TEST(KeyboardEndToEndTest, EscClosesTheSettingsAndCancelsTheEditWindow)
{
    KeyboardSession session;
    ASSERT_TRUE(session.openPanel()) << session.bus.error().toStdString()
                                     << session.program->errors().constData();
    const QString settings = QStringLiteral("Harnix Settings");
    const auto shown = [&](const QString& title) {
        return [title](const QJsonObject& report) { return !windowTitled(report, title).isEmpty(); };
    };
    const auto gone = [&](const QString& title) {
        return [title](const QJsonObject& report) {
            return !report.isEmpty() && windowTitled(report, title).isEmpty();
        };
    };
    struct Way
    {
        const char* where;
        QStringList keys;
        QString focusedName; // empty: any control
    };
    const Way ways[] = {
        {"on the control it opened on", {}, {}},
        {"on the shortcut recorder", {QStringLiteral("ctrl+Prior")}, QStringLiteral("Open Harnix: Alt+Shift+W")},
    };
    for (const Way& way : ways) {
        const char* where = way.where;
        const QString& focusedName = way.focusedName;
        ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Settings"))) << where;
        ASSERT_TRUE(shown(settings)(waitForReport(session.data, shown(settings)))) << where;
        const auto general = session.bus.waitForElement(harnix, QStringLiteral("General"), checked);
        ASSERT_TRUE(general && general->checked) << where;
        for (const QString& key : way.keys) {
            ASSERT_TRUE(press(key));
        }
        const auto expected = [&](const AccessibilityBus::Element& element) {
            return onAControl(element) && (focusedName.isEmpty() || element.name == focusedName);
        };
        const auto focus = session.bus.waitForFocus(harnix, expected);
        ASSERT_TRUE(focus && expected(*focus)) << where << ": " << describe(focus);
        ASSERT_TRUE(press(QStringLiteral("Escape")));
        EXPECT_TRUE(gone(settings)(waitForReport(session.data, gone(settings))))
            << "Esc with the focus " << where << " (" << describe(focus) << ") left the settings open";
        ASSERT_TRUE(press(QStringLiteral("alt+shift+w")));
        waitForReport(session.data, [](const QJsonObject& report) {
            return window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
        });
    }

    // The edit window of the newest clip: an edit, then Esc.
    const QString edit = QStringLiteral("Edit Before Use");
    ASSERT_TRUE(press(QStringLiteral("alt+Return")));
    ASSERT_TRUE(shown(edit)(waitForReport(session.data, shown(edit))));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         QStringLiteral(" changed")}));
    pause(300ms);
    ASSERT_TRUE(press(QStringLiteral("Escape")));
    const QJsonObject after = waitForReport(session.data, gone(edit));
    EXPECT_TRUE(windowTitled(after, edit).isEmpty()) << "Esc left the edit window open";
    // A copy made after the cancel: once it is in, anything the edit copied would be in before it.
    const QString marker = QStringLiteral("copied after the cancel");
    const QStringList history =
        titles(copyIntoHistory(session.data, marker).value(QStringLiteral("history")).toArray());
    EXPECT_EQ(history.join(u'|').toStdString(), "copied after the cancel|second keyboard clip|first keyboard clip")
        << "a cancelled edit copied something";

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(session.program->waitForEnd());
}
