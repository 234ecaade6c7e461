#include "EndToEndSupport.h"
#include "Shell/AppPreferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

// On a tiling Wayland desktop (sway, with Harnix on its XWayland) the history panel and the
// settings window float whole at their own size beside the user's windows; the panel comes up
// where the user is also when the desktop kept it from view, and the end of the desktop ends
// Harnix through its quit.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

// One window as sway tells it (swaymsg -t get_tree).
struct SwayWindow
{
    QString workspace;
    QJsonObject node;

    [[nodiscard]] bool floating() const
    {
        return node.value(QStringLiteral("type")).toString() == "floating_con";
    }
    [[nodiscard]] bool visible() const { return node.value(QStringLiteral("visible")).toBool(); }
    [[nodiscard]] bool focused() const { return node.value(QStringLiteral("focused")).toBool(); }
    [[nodiscard]] QJsonObject rect() const { return node.value(QStringLiteral("rect")).toObject(); }
    [[nodiscard]] int width() const { return rect().value(QStringLiteral("width")).toInt(); }
    [[nodiscard]] int height() const { return rect().value(QStringLiteral("height")).toInt(); }
    [[nodiscard]] QString describe() const
    {
        return workspace + QStringLiteral(": ") +
               QString::fromUtf8(QJsonDocument(node).toJson(QJsonDocument::Compact));
    }
};

void collect(const QJsonObject& node, QString workspace, std::vector<SwayWindow>& into)
{
    if (node.value(QStringLiteral("type")).toString() == "workspace") {
        workspace = node.value(QStringLiteral("name")).toString();
    }
    if (node.contains(QStringLiteral("pid"))) {
        QJsonObject bare = node;
        bare.remove(QStringLiteral("nodes"));
        bare.remove(QStringLiteral("floating_nodes"));
        into.push_back({workspace, bare});
    }
    for (const char* key : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(key)).toArray()) {
            collect(child.toObject(), workspace, into);
        }
    }
}

std::vector<SwayWindow> swayWindows()
{
    const QByteArray tree = tambrel::testing::runProgram(QStringLiteral("swaymsg"),
                                                         {QStringLiteral("-t"), QStringLiteral("get_tree")});
    std::vector<SwayWindow> windows;
    collect(QJsonDocument::fromJson(tree).object(), {}, windows);
    return windows;
}

// The window titled `title` exactly.
std::optional<SwayWindow> swayWindow(const QString& title)
{
    for (const SwayWindow& window : swayWindows()) {
        if (window.node.value(QStringLiteral("name")).toString() == title) {
            return window;
        }
    }
    return std::nullopt;
}

// Waits until the window titled `title` satisfies `condition`; the last account of it.
std::optional<SwayWindow> waitForSwayWindow(const QString& title,
                                            const std::function<bool(const SwayWindow&)>& condition,
                                            std::chrono::milliseconds timeout = 20s)
{
    std::optional<SwayWindow> last;
    tambrel::testing::waitUntil(
        [&] {
            last = swayWindow(title);
            return last && condition(*last);
        },
        timeout);
    return last;
}

QString everyWindow()
{
    QStringList lines;
    for (const SwayWindow& window : swayWindows()) {
        lines << window.describe();
    }
    return lines.join(u'\n');
}

bool swaymsg(const QString& command)
{
    bool ok = false;
    const QByteArray said = tambrel::testing::runProgram(QStringLiteral("swaymsg"), {command}, &ok);
    return ok && !said.contains("\"success\": false");
}

// The rectangles of the user's windows (all but Harnix's), by program: the Wayland one's
// application id, the X11 one's window class.
QJsonObject othersRects()
{
    QJsonObject rects;
    for (const SwayWindow& window : swayWindows()) {
        const QString program = window.node.value(QStringLiteral("app_id")).isString()
                                    ? window.node.value(QStringLiteral("app_id")).toString()
                                    : window.node.value(QStringLiteral("window_properties"))
                                          .toObject()
                                          .value(QStringLiteral("class"))
                                          .toString();
        if (program != QStringLiteral("Harnix")) {
            rects.insert(program, window.rect());
        }
    }
    return rects;
}

// The user's two windows: a Wayland terminal and an X11 program, tiled side by side.
struct UsersWindows
{
    std::unique_ptr<tambrel::testing::BackgroundProgram> terminal;
    std::unique_ptr<tambrel::testing::BackgroundProgram> eyes;

    bool start()
    {
        terminal = std::make_unique<tambrel::testing::BackgroundProgram>(
            QStringLiteral("foot"),
            // A command of its own: the account's shell may be one that ends at once.
            QStringList{QStringLiteral("--title=terminal"), QStringLiteral("sleep"), QStringLiteral("600")});
        eyes = std::make_unique<tambrel::testing::BackgroundProgram>(
            QStringLiteral("xeyes"), QStringList{QStringLiteral("-name"), QStringLiteral("eyes")});
        // Both in view side by side, laid out under their title bars.
        return tambrel::testing::waitUntil(
            [] {
                const QJsonObject rects = othersRects();
                const QJsonObject one = rects.value(QStringLiteral("foot")).toObject();
                const QJsonObject other = rects.value(QStringLiteral("XEyes")).toObject();
                const auto laidOut = [](const QJsonObject& rect) {
                    return rect.value(QStringLiteral("width")).toInt() > 0 &&
                           rect.value(QStringLiteral("y")).toInt() > 0;
                };
                return rects.size() == 2 && laidOut(one) && laidOut(other) &&
                       one.value(QStringLiteral("x")).toInt() != other.value(QStringLiteral("x")).toInt() &&
                       one.value(QStringLiteral("height")) == other.value(QStringLiteral("height"));
            },
            20s);
    }
};

std::string compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject panelOf(const QJsonObject& report)
{
    return report.value(QStringLiteral("panel")).toObject();
}

// Presses `keys` and expects the window titled `title` they open to float in view, at least
// `minimum` in size when given, with the user's windows where they were (`before`).
void expectFloatingWhole(const QString& keys, const QString& title, std::optional<QSize> minimum,
                         const QJsonObject& before)
{
    ASSERT_TRUE(press(keys));
    const auto window = waitForSwayWindow(title, [](const SwayWindow& w) { return w.visible() && w.width() > 0; });
    ASSERT_TRUE(window && window->visible()) << everyWindow().toStdString();
    EXPECT_TRUE(window->floating()) << window->describe().toStdString();
    if (minimum) {
        EXPECT_GE(window->width(), minimum->width()) << window->describe().toStdString();
        EXPECT_GE(window->height(), minimum->height()) << window->describe().toStdString();
    }
    EXPECT_EQ(compact(othersRects()), compact(before)) << everyWindow().toStdString();
}

// Closes the window titled `title` (Escape) and brings the history forward with the focus, as the
// desktop's shortcut does: a second start hands over to the running one.
void closeAndBringThePanelForward(const QString& data, const QString& title)
{
    ASSERT_TRUE(press(QStringLiteral("Escape")));
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !swayWindow(title); }, 20s)) << everyWindow().toStdString();
    {
        HarnixProgram forward(data);
        ASSERT_TRUE(forward.waitForEnd());
    }
    ASSERT_TRUE(waitForSwayWindow(QStringLiteral("Harnix"), [](const SwayWindow& w) { return w.focused(); }))
        << everyWindow().toStdString();
}

} // namespace

TEST(WaylandPanelTest, ThePanelSettingsAndTheEditWindowFloatWholeAtTheirOwnSizeBesideTheUsersWindows)
{
    UsersWindows users;
    ASSERT_TRUE(users.start()) << everyWindow().toStdString();
    const QJsonObject before = othersRects();
    ASSERT_EQ(before.size(), 2) << everyWindow().toStdString();

    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    HarnixProgram harnix(data);
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    copyIntoHistory(data, QStringLiteral("a line to edit before use"));

    // The start shows the panel: floating, at its own size (at least its minimum 680 by 500),
    // in view with the focus; the user's windows keep their places and sizes.
    const auto panel = waitForSwayWindow(QStringLiteral("Harnix"), [](const SwayWindow& w) {
        return w.visible() && w.focused() && w.width() > 0;
    });
    ASSERT_TRUE(panel && panel->visible()) << everyWindow().toStdString();
    EXPECT_TRUE(panel->floating()) << panel->describe().toStdString();
    EXPECT_GE(panel->width(), 680) << panel->describe().toStdString();
    EXPECT_GE(panel->height(), 500) << panel->describe().toStdString();
    EXPECT_EQ(compact(othersRects()), compact(before)) << everyWindow().toStdString();

    // Settings (Ctrl+, in the panel) floats whole too.
    ASSERT_NO_FATAL_FAILURE(
        expectFloatingWhole(QStringLiteral("ctrl+comma"), QStringLiteral("Harnix Settings"), QSize(600, 500), before));

    // Closed (Escape) and opened again, it floats as before.
    ASSERT_NO_FATAL_FAILURE(closeAndBringThePanelForward(data, QStringLiteral("Harnix Settings")));
    ASSERT_NO_FATAL_FAILURE(
        expectFloatingWhole(QStringLiteral("ctrl+comma"), QStringLiteral("Harnix Settings"), std::nullopt, before));

    // The edit window of the newest clip (Alt+Return in the panel) floats whole too: at least its
    // minimum 620 by 420.
    ASSERT_NO_FATAL_FAILURE(closeAndBringThePanelForward(data, QStringLiteral("Harnix Settings")));
    ASSERT_NO_FATAL_FAILURE(
        expectFloatingWhole(QStringLiteral("alt+Return"), QStringLiteral("Edit Before Use"), QSize(620, 420), before));
}

TEST(WaylandPanelTest, APanelTheDesktopKeepsFromViewIsNotTakenForShownAndTheNextOpeningBringsItWhereTheUserIs)
{
    UsersWindows users;
    ASSERT_TRUE(users.start()) << everyWindow().toStdString();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    const auto openHistory = [&] {
        HarnixProgram again(data); // what the desktop's own shortcut runs
        return again.waitForEnd() && again.exitCode() == 0;
    };
    const auto inViewWithFocus = [](const SwayWindow& w) { return w.visible() && w.focused(); };

    // A full-screen window on the workspace in use: opening the history still shows it there.
    ASSERT_TRUE(swaymsg(QStringLiteral("[app_id=foot] fullscreen enable")));
    ASSERT_TRUE(openHistory());
    auto panel = waitForSwayWindow(QStringLiteral("Harnix"), inViewWithFocus);
    ASSERT_TRUE(panel && inViewWithFocus(*panel)) << everyWindow().toStdString();
    EXPECT_EQ(panel->workspace, QStringLiteral("1"));
    QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
        return panelOf(report).value(QStringLiteral("visible")).toBool() &&
               window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
    });
    ASSERT_TRUE(panelOf(shown).value(QStringLiteral("visible")).toBool())
        << QJsonDocument(shown).toJson().constData();

    // A search typed keeps the panel open when the user turns away; the user goes to workspace 2,
    // where the panel is not. It is not taken for shown.
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("kept")}));
    ASSERT_TRUE(waitForReport(data,
                              [](const QJsonObject& report) {
                                  return panelOf(report).value(QStringLiteral("query")).toString() == "kept";
                              })
                    .value(QStringLiteral("panel"))
                    .toObject()
                    .value(QStringLiteral("query"))
                    .toString() == "kept");
    ASSERT_TRUE(swaymsg(QStringLiteral("workspace 2")));
    const QJsonObject away = waitForReport(data, [](const QJsonObject& report) {
        return !panelOf(report).value(QStringLiteral("visible")).toBool();
    });
    EXPECT_FALSE(panelOf(away).value(QStringLiteral("visible")).toBool()) << everyWindow().toStdString();

    // Opening it again brings it to workspace 2, shown afresh.
    ASSERT_TRUE(openHistory());
    panel = waitForSwayWindow(QStringLiteral("Harnix"), [&](const SwayWindow& w) {
        return inViewWithFocus(w) && w.workspace == QStringLiteral("2");
    });
    ASSERT_TRUE(panel && inViewWithFocus(*panel) && panel->workspace == QStringLiteral("2"))
        << everyWindow().toStdString();
    shown = waitForReport(data, [](const QJsonObject& report) {
        return panelOf(report).value(QStringLiteral("visible")).toBool();
    });
    EXPECT_TRUE(panelOf(shown).value(QStringLiteral("visible")).toBool());
    EXPECT_EQ(panelOf(shown).value(QStringLiteral("query")).toString(), QString());

    // Back on workspace 1, the terminal goes full screen over the panel, which is kept from view
    // there too; the next opening brings it up over the terminal.
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("again")}));
    ASSERT_TRUE(swaymsg(QStringLiteral("workspace 1")));
    ASSERT_TRUE(openHistory());
    ASSERT_TRUE(waitForSwayWindow(QStringLiteral("Harnix"), [](const SwayWindow& w) {
        return w.workspace == "1";
    })) << everyWindow().toStdString();
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("again")}));
    ASSERT_TRUE(swaymsg(QStringLiteral("[app_id=foot] fullscreen enable")));
    const QJsonObject hidden = waitForReport(data, [](const QJsonObject& report) {
        return !panelOf(report).value(QStringLiteral("visible")).toBool();
    });
    EXPECT_FALSE(panelOf(hidden).value(QStringLiteral("visible")).toBool()) << everyWindow().toStdString();
    ASSERT_TRUE(openHistory());
    panel = waitForSwayWindow(QStringLiteral("Harnix"), inViewWithFocus);
    EXPECT_TRUE(panel && inViewWithFocus(*panel)) << everyWindow().toStdString();
}

TEST(WaylandPanelTest, TheEndOfTheDesktopEndsHarnixThroughItsQuit)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    HarnixProgram harnix(data);
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    auto copied = copyWithWlCopy("the last copy before the desktop ends", QStringLiteral("text/plain"));
    ASSERT_EQ(waitForHistory(data, 1).size(), 1);
    ASSERT_TRUE(waitForSwayWindow(QStringLiteral("Harnix"), [](const SwayWindow& w) { return w.focused(); }));

    // Settings open, its size changed a moment before the end.
    ASSERT_TRUE(press(QStringLiteral("ctrl+comma")));
    const auto settingsWindow = [](const QJsonObject& report) {
        for (const QJsonValue& entry : report.value(QStringLiteral("windows")).toArray()) {
            if (entry.toObject().value(QStringLiteral("title")).toString() == QStringLiteral("Harnix Settings")) {
                return entry.toObject();
            }
        }
        return QJsonObject();
    };
    ASSERT_TRUE(waitForSwayWindow(QStringLiteral("Harnix Settings"),
                                  [](const SwayWindow& w) { return w.visible() && w.width() > 0; }))
        << everyWindow().toStdString();
    const int shownWidth = settingsWindow(waitForReport(data, [&](const QJsonObject& report) {
                               return settingsWindow(report).value(QStringLiteral("width")).toInt() > 0;
                           })).value(QStringLiteral("width")).toInt();
    ASSERT_GT(shownWidth, 0);
    ASSERT_TRUE(swaymsg(QStringLiteral("[title=\"^Harnix Settings$\"] resize set width %1 px").arg(shownWidth + 150)));
    const QJsonObject resized = settingsWindow(waitForReport(data, [&](const QJsonObject& report) {
        return settingsWindow(report).value(QStringLiteral("width")).toInt() != shownWidth;
    }));
    ASSERT_NE(resized.value(QStringLiteral("width")).toInt(), shownWidth);

    // The compositor quits, and its XWayland with it.
    tambrel::testing::runProgram(QStringLiteral("swaymsg"), {QStringLiteral("exit")});
    ASSERT_TRUE(harnix.waitForEnd(30s));
    EXPECT_EQ(harnix.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
    EXPECT_FALSE(harnix.errors().contains("connection broke")) << harnix.errors().constData();
    // The settings window's size as it was at the end is kept for the next start.
    const std::optional<QString> frame =
        AppPreferences::openDomain(HarnixProgram::arguments(data), HarnixProgram::settingsFolder(data))
            ->stringValue(QStringLiteral("NSWindow Frame TambrelSettingsWindow"));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->section(u' ', 2, 3).toStdString(),
              QStringLiteral("%1 %2")
                  .arg(resized.value(QStringLiteral("width")).toInt())
                  .arg(resized.value(QStringLiteral("height")).toInt())
                  .toStdString());
}
