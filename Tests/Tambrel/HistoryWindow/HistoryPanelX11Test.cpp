#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/X11Pasteboard.h"
#include "HistoryWindow/HistoryListModel.h"
#include "HistoryWindow/HistoryView.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "HistoryWindow/HistoryWindowManager.h"
#include "Keyboard/GlobalHotKey.h"
#include "Keyboard/X11KeyGrabber.h"
#include "Keyboard/X11KeySynthesizer.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "TestSupport/DesktopTestMain.h"
#include "TestSupport/HistoryWindowTesting.h"
#include "TestSupport/XTestEnvironment.h"
#include "Workspace/X11DesktopWindows.h"
#include "Workspace/X11Workspace.h"
#include "X11/XcbConnection.h"

#include <QApplication>
#include <QListView>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tambrel {
namespace {

using testing::runProgram;
using testing::textClip;
using testing::waitUntil;

constexpr xcb_keycode_t keycodeV = 55; // the V position

// The window of another application: its own connection, class and process id, recording the
// keys it is sent.
class OtherApplicationWindow
{
public:
    OtherApplicationWindow() : m_connection(XcbConnection::open())
    {
        xcb_connection_t* c = m_connection->get();
        m_window = xcb_generate_id(c);
        const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_connection->root(), 40, 40, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        const QByteArray wmClass("notes\0Notes\0", 12);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(wmClass.size()), wmClass.constData());
        const uint32_t pid = 424242;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, m_connection->atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, m_window);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    [[nodiscard]] uint32_t id() const { return m_window; }

    // Whether Ctrl+V has arrived.
    bool receivedPaste()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection->get())) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                m_pasted = m_pasted || (press->detail == keycodeV && (press->state & XCB_MOD_MASK_CONTROL));
            }
            free(event);
        }
        return m_pasted;
    }

private:
    std::unique_ptr<XcbConnection> m_connection;
    uint32_t m_window = 0;
    bool m_pasted = false;
};

void type(const QString& keys)
{
    bool ok = false;
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}, &ok);
    ASSERT_TRUE(ok) << keys.toStdString();
}

// The panel as the user sees it: shown, exposed on the screen and the window that takes the keys.
bool activeAndExposed(const HistoryWindowManager& manager)
{
    const QWindow* handle = manager.window() ? manager.window()->windowHandle() : nullptr;
    return manager.isShown() && handle && handle->isExposed() && QApplication::activeWindow() == manager.window();
}

std::string activeWindowName()
{
    return QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString()
                                        : std::string("none");
}

// The window manager of the test display (openbox says its process id on the root window).
std::optional<pid_t> windowManagerProcess()
{
    auto connection = XcbConnection::open();
    if (!connection) {
        return std::nullopt;
    }
    const auto pid =
        connection->cardinalProperty(connection->root(), connection->atom("_OPENBOX_PID"), XCB_ATOM_CARDINAL);
    return pid ? std::optional<pid_t>(pid_t(*pid)) : std::nullopt;
}

struct HistoryPanelX11Test : ::testing::Test, testing::HistoryModelFixture
{
    HistoryPanelX11Test() : preferences(std::make_unique<InMemorySettingsDomain>()) {}

    AppPreferences preferences;
    QtMainThreadScheduler qtScheduler;
    std::unique_ptr<X11KeyGrabber> grabber = X11KeyGrabber::open();
    std::unique_ptr<X11KeySynthesizer> keys = X11KeySynthesizer::open();
    std::unique_ptr<X11Workspace> workspace =
        X11Workspace::open({AppPreferences::ownBundleIdentifier, QStringLiteral("Harnix")});
    std::unique_ptr<X11Pasteboard> pasteboard = X11Pasteboard::create();
    // What the window manager does with the panel, as the program has it.
    std::unique_ptr<X11DesktopWindows> desktopWindows = X11DesktopWindows::open();
    std::unique_ptr<ClipboardActions> actions;

    HistoryWindowServices services(ClipboardActions& panelActions)
    {
        HistoryWindowServices given{store, passwords, preferences, panelActions, *workspace, *keys, qtScheduler, clock};
        given.desktopWindows = desktopWindows.get();
        return given;
    }

    // What a panel works with, inactivity closing off: it stays until the test hides it.
    HistoryWindowServices stayingPanel()
    {
        preferences.setInactivityCloseEnabled(false);
        actions = std::make_unique<ClipboardActions>(*pasteboard, *keys, qtScheduler);
        return services(*actions);
    }
};

TEST_F(HistoryPanelX11Test, TheShortcutShowsThePanelAndReturnPastesIntoTheWindowInFront)
{
    ASSERT_TRUE(grabber && keys && workspace && pasteboard);
    ClipboardActions actions(*pasteboard, *keys, qtScheduler);
    ASSERT_TRUE(actions.refreshAccessibility());
    preferences.setInstantPaste(true);
    preferences.setInactivityCloseEnabled(false);
    add({textClip(QStringLiteral("older clip"), 1), textClip(QStringLiteral("pasted from the history"), 2)});

    HistoryWindowManager manager(services(actions));
    int fired = 0;
    GlobalHotKey hotKey(*grabber, *keys, [&manager, &fired] {
        ++fired;
        manager.showPanel();
    });
    ASSERT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));

    OtherApplicationWindow notes;
    // The window manager takes the window in a moment; ask until it is in front.
    ASSERT_TRUE(waitUntil([&] {
        (void)workspace->activate(RunningApplication{notes.id(), -1, std::nullopt, std::nullopt});
        const auto front = workspace->frontmostApplication();
        return front && front->window == notes.id();
    }));

    type(QStringLiteral("alt+shift+w"));
    ASSERT_TRUE(waitUntil(
        [&] {
            grabber->processPendingEvents();
            const auto front = workspace->frontmostApplication();
            return manager.isShown() && front &&
                   front->bundleIdentifier == AppPreferences::ownBundleIdentifier &&
                   !manager.viewModel().isSearching() && manager.viewModel().selectedItem();
        },
        std::chrono::seconds(30)))
        << "the shortcut brings the panel forward; shown " << manager.isShown() << ", front " <<
        [&] {
            const auto front = workspace->frontmostApplication();
            return front ? front->bundleIdentifier.value_or(QStringLiteral("?")).toStdString()
                         : std::string("none");
        }()
        << ", searching " << manager.viewModel().isSearching() << ", selected "
        << manager.viewModel().selectedItem().has_value() << ", fired " << fired;
    ASSERT_TRUE(manager.previousApp());
    EXPECT_EQ(manager.previousApp()->window, notes.id());
    EXPECT_EQ(manager.viewModel().selectedItem()->title, QStringLiteral("pasted from the history"));

    type(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return notes.receivedPaste(); })) << "Ctrl+V reaches the window in front";
    EXPECT_FALSE(manager.isShown());
    EXPECT_EQ(pasteboard->ownedPlainText(), QStringLiteral("pasted from the history"));
    EXPECT_EQ(store.items().front().title, QStringLiteral("pasted from the history"));
    hotKey.unregister();
}

TEST_F(HistoryPanelX11Test, RowsStandTogetherWithTheSelectionShownAfterEveryShowingAndResize)
{
    ASSERT_TRUE(keys && workspace && pasteboard);
    ClipItem image = testing::clipOfKind(ClipKind::image, QStringLiteral("shot"), 2);
    image.representations = {{0, QStringLiteral("public.png"), testing::png(60, 40)}};
    image.recognizedText = QStringLiteral("Invoice 42\nTotal due");
    image.textRecognitionVersion = 2;
    QStringList words;
    for (int index = 0; index < 60; ++index) {
        words << QStringLiteral("word%1").arg(index);
    }
    add({textClip(words.join(u' '), 1), image, textClip(QStringLiteral("short"), 3),
         textClip(QStringLiteral("one\ntwo\nthree\nfour\nfive\nsix"), 4),
         textClip(words.mid(0, 20).join(u' '), 5)});

    HistoryWindowManager manager(stayingPanel());
    for (int showing = 0; showing < 4; ++showing) {
        // Then as after the settings or the edit window closed: the search state kept, no new search.
        if (showing == 0) {
            manager.showPanel();
        } else {
            manager.show(true);
        }
        // Each condition by name, so a time-out says which one did not hold.
        const auto conditions = [&] {
            const QWindow* handle = manager.window() ? manager.window()->windowHandle() : nullptr;
            return std::vector<std::pair<const char*, bool>>{
                {"shown", manager.isShown()},
                {"view", manager.view() != nullptr},
                {"search finished", !manager.viewModel().isSearching()},
                {"a clip selected", manager.viewModel().selectedItem().has_value()},
                {"window mapped", handle != nullptr && handle->isVisible()},
                {"window exposed", handle != nullptr && handle->isExposed()},
            };
        };
        const auto unmet = [&] {
            std::string names;
            for (const auto& [name, holds] : conditions()) {
                if (!holds) {
                    names += names.empty() ? name : std::string(", ") + name;
                }
            }
            return names;
        };
        // What the X server says of the panel's window, beside what Qt believes.
        const auto serverState = [&] {
            if (!manager.window()) {
                return std::string("no window");
            }
            const QByteArray info =
                runProgram(QStringLiteral("xwininfo"),
                           {QStringLiteral("-id"), QString::number(manager.window()->winId())});
            const qsizetype at = info.indexOf("Map State:");
            return at < 0 ? std::string("unknown") : info.mid(at, info.indexOf('\n', at) - at).toStdString();
        };
        ASSERT_TRUE(waitUntil([&] { return unmet().empty(); }, std::chrono::seconds(30)))
            << "showing " << showing << ": not " << unmet() << "; the server's " << serverState();
        if (showing % 2 == 1) {
            manager.window()->resize(manager.window()->width() + 60 * showing, manager.window()->height());
        }
        QApplication::processEvents();
        QListView* list = manager.view()->list();
        const auto rows = list->model()->rowCount();
        ASSERT_EQ(rows, showing >= 2 ? 6 : 5);
        int bottom = list->visualRect(list->model()->index(0, 0)).top();
        for (int row = 0; row < rows; ++row) {
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            EXPECT_EQ(rect.top(), bottom) << "showing " << showing << ": a gap above row " << row;
            bottom = rect.bottom() + 1;
        }
        const int selected = manager.view()->listModel()->rowOfClip(manager.viewModel().selectedItem()->id);
        EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(list->model()->index(selected, 0))))
            << "showing " << showing << ": the selected row is in view";
        manager.dismiss(false);
        ASSERT_TRUE(waitUntil([&] { return !manager.isShown(); }));
        // A clip arrives while the panel is away, as between two showings.
        if (showing == 1) {
            add({textClip(QStringLiteral("copied while hidden"), 10)});
        }
    }
}

TEST_F(HistoryPanelX11Test, TypingReachesThePanelShownAgainRightAfterItWasHidden)
{
    ASSERT_TRUE(keys && workspace && pasteboard);
    add({textClip(QStringLiteral("alpha"), 1), textClip(QStringLiteral("bravo"), 2)});
    HistoryWindowManager manager(stayingPanel());
    const auto active = [&] { return activeAndExposed(manager); };

    manager.showPanel();
    ASSERT_TRUE(waitUntil(active, std::chrono::seconds(30))) << "the first showing";
    // Escape and the shortcut at once: the panel goes and comes back before the desktop's report
    // of the focus leaving it has been read.
    manager.dismiss(false);
    manager.showPanel();
    ASSERT_TRUE(waitUntil(active, std::chrono::seconds(30)))
        << "shown again: shown " << manager.isShown() << ", active window " << activeWindowName();
    // Past the moment Qt stops waiting for the focus to come back after it left.
    (void)waitUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_TRUE(active()) << "the panel shown again stays active; active window " << activeWindowName();
    type(QStringLiteral("b"));
    type(QStringLiteral("r"));
    ASSERT_TRUE(waitUntil([&] { return manager.viewModel().query() == QStringLiteral("br"); }))
        << "typed into the search field; the query is \"" << manager.viewModel().query().toStdString() << '"';
    EXPECT_TRUE(manager.isShown());

    // Once more with the desktop too busy to focus the new showing before Qt reports the focus
    // leaving the old one: that late report does not close the panel.
    manager.viewModel().setQuery(QString());
    const auto windowManager = windowManagerProcess();
    ASSERT_TRUE(windowManager);
    manager.dismiss(false);
    ASSERT_EQ(::kill(*windowManager, SIGSTOP), 0);
    manager.showPanel();
    (void)waitUntil([] { return false; }, std::chrono::milliseconds(800));
    ::kill(*windowManager, SIGCONT);
    ASSERT_TRUE(waitUntil(active, std::chrono::seconds(30)))
        << "shown while the desktop was busy: shown " << manager.isShown() << ", active window "
        << activeWindowName();
    type(QStringLiteral("a"));
    ASSERT_TRUE(waitUntil([&] { return manager.viewModel().query() == QStringLiteral("a"); }))
        << "typed into the search field; the query is \"" << manager.viewModel().query().toStdString() << '"';
    manager.dismiss(false);
}

// On a busy machine the program or the window manager may not run for a while right after the
// shortcut: the desktop's answers to the showing and the program's own timers then come in a heap.
// The panel comes up all the same, stays and takes the keys.
TEST_F(HistoryPanelX11Test, APanelShownWhileTheProgramOrTheDesktopIsHeldUpStaysOpenAndTakesTheKeys)
{
    ASSERT_TRUE(keys && workspace && pasteboard);
    add({textClip(QStringLiteral("alpha"), 1), textClip(QStringLiteral("bravo"), 2)});
    HistoryWindowManager manager(stayingPanel());
    const auto windowManager = windowManagerProcess();
    ASSERT_TRUE(windowManager);
    const auto active = [&] { return activeAndExposed(manager); };
    const auto serverState = [&] {
        const QByteArray info = runProgram(QStringLiteral("xwininfo"),
                                           {QStringLiteral("-id"), QString::number(manager.window()->winId())});
        const qsizetype at = info.indexOf("Map State:");
        return at < 0 ? std::string("unknown") : info.mid(at, info.indexOf('\n', at) - at).toStdString();
    };

    struct Case
    {
        const char* name;
        bool programHeld;
        bool desktopHeld;
    };
    // The first showing makes the window; the others show it again.
    for (const Case& held : {Case{"the program held up", true, false}, Case{"the window manager held up", false, true},
                             Case{"both held up", true, true}, Case{"the program held up again", true, false}}) {
        SCOPED_TRACE(held.name);
        if (held.desktopHeld) {
            ASSERT_EQ(::kill(*windowManager, SIGSTOP), 0);
        }
        manager.showPanel();
        if (held.programHeld) {
            ::usleep(2'000'000); // no event handled, no timer run
        } else {
            (void)waitUntil([] { return false; }, std::chrono::seconds(2));
        }
        if (held.desktopHeld) {
            ::kill(*windowManager, SIGCONT);
        }
        ASSERT_TRUE(waitUntil(active, std::chrono::seconds(30)))
            << "shown " << manager.isShown() << ", active window " << activeWindowName() << "; the server's "
            << serverState();
        // It stays, past Qt's wait for a focus to come back and whatever the showing set off.
        EXPECT_FALSE(waitUntil([&] { return !active(); }, std::chrono::seconds(5)))
            << "the panel went: shown " << manager.isShown() << ", active window " << activeWindowName()
            << "; the server's " << serverState();
        type(QStringLiteral("b"));
        EXPECT_TRUE(waitUntil([&] { return manager.viewModel().query() == QStringLiteral("b"); }))
            << "typed into the search field; the query is \"" << manager.viewModel().query().toStdString() << '"';
        manager.viewModel().setQuery(QString());
        manager.dismiss(false);
        ASSERT_TRUE(waitUntil([&] { return !manager.isShown(); }));
    }
}

// Escape and the shortcut in quick succession, now and then after a resize: a window manager still
// withdrawing the panel when it is shown again may drop the request to map it. Every showing comes
// up on the screen and takes the keys.
TEST_F(HistoryPanelX11Test, ThePanelShownAgainAtOnceAfterEveryHidingComesUpEveryTime)
{
    ASSERT_TRUE(keys && workspace && pasteboard);
    add({textClip(QStringLiteral("alpha"), 1), textClip(QStringLiteral("bravo"), 2)});
    HistoryWindowManager manager(stayingPanel());
    for (int showing = 0; showing < 24; ++showing) {
        manager.showPanel();
        ASSERT_TRUE(waitUntil([&] { return activeAndExposed(manager); }, std::chrono::seconds(30)))
            << "showing " << showing << ": shown " << manager.isShown() << ", exposed "
            << (manager.window()->windowHandle() && manager.window()->windowHandle()->isExposed())
            << ", active window " << activeWindowName();
        if (showing % 2 == 1) {
            manager.window()->resize(manager.window()->width() + (showing % 4 == 1 ? 40 : -40),
                                     manager.window()->height());
        }
        manager.dismiss(false);
    }
}

} // namespace
} // namespace tambrel

// The desktop test runs under an X server and window manager of its own.
int main(int argc, char** argv)
{
    return tambrel::testing::runTestsOnOwnDisplay<QApplication>(argc, argv, true);
}
