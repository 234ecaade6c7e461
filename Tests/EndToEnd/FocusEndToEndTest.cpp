#include "AccessibilityBus.h"
#include "EndToEndSupport.h"

#include "Foundation/Date.h"
#include "TestSupport/SampleClips.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Where the keyboard goes when a control is busy or a sheet closes, as a keyboard user and a
// screen reader meet it: the real program on its own display and accessibility bus, real keys.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

using Element = AccessibilityBus::Element;

const QString harnixName = QStringLiteral("Harnix");

// A Harnix on the accessibility bus, its data folder written before the start by `prepare`.
struct FocusSession
{
    bool start(const std::function<bool(const QString& data)>& prepare)
    {
        if (!scratch.isValid()) {
            return false;
        }
        data = scratch.path() + QStringLiteral("/harnix");
        if (!prepare(data) || !bus.connect()) {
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

    // Opens the panel with the global shortcut; whether its search field has the keyboard.
    bool openPanel()
    {
        press(QStringLiteral("alt+shift+w"));
        // The selected row, told as the panel opens, is the accessible focus beside the search
        // field, which has the keyboard.
        const auto search = bus.waitForElement(harnixName, QStringLiteral("Search clipboard history"),
                                               [](const Element& element) { return element.focused; });
        return search.has_value() && search->focused;
    }

    // Presses Tab until the keyboard is on the control named `name` (Ctrl+Tab in a login's notes,
    // where Tab types a tab); whether it got there.
    bool tabTo(const QString& name, int most = 40)
    {
        passed.clear();
        for (int step = 0; step < most; ++step) {
            const std::optional<Element> now = bus.focused(harnixName);
            if (now && now->name == name) {
                return true;
            }
            const bool notes = now && now->name == QStringLiteral("Notes");
            passed << bus.focusAfterEach(harnixName, notes ? QStringLiteral("ctrl+Tab") : QStringLiteral("Tab"), 1);
        }
        const std::optional<Element> now = bus.focused(harnixName);
        return now && now->name == name;
    }

    // The names the keyboard passed in the last tabTo, for a failure message.
    std::string tabbed() const { return passed.join(u',').toStdString(); }

    // Types `text` as keys.
    static bool type(const QString& text)
    {
        return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
    }

    // The number of clips the history holds after a moment for a change to land.
    qsizetype clipsAfterAWhile()
    {
        pause(1500ms);
        return report(data).value(QStringLiteral("history")).toArray().size();
    }

    QTemporaryDir scratch;
    QString data;
    AccessibilityBus bus;
    std::unique_ptr<HarnixProgram> program;
    AccessibilityBus::Node application;
    QStringList passed;
};

PasswordRecord login(const QString& service)
{
    return PasswordRecord(QUuid::createUuid(), service, QStringLiteral("https://login.example.net"),
                          QStringLiteral("keys@example.net"), QStringLiteral("pw-not-real"), {}, std::nullopt,
                          QString(), currentDate());
}

bool withPasswordManager(const QString& data, const std::vector<PasswordRecord>& records)
{
    writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
    return writeVault(data, records);
}

} // namespace

// Export turns itself off while it works: the keyboard waits with it, not on "Clear
// non-favorites" below it, and is back on Export with the result line once the file is written. A
// Space pressed then (the next thing a keyboard user does) exports again and clears nothing.
TEST(FocusEndToEndTest, SpaceAfterAnExportActsOnExportAndClearsNothing)
{
    FocusSession session;
    ASSERT_TRUE(session.start([](const QString& data) {
        std::vector<ClipItem> clips;
        for (int i = 0; i < 4; ++i) {
            clips.push_back(tambrel::testing::textClip(QStringLiteral("kept clip %1").arg(i), 700000000.0 + i));
        }
        clips.front().isFavorite = true;
        return writeHistory(data, clips);
    })) << session.bus.error().toStdString();
    AccessibilityBus& bus = session.bus;
    ASSERT_TRUE(waitForHistory(session.data, 4).size() == 4);
    ASSERT_TRUE(session.openPanel());
    ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Settings")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("General"), [](const Element& e) { return e.checked; }));
    ASSERT_TRUE(press(QStringLiteral("ctrl+Tab")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("History"), [](const Element& e) { return e.checked; }));
    ASSERT_TRUE(session.tabTo(QStringLiteral("Export History\u2026")));

    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_FALSE(waitForWindowTitled(QStringLiteral("Export Clipboard History")).isEmpty());
    pause(500ms);
    // The suggested name in the home folder (the test run's own scratch home).
    const auto exported = [] {
        return !QDir::home().entryList({QStringLiteral("*.tambrel-history")}, QDir::Files).isEmpty();
    };
    ASSERT_FALSE(exported());
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_FALSE(waitForWindowTitled(QStringLiteral("Protect exported history")).isEmpty());
    pause(500ms);
    ASSERT_TRUE(FocusSession::type(QStringLiteral("a long export password")));
    ASSERT_TRUE(press(QStringLiteral("Tab")));
    ASSERT_TRUE(FocusSession::type(QStringLiteral("a long export password")));
    ASSERT_TRUE(press(QStringLiteral("Return")));
    ASSERT_TRUE(tambrel::testing::waitUntil(exported, 30s));

    // The keyboard is back on Export, which reads the result.
    const auto back = bus.waitForFocus(harnixName, [](const Element& element) {
        return element.name == QStringLiteral("Export History\u2026") &&
               element.description.startsWith(QStringLiteral("Exported 4 clips"));
    });
    EXPECT_TRUE(back && back->name == QStringLiteral("Export History\u2026") &&
                back->description.startsWith(QStringLiteral("Exported 4 clips")))
        << "after the export the keyboard is on " << describe(back) << " ("
        << (back ? back->description.toStdString() : std::string()) << ")";

    ASSERT_TRUE(press(QStringLiteral("space")));
    EXPECT_EQ(session.clipsAfterAWhile(), 4) << "one Space after the export cleared the history";
    ASSERT_TRUE(press(QStringLiteral("Escape"))); // the file dialog of a second export, if it opened

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(session.program->waitForEnd());
}

// The paste of a one-time code turns its button off while it reads the clipboard: the keyboard
// waits with it, not on Cancel, so a second Space pastes again and the new login keeps its fields.
TEST(FocusEndToEndTest, SpaceAfterACodesPasteKeepsTheLoginEditorOpen)
{
    FocusSession session;
    ASSERT_TRUE(session.start([](const QString& data) { return withPasswordManager(data, {}); }))
        << session.bus.error().toStdString();
    AccessibilityBus& bus = session.bus;
    const std::unique_ptr<tambrel::testing::BackgroundProgram> clipboard = copyWithXclip(
        QByteArrayLiteral("otpauth://totp/Example:keys@example.net?secret=JBSWY3DPEHPK3PXP&issuer=Example"));
    ASSERT_TRUE(session.openPanel());
    ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Password Manager")));
    ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Add Login")));
    ASSERT_FALSE(waitForWindowTitled(QStringLiteral("Add Login")).isEmpty());
    ASSERT_TRUE(bus.waitForFocus(harnixName, [](const Element& element) { return element.name == QStringLiteral("Service"); }));
    ASSERT_TRUE(FocusSession::type(QStringLiteral("Example")));
    const QString paste = QStringLiteral("Paste OTP text or QR from clipboard");
    ASSERT_TRUE(session.tabTo(paste, 20)) << session.tabbed();

    ASSERT_TRUE(press(QStringLiteral("space")));
    // The code read from the clipboard shows.
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("Copy One-time code"), [](const Element&) { return true; }, 20s))
        << "the paste showed no code";
    const auto after = bus.waitForFocus(harnixName, [&](const Element& element) { return element.name == paste; });
    EXPECT_TRUE(after && after->name == paste) << "after the paste the keyboard is on " << describe(after);

    ASSERT_TRUE(press(QStringLiteral("space")));
    pause(1500ms);
    EXPECT_FALSE(waitForWindowTitled(QStringLiteral("Add Login"), 2s).isEmpty())
        << "a second Space closed the new login's editor";
    const auto still = bus.focused(harnixName);
    EXPECT_TRUE(still && still->name == paste) << describe(still);

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(session.program->waitForEnd());
}

// A login changed and saved in Login Details gives the keyboard back to its card (rebuilt with the
// change), not to the start of the window.
TEST(FocusEndToEndTest, SavingAChangedLoginGivesTheKeyboardBackToItsCard)
{
    FocusSession session;
    ASSERT_TRUE(session.start([](const QString& data) {
        return withPasswordManager(data, {login(QStringLiteral("Alpha Mail")), login(QStringLiteral("Beta Bank"))});
    })) << session.bus.error().toStdString();
    AccessibilityBus& bus = session.bus;
    ASSERT_TRUE(session.openPanel());
    ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Password Manager")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("Add Login"), [](const Element&) { return true; }));
    ASSERT_TRUE(session.tabTo(QStringLiteral("Edit"), 60));

    ASSERT_TRUE(press(QStringLiteral("space")));
    ASSERT_FALSE(waitForWindowTitled(QStringLiteral("Login Details")).isEmpty());
    const auto service = bus.waitForFocus(harnixName, [](const Element& element) { return element.name == QStringLiteral("Service"); });
    ASSERT_TRUE(service) << describe(service);
    ASSERT_TRUE(press(QStringLiteral("End")));
    ASSERT_TRUE(FocusSession::type(QStringLiteral(" Renamed")));
    ASSERT_TRUE(press(QStringLiteral("Return")));

    const auto back = bus.waitForFocus(harnixName, [](const Element& element) {
        return element.name == QStringLiteral("Copy Service") && element.description.contains(QStringLiteral("Renamed"));
    });
    EXPECT_TRUE(back && back->name == QStringLiteral("Copy Service") && back->description.contains(QStringLiteral("Renamed")))
        << "after the save the keyboard is on " << describe(back) << " ("
        << (back ? back->description.toStdString() : std::string()) << ")";

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(session.program->waitForEnd());
}

// What a screen reader says names what a control does: the Add OTP sheet's login choice reads
// "Login" (not the login it shows), the shortcut recorder says what the shortcut opens, the pane
// the pane keys open is named where the keyboard lands, and Tab leaves the excluded-applications list instead of typing a tab
// into it.
TEST(FocusEndToEndTest, ControlsAreNamedByPurposeAndTabLeavesTheExcludedApplications)
{
    FocusSession session;
    ASSERT_TRUE(session.start([](const QString& data) {
        writeSetting(data, QStringLiteral("privacyExclusionsEnabled"), true);
        return withPasswordManager(data, {login(QStringLiteral("Alpha Mail"))});
    })) << session.bus.error().toStdString();
    AccessibilityBus& bus = session.bus;
    ASSERT_TRUE(session.openPanel());
    ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Password Manager")));
    ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Add OTP")));
    ASSERT_FALSE(waitForWindowTitled(QStringLiteral("Add OTP")).isEmpty());
    const auto choice = bus.waitForElement(harnixName, QStringLiteral("Login"),
                                           [](const Element& element) { return element.role == QLatin1String("combo box"); });
    EXPECT_TRUE(choice && choice->role == QLatin1String("combo box")) << "no combo box named Login: " << describe(choice);
    ASSERT_TRUE(press(QStringLiteral("Escape")));
    ASSERT_TRUE(tambrel::testing::waitUntil([] { return waitForWindowTitled(QStringLiteral("Add OTP"), 200ms).isEmpty(); }, 10s));

    ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Settings")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("General"), [](const Element& e) { return e.checked; }));
    // From inside the General pane, Ctrl+PageUp goes round to Shortcuts: the keyboard goes into
    // that pane, a group named by its title, which a screen reader says as the keyboard comes in.
    ASSERT_TRUE(session.tabTo(QStringLiteral("About Harnix\u2026")));
    ASSERT_TRUE(press(QStringLiteral("ctrl+Prior")));
    const auto isPane = [&](const AccessibilityBus::Node& node) {
        return bus.name(node) == QStringLiteral("Shortcuts") && bus.roleName(node) != QLatin1String("push button") &&
               bus.roleName(node) != QLatin1String("toggle button");
    };
    bool inThePane = false;
    tambrel::testing::waitUntil(
        [&] {
            for (const AccessibilityBus::Node& pane : bus.find(session.application, isPane)) {
                const bool named = bus.roleName(pane) == QLatin1String("grouping") || bus.roleName(pane) == QLatin1String("panel");
                inThePane = named && !bus.find(pane, [&](const AccessibilityBus::Node& node) {
                                           return bus.hasState(node, AccessibilityBus::stateFocused);
                                       }).isEmpty();
                if (inThePane) {
                    return true;
                }
            }
            return false;
        },
        10s);
    EXPECT_TRUE(inThePane) << "after Ctrl+PageUp the keyboard is on " << describe(bus.focused(harnixName))
                           << ", in no group named Shortcuts";
    const auto recorder = bus.waitForElement(harnixName, QStringLiteral("Open Harnix: Alt+Shift+W"),
                                             [](const Element& element) { return element.role == QLatin1String("push button"); });
    EXPECT_TRUE(recorder) << "the shortcut recorder does not say what it opens";

    ASSERT_TRUE(press(QStringLiteral("ctrl+Prior")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("Privacy"), [](const Element& e) { return e.checked; }));
    // Tab into the list, and Tab again out of it, to the control after it.
    ASSERT_TRUE(session.tabTo(QStringLiteral("Add Application\u2026"))) << session.tabbed();
    bus.focusAfterEach(harnixName, QStringLiteral("Tab"), 1);
    // What has the keyboard there is the named list itself, not the unnamed area inside it.
    const auto list = bus.focused(harnixName);
    EXPECT_TRUE(list && list->name == QStringLiteral("Excluded applications") && list->role == QLatin1String("text"))
        << "in the excluded applications the keyboard is on " << describe(list);
    ASSERT_TRUE(press(QStringLiteral("Tab")));
    const auto next = bus.waitForFocus(harnixName, [](const Element& element) {
        return element.name == QStringLiteral("Review Permissions\u2026");
    }, 5s);
    EXPECT_TRUE(next && next->name == QStringLiteral("Review Permissions\u2026"))
        << "Tab stayed in the excluded applications (typing a tab there)";

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(session.program->waitForEnd());
}

// Enable Password Manager goes away with its page as it works: the keyboard goes on to a named
// control of the password list (Add Login), not to the nameless page left behind.
TEST(FocusEndToEndTest, EnablingThePasswordManagerLeavesTheKeyboardOnANamedControl)
{
    FocusSession session;
    ASSERT_TRUE(session.start([](const QString& data) {
        writeSetting(data, QStringLiteral("passwordManagerEnabled"), false);
        return true;
    })) << session.bus.error().toStdString();
    AccessibilityBus& bus = session.bus;
    ASSERT_TRUE(session.openPanel());
    ASSERT_TRUE(clickWhenShown(session.data, QStringLiteral("Password Manager")));
    ASSERT_TRUE(bus.waitForElement(harnixName, QStringLiteral("Enable Password Manager"), [](const Element&) { return true; }));
    ASSERT_TRUE(session.tabTo(QStringLiteral("Enable Password Manager"))) << session.tabbed();
    ASSERT_TRUE(press(QStringLiteral("space")));
    const auto after = bus.waitForFocus(harnixName, [](const Element& element) {
        return element.name == QStringLiteral("Add Login");
    });
    EXPECT_TRUE(after && after->name == QStringLiteral("Add Login"))
        << "after enabling the keyboard is on " << describe(after);

    ASSERT_TRUE(press(QStringLiteral("ctrl+q")));
    EXPECT_TRUE(session.program->waitForEnd());
}
