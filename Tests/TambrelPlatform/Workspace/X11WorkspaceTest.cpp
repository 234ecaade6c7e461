/*
 * Runs X11Workspace and X11KeySynthesizer against a real X server, mostly with openbox managing
 * the windows. TestWindow plays a foreign application over its own connection, so what the
 * workspace learns about it has to come through the server. The fixture starts the window manager
 * and then opens the workspace; bringToFront repeats activation until the workspace reports the
 * window in front. Window managers and servers act asynchronously, so most state changes are
 * awaited with waitUntil and not checked once.
 */
#include "Keyboard/X11KeySynthesizer.h"
#include "Workspace/X11Workspace.h"

#include "TestSupport/XTestEnvironment.h"
#include "X11/XcbConnection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// What the workspace reports for windows of this very process; the "our own window" case expects
// these two strings back.
const X11Workspace::Identity ownIdentity{QStringLiteral("com.pelgrove.Tambrel"), QStringLiteral("Harnix")};

// A top-level window of a pretend application: its own connection, WM_CLASS and _NET_WM_PID as
// given, and a record of the key presses it receives.
class TestWindow
{
public:
    struct KeyPress
    {
        xcb_keycode_t keycode;
        uint16_t state;
    };

    // The pid is only what the window claims in its property. Tests pass the pid of a helper
    // process, their own, or 1 when it does not matter.
    TestWindow(const QByteArray& wmClass, uint32_t pid) : m_connection(XcbConnection::open())
    {
        xcb_connection_t* c = m_connection->get();
        m_window = xcb_generate_id(c);
        const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_connection->root(), 10, 10, 200, 150, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        // Format 8 with the full size, so the null bytes that separate and end the two WM_CLASS
        // strings are sent as well.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(wmClass.size()), wmClass.constData());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, m_connection->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            32, 1, &pid);
        xcb_map_window(c, m_window);
        // A round trip: the window and its properties exist for every other client from here on.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    [[nodiscard]] xcb_window_t id() const { return m_window; }
    // Filled with the window alone, with no process or names, so activating it relies on the
    // window id.
    RunningApplication application() const { return RunningApplication{m_window, -1, std::nullopt, std::nullopt}; }

    // Takes the waiting events off the connection without blocking and adds the presses to those
    // found before. Repeated calls therefore return the whole history, and a polling loop loses
    // nothing.
    const std::vector<KeyPress>& presses()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection->get())) {
            // The top bit marks events sent by another client; masking it off counts those presses
            // like real ones.
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                m_presses.push_back({press->detail, press->state});
            }
            free(event);
        }
        return m_presses;
    }

    void unmap()
    {
        // Requests wait in the client's buffer. Without the flush the server might not see this
        // one, as nothing else is sent on this connection afterwards.
        xcb_unmap_window(m_connection->get(), m_window);
        xcb_flush(m_connection->get());
    }

    void destroy()
    {
        xcb_destroy_window(m_connection->get(), m_window);
        xcb_flush(m_connection->get());
    }

private:
    std::unique_ptr<XcbConnection> m_connection;
    xcb_window_t m_window;
    std::vector<KeyPress> m_presses;
};

struct X11WorkspaceTest : ::testing::Test
{
    void SetUp() override
    {
        // The members are built before SetUp runs, and a constructor cannot use ASSERT, so their
        // success is checked here.
        ASSERT_TRUE(windowManager) << "openbox did not start";
        ASSERT_TRUE(workspace);
    }

    // Activates the window until the desktop reports it in front (a window manager may still
    // be settling newly mapped windows); returns the application as then reported.
    std::optional<RunningApplication> bringToFront(const TestWindow& window)
    {
        std::optional<RunningApplication> front;
        // Activation is asked for again on each turn, because a request made while the window is
        // still being mapped may have no effect.
        const bool inFront = waitUntil([&] {
            (void)workspace->activate(window.application());
            front = workspace->frontmostApplication();
            return front && front->window == window.id();
        });
        return inFront ? front : std::nullopt;
    }

    // Declared before the workspace, so openbox manages the screen by the time the workspace
    // opens, and the workspace closes before openbox is stopped.
    std::unique_ptr<BackgroundProgram> windowManager = startWindowManager();
    std::unique_ptr<X11Workspace> workspace = X11Workspace::open(ownIdentity);
};

} // namespace

TEST_F(X11WorkspaceTest, NamesTheApplicationInFront)
{
    QTemporaryDir folder;
    const QString desktopFile = folder.filePath(QStringLiteral("org.example.Editor.desktop"));
    QFile file(desktopFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Example Editor\nExec=editor\n");
    // Closing writes the buffered text out, so the workspace can read the entry's name.
    file.close();

    // Processes that stand behind the windows: one started by the desktop from its entry, one
    // that inherited another program's entry, one with nothing.
    BackgroundProgram launched(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE='%1' GIO_LAUNCHED_DESKTOP_FILE_PID=$$; "
                                              "exec sleep 60")
                                   .arg(desktopFile)});
    // Uses the same entry path, but the recorded pid 1 is not this process. The program above
    // records $$, the shell's own pid, which stays right because exec keeps it.
    BackgroundProgram inherited(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE='%1' GIO_LAUNCHED_DESKTOP_FILE_PID=1; "
                                              "exec sleep 60")
                                   .arg(desktopFile)});
    BackgroundProgram plain(QStringLiteral("sleep"), {QStringLiteral("60")});
    // An entry path that is a FIFO: reading it would block forever.
    const QString fifo = folder.filePath(QStringLiteral("org.example.Fifo.desktop"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    BackgroundProgram trap(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE='%1' GIO_LAUNCHED_DESKTOP_FILE_PID=$$; "
                                              "exec sleep 60")
                                   .arg(fifo)});
    // /proc shows the environment once the shell has replaced itself.
    for (const qint64 pid : {launched.pid(), trap.pid()}) {
        ASSERT_TRUE(waitUntil([&] {
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            return environ.open(QIODevice::ReadOnly) && environ.readAll().contains("GIO_LAUNCHED_DESKTOP_FILE_PID");
        }));
    }

    struct Case
    {
        const char* name;
        QByteArray wmClass;
        uint32_t pid;
        QString bundleIdentifier;
        QString localizedName;
    };
    // A usable entry gives both identifier and name. For the FIFO the identifier still comes from
    // the file name in the path, while the name falls back to the window class, since the contents
    // cannot be read. Without an accepted entry the class serves as both, and the class is the
    // second WM_CLASS string: "term" and "XTerm" give XTerm.
    const std::vector<Case> cases = {
        {"launched from its desktop entry", QByteArray("editor\0Editor\0", 14), static_cast<uint32_t>(launched.pid()),
         QStringLiteral("org.example.Editor"), QStringLiteral("Example Editor")},
        {"inherited entry is ignored", QByteArray("notes\0Notes\0", 12), static_cast<uint32_t>(inherited.pid()),
         QStringLiteral("Notes"), QStringLiteral("Notes")},
        {"entry path that is not a regular file", QByteArray("fifo\0Fifo\0", 10), static_cast<uint32_t>(trap.pid()),
         QStringLiteral("org.example.Fifo"), QStringLiteral("Fifo")},
        {"window class only", QByteArray("term\0XTerm\0", 11), static_cast<uint32_t>(plain.pid()), QStringLiteral("XTerm"),
         QStringLiteral("XTerm")},
        {"our own window", QByteArray("harnix\0Harnix\0", 14), static_cast<uint32_t>(getpid()),
         QStringLiteral("com.pelgrove.Tambrel"), QStringLiteral("Harnix")},
    };
    for (const Case& c : cases) {
        TestWindow window(c.wmClass, c.pid);
        const auto front = bringToFront(window);
        ASSERT_TRUE(front) << c.name;
        EXPECT_EQ(front->processIdentifier, c.pid) << c.name;
        EXPECT_EQ(front->bundleIdentifier, c.bundleIdentifier) << c.name;
        EXPECT_EQ(front->localizedName, c.localizedName) << c.name;
        EXPECT_FALSE(workspace->isTerminated(*front)) << c.name;
        // The process behind the window keeps running, so this shows that isTerminated follows the
        // window's life. Activating the window once it is gone must fail.
        window.destroy();
        EXPECT_TRUE(waitUntil([&] { return workspace->isTerminated(*front); })) << c.name;
        EXPECT_FALSE(workspace->activate(*front)) << c.name;
    }
}

TEST_F(X11WorkspaceTest, AHiddenWindowThatIsStillNamedActiveIsNotInFront)
{
    TestWindow window(QByteArray("panel\0Panel\0", 12), static_cast<uint32_t>(getpid()));
    ASSERT_TRUE(bringToFront(window));
    // The window is hidden but still exists, unlike a destroyed one.
    window.unmap();
    // The window manager may keep naming the hidden window active; nothing is in front then.
    EXPECT_TRUE(waitUntil([&] { return !workspace->frontmostApplication(); }));
}

TEST_F(X11WorkspaceTest, PasteReachesTheReactivatedWindow)
{
    auto keys = X11KeySynthesizer::open();
    ASSERT_TRUE(keys);
    TestWindow previous(QByteArray("editor\0Editor\0", 14), 1);
    TestWindow other(QByteArray("other\0Other\0", 12), 1);
    const auto remembered = bringToFront(previous);
    ASSERT_TRUE(remembered);
    // Puts another window in front first, so the paste can reach the earlier window only if
    // activating it again really moves the focus.
    ASSERT_TRUE(bringToFront(other));

    // Back to the remembered application, with Shift still held from a shortcut.
    ASSERT_TRUE(workspace->activate(*remembered));
    ASSERT_TRUE(waitUntil([&] {
        const auto front = workspace->frontmostApplication();
        return front && front->window == previous.id();
    }));
    bool ok = false;
    // xdotool exits without releasing the key, and the server goes on treating Shift as held, as
    // if the user still had a finger on it.
    runProgram(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("shift")}, &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(keys->postPaste());

    constexpr xcb_keycode_t keycodeV = 55;
    // Key events arrive some time after postPaste returns, so the window's queue is polled until V
    // shows up.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& press : previous.presses()) {
            if (press.keycode == keycodeV)
                return true;
        }
        return false;
    })) << "the paste never reached the window";
    for (const auto& press : previous.presses()) {
        // The state holds the modifiers in force when V went down. Shift, Control and Alt are
        // compared and Control alone may be set, so the held Shift must have been lifted first.
        // Other bits, such as Num Lock, are masked out.
        if (press.keycode == keycodeV)
            EXPECT_EQ(press.state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1), XCB_MOD_MASK_CONTROL);
    }
    EXPECT_TRUE(other.presses().empty());

    // Nothing is left held down.
    auto probe = XcbConnection::open();
    // Asked over a separate connection, as the key state belongs to the server and not to a
    // client.
    xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(probe->get(), xcb_query_keymap(probe->get()), nullptr);
    ASSERT_TRUE(keymap);
    // The keymap has one bit for each keycode, eight to a byte: V, 55, is bit 7 of byte 6, and
    // Control_L, 37, is bit 5 of byte 4. Shift_L is in the list although xdotool pressed it, so
    // the paste is expected to leave that key up too.
    for (const int code : {37, 50, 55}) // Control_L, Shift_L, V
        EXPECT_FALSE((keymap->keys[code / 8] >> (code % 8)) & 1) << "key " << code << " is still down";
    free(keymap);
}

// Leaves the fixture out so that no openbox is started. The front window then has to be found from
// the input focus, as there is no window manager to name an active one.
TEST(X11WorkspaceWithoutWindowManagerTest, FocusStandsInForTheActiveWindow)
{
    auto workspace = X11Workspace::open(ownIdentity);
    ASSERT_TRUE(workspace);
    TestWindow first(QByteArray("first\0First\0", 12), 1);
    TestWindow second(QByteArray("second\0Second\0", 14), 1);
    // Going back to the first window shows that the answer follows the activation and not the
    // order in which the windows were created.
    for (const TestWindow* window : {&first, &second, &first}) {
        ASSERT_TRUE(workspace->activate(window->application()));
        EXPECT_TRUE(waitUntil([&] {
            const auto front = workspace->frontmostApplication();
            return front && front->window == window->id();
        }));
    }
    // The first window was activated last, and its class supplies the identifier.
    EXPECT_EQ(workspace->frontmostApplication()->bundleIdentifier, QStringLiteral("First"));
}
