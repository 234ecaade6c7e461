#include "AccessibilityBus.h"
#include "EndToEndSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A user with the keyboard alone, as a screen reader follows the focus: Tab goes through the
// history panel as it reads, the gear opens the settings, and the settings' panes open by keys.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

const QString harnix = QStringLiteral("Harnix");

bool press(const QString& keys)
{
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// The names the focus takes on after each of `count` presses of `keys`.
QStringList focusAfterEach(AccessibilityBus& bus, const QString& keys, int count)
{
    QStringList names;
    for (int step = 0; step < count; ++step) {
        const std::optional<AccessibilityBus::Element> before = bus.focused(harnix);
        if (!press(keys)) {
            names << QStringLiteral("(xdotool failed)");
            continue;
        }
        const auto after = bus.waitForFocus(harnix, [&](const AccessibilityBus::Element& element) {
            return !before || element.name != before->name || element.role != before->role;
        });
        names << (after ? after->name : QStringLiteral("(nothing)"));
    }
    return names;
}

} // namespace

TEST(KeyboardEndToEndTest, TabReachesTheFiltersListAndGearAndTheSettingsPanesOpenByKeys)
{
    // Programs of this session put themselves on the accessibility bus without a screen reader.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    AccessibilityBus bus;
    ASSERT_TRUE(bus.connect());

    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    HarnixProgram program(data, {QStringLiteral("--background")});
    ASSERT_TRUE(program.waitUntilReady()) << program.errors().constData();
    copyIntoHistory(data, QStringLiteral("first keyboard clip"));
    copyIntoHistory(data, QStringLiteral("second keyboard clip"));

    ASSERT_TRUE(press(QStringLiteral("alt+shift+w")));
    const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
        return window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
    });
    ASSERT_TRUE(window(shown, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool())
        << QJsonDocument(shown).toJson().constData();
    const auto search = bus.waitForFocus(harnix, [](const AccessibilityBus::Element& element) {
        return element.name == QStringLiteral("Search clipboard history");
    });
    ASSERT_TRUE(search && search->name == QStringLiteral("Search clipboard history")) << describe(search);

    // The search field, the seven filters, the list, the gear, and round to the search field.
    const QStringList forward = focusAfterEach(bus, QStringLiteral("Tab"), 10);
    ASSERT_EQ(forward.mid(0, 7),
              (QStringList{"All", "Text", "Links", "Images", "Files", "Credentials", "Password Manager"}));
    EXPECT_EQ(forward.mid(8), (QStringList{"Open settings", "Search clipboard history"}));
    const QStringList backward = focusAfterEach(bus, QStringLiteral("shift+Tab"), 2);
    EXPECT_EQ(backward.front(), QStringLiteral("Open settings"));
    EXPECT_EQ(backward.back(), forward[7]) << "the list comes between the filters and the gear";

    // Space on the gear opens the settings, on the first control of the remembered pane, where the
    // focus shows: not on the page's scroll area.
    focusAfterEach(bus, QStringLiteral("Tab"), 1);
    ASSERT_TRUE(press(QStringLiteral("space")));
    const auto first = bus.waitForFocus(harnix, [](const AccessibilityBus::Element& element) {
        return element.role != QStringLiteral("text") && element.name != QStringLiteral("Open settings");
    });
    ASSERT_TRUE(first.has_value()) << "nothing has the focus in the settings";
    EXPECT_NE(first->role, QStringLiteral("scroll pane")) << describe(first);
    const auto general =
        bus.waitForElement(harnix, QStringLiteral("General"),
                           [](const AccessibilityBus::Element& element) { return element.checked; });
    ASSERT_TRUE(general && general->checked) << describe(general);

    // The keys of a tab widget go through the panes, round at both ends.
    const std::vector<std::pair<QString, QString>> steps = {
        {QStringLiteral("ctrl+Tab"), QStringLiteral("History")},
        {QStringLiteral("ctrl+Next"), QStringLiteral("Privacy")},
        {QStringLiteral("ctrl+Next"), QStringLiteral("Shortcuts")},
        {QStringLiteral("ctrl+Tab"), QStringLiteral("General")},
        {QStringLiteral("ctrl+Prior"), QStringLiteral("Shortcuts")},
        {QStringLiteral("ctrl+shift+Tab"), QStringLiteral("Privacy")},
    };
    for (const auto& [keys, pane] : steps) {
        ASSERT_TRUE(press(keys));
        const auto item = bus.waitForElement(
            harnix, pane, [](const AccessibilityBus::Element& element) { return element.checked; });
        EXPECT_TRUE(item && item->checked) << keys.toStdString() << ": " << describe(item);
        const auto focus = bus.focused(harnix);
        EXPECT_TRUE(focus && focus->role != QStringLiteral("scroll pane")) << describe(focus);
    }

    // Tab reaches the pane buttons too: back from the page's first control to the last button,
    // and Space opens its pane.
    ASSERT_TRUE(press(QStringLiteral("ctrl+Prior"))); // History
    std::optional<AccessibilityBus::Element> reached;
    for (int step = 0; step < 40; ++step) {
        focusAfterEach(bus, QStringLiteral("shift+Tab"), 1);
        reached = bus.focused(harnix);
        if (reached && reached->name == QStringLiteral("Shortcuts")) {
            break;
        }
    }
    ASSERT_TRUE(reached && reached->name == QStringLiteral("Shortcuts")) << describe(reached);
    ASSERT_TRUE(press(QStringLiteral("space")));
    const auto shortcuts =
        bus.waitForElement(harnix, QStringLiteral("Shortcuts"),
                           [](const AccessibilityBus::Element& element) { return element.checked; });
    EXPECT_TRUE(shortcuts && shortcuts->checked) << describe(shortcuts);

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(program.waitForEnd());
}
