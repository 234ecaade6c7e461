#pragma once

#include "Credentials/PasswordRecord.h"
#include "History/ClipItem.h"
#include "TestSupport/XTestEnvironment.h"

#include <QByteArray>
#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// What the end-to-end tests share: the real Harnix program started with a test profile in a
// scratch folder, the copies other programs make, the keys a user presses, and the report a test
// run gives about what it shows.
namespace tambrel::endtoend {

using namespace std::chrono_literals;

// One run of the Harnix program on the test display, with the test profile in `dataFolder`.
class HarnixProgram
{
public:
    HarnixProgram(const QString& dataFolder, QStringList extraArguments = {});
    ~HarnixProgram();
    HarnixProgram(const HarnixProgram&) = delete;
    HarnixProgram& operator=(const HarnixProgram&) = delete;

    // Waits for the line the program writes once it captures ("Harnix: capturing clipboard
    // changes"), then until the history's files, opened in the background, were read or found
    // unreadable; false when it ends or the time runs out first.
    bool waitUntilReady(std::chrono::milliseconds timeout = 60s);
    bool waitForEnd(std::chrono::milliseconds timeout = 60s);
    void signal(int number);
    [[nodiscard]] bool running() const;
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }
    [[nodiscard]] QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    // What the program wrote on its standard error and output so far.
    [[nodiscard]] const QByteArray& errors();
    [[nodiscard]] const QByteArray& output();
    [[nodiscard]] qint64 processId() const { return m_process.processId(); }

    // The arguments of a launch with this profile, the program path first.
    [[nodiscard]] static QStringList arguments(const QString& dataFolder);
    // The settings folder of a launch with this profile.
    [[nodiscard]] static QString settingsFolder(const QString& dataFolder);
    // The settings file of a launch with this profile.
    [[nodiscard]] static QString settingsFile(const QString& dataFolder);

private:
    QString m_dataFolder;
    QProcess m_process;
    QByteArray m_errors;
    QByteArray m_output;
};

// The report of the test run that uses `dataFolder` (see the program's TestProfileReport): empty
// when it does not answer within `timeout`.
QJsonObject report(const QString& dataFolder, std::chrono::milliseconds timeout = 5s);
// Asks for reports until `condition` holds for one; returns the last report (empty when none
// came). Serves the test's own events meanwhile.
QJsonObject waitForReport(const QString& dataFolder, const std::function<bool(const QJsonObject&)>& condition,
                          std::chrono::milliseconds timeout = 20s);

// The history's clips once it holds `count` of them, newest first (what it holds when the time
// runs out).
QJsonArray waitForHistory(const QString& dataFolder, qsizetype count, std::chrono::milliseconds timeout = 20s);

// What the copy tests copy: a small PNG of one colour, and a `text/uri-list` of two small files
// written into `folder` (empty when they cannot be written).
QByteArray samplePng(const QColor& colour);
QByteArray sampleFileList(const QString& folder);

// Titles of the entries of `rows` (clip rows), or "service/username" for login rows.
QStringList titles(const QJsonArray& rows);
// The kind of the history's clip with `title`; empty when there is none.
QString kindOf(const QJsonObject& report, const QString& title);
// A visible window of the report with this object name; empty when none.
QJsonObject window(const QJsonObject& report, const QString& objectName);
// Whether the report is one of a history whose files have opened (or failed to).
bool historyOpened(const QJsonObject& report);
// The window of the report titled `title`; empty when none.
QJsonObject windowTitled(const QJsonObject& report, const QString& title);
// The control named `name` in `window`; empty when none.
QJsonObject control(const QJsonObject& window, const QString& name);

// A history written before a launch, as the program keeps it (the key in its key file); whether it
// could be written.
bool writeHistory(const QString& dataFolder, const std::vector<ClipItem>& clips);

// A password vault written before a launch, as the program keeps it (local-file protection, the
// key in the history's key file); whether it could be written.
bool writeVault(const QString& dataFolder, const std::vector<PasswordRecord>& records);

// Settings written before a launch, as the settings window would keep them.
void writeSetting(const QString& dataFolder, const QString& key, bool value);
void writeSetting(const QString& dataFolder, const QString& key, const QString& value);
void writeSetting(const QString& dataFolder, const QString& key, qint64 value);

// A program that holds the clipboard with `data` offered as `target` (xclip) until stopped.
std::unique_ptr<testing::BackgroundProgram>
copyWithXclip(const QByteArray& data, const QString& target = QStringLiteral("UTF8_STRING"));

// Copies `text` from another program (xclip, offering it until this returns) and waits until the
// history holds it; the last report read, for the caller to check.
QJsonObject copyIntoHistory(const QString& dataFolder, const QString& text);

// Runs xdotool with `arguments`; whether it succeeded.
bool xdotool(const QStringList& arguments);
// Presses `keys` ("Tab", "shift+Tab", "ctrl+q") as a user would, whatever modifiers are held.
bool press(const QString& keys);
// Clicks the middle of a control of a report.
bool click(const QJsonObject& control);

// Finds the control named `name` in any visible window of the test run and clicks it, waiting up
// to `timeout` for it to appear (and its window to be active). Whether it was clicked.
bool clickWhenShown(const QString& dataFolder, const QString& name, std::chrono::milliseconds timeout = 20s);

// Waits until the test run's window titled `title` is the active one, where typed keys go; whether
// it became so within `timeout`.
bool waitUntilActive(const QString& dataFolder, const QString& title, std::chrono::milliseconds timeout = 20s);

// Types `path` into the open file dialog titled `dialogTitle` and presses Return, as a user does,
// until `answered` holds for a report (the window the choice opens, say). The file name field
// completes what is typed: when its list of matches is up as Return comes, that Return only takes
// the match and the dialog stays, so the whole path is typed again, and Return, while the dialog
// is still there (never into the window that follows it). Nothing is typed before the dialog is
// the active window. The last report read.
QJsonObject chooseInFileDialog(const QString& dataFolder, const QString& dialogTitle, const QString& path,
                               const std::function<bool(const QJsonObject&)>& answered);

// Scrolls the page of the settings window to its end, where the last controls of a long pane
// stand; false when no settings window is shown or the scroll could not be sent.
bool scrollSettingsToTheEnd(const QString& dataFolder);

// The X window id of a visible window titled exactly `title`, waiting up to `timeout` for one;
// empty when none appears.
QString waitForWindowTitled(const QString& title, std::chrono::milliseconds timeout = 20s);

// The X window id of a visible window whose class (WM_CLASS) matches the regular expression
// `windowClass`: the first one shown now, or, waiting up to `timeout` for one, the first shown;
// empty when there is none.
QString visibleWindowOfClass(const QString& windowClass);
QString waitForWindowOfClass(const QString& windowClass, std::chrono::milliseconds timeout = 20s);

// Lets the event loop run for a while (the test program may own the clipboard).
void pause(std::chrono::milliseconds duration);

// A headless Wayland desktop for the tests of the Wayland path: sway (a wlroots compositor, which
// offers the clipboard-manager interface) with XWayland for the X11 side. sway refuses to run as
// root, so the test command runs these tests as an unprivileged user (run-as-desktop-user.sh).
// Needs XDG_RUNTIME_DIR (run-with-keyring.sh makes one).
class WaylandDesktop
{
public:
    WaylandDesktop() = default;
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // Starts sway and sets WAYLAND_DISPLAY, DISPLAY (its XWayland) and SWAYSOCK (for swaymsg) for
    // this process and every program it starts; false, with the reason on stderr, when it cannot.
    bool start();

private:
    std::unique_ptr<testing::BackgroundProgram> m_sway;
    QString m_folder;
};

// A program that holds the Wayland selection with `data` offered as `type` (wl-copy) until stopped
// or until another copy replaces it.
std::unique_ptr<testing::BackgroundProgram> copyWithWlCopy(const QByteArray& data, const QString& type);
// The Wayland selection as wl-paste reads it (`type`, or the text without one), and whether it
// could.
QByteArray pasteWithWlPaste(const QString& type = {}, bool* ok = nullptr);

} // namespace tambrel::endtoend
