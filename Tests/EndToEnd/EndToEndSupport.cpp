/*
 * Drives the real Harnix program from outside: it prepares files in a data folder, launches the
 * program on that folder, sends it clipboard copies, keys and clicks, and reads back what it
 * shows. The data folder ties the steps together, since the launch arguments, the settings file
 * and the report socket are all derived from it. Settings, history and vault are written before
 * the launch; after it, report() is polled until a condition holds, and clicks take their
 * coordinates from such a report. WaylandDesktop changes this process's environment, so it has to
 * start before any program meant to run on it.
 */
#include "EndToEndSupport.h"

#include "App/AppProfile.h"
#include "App/SingleInstance.h"
#include "Foundation/JsonCoding.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "Shell/AppPreferences.h"
#include "Shell/SettingsDomain.h"
#include "Store/EncryptedArchiveStore.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace tambrel::endtoend {

namespace {

// Searched for as part of the program's standard error, so it has to match the program's line
// letter for letter.
const QByteArray kReady = "Harnix: capturing clipboard changes";

} // namespace

namespace {

// The program as built, or its copy where the test command copied it (run-as-desktop-user.sh).
QString harnixPath()
{
    // Only the folder is replaced, the file name stays that of the build: with HARNIX_PROGRAM
    // "/build/bin/harnix" and the variable set to "/tmp/run", the result is "/tmp/run/harnix".
    const QString copied = qEnvironmentVariable("HARNIX_TEST_PROGRAM_DIR");
    if (!copied.isEmpty()) {
        return copied + QStringLiteral("/") + QFileInfo(QStringLiteral(HARNIX_PROGRAM)).fileName();
    }
    return QStringLiteral(HARNIX_PROGRAM);
}

} // namespace

QStringList HarnixProgram::arguments(const QString& dataFolder)
{
    // The path comes first because AppProfile::fromArguments() is given the whole list; the
    // constructor cuts it off with mid(1), as QProcess takes the program separately.
    return {harnixPath(), QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir"), dataFolder};
}

QString HarnixProgram::settingsFolder(const QString& dataFolder)
{
    // Computed by the program's own profile class from the same arguments as the launch, so the
    // test and the program cannot disagree about the folder.
    return AppProfile::fromArguments(arguments(dataFolder)).settingsFolder();
}

QString HarnixProgram::settingsFile(const QString& dataFolder)
{
    // The suffix is computed from the data folder, so pass the same string here as to the launch.
    return settingsFolder(dataFolder) + QStringLiteral("/com.pelgrove.Tambrel.qa.") +
           AppPreferences::stableDomainSuffix(dataFolder) + QStringLiteral(".json");
}

HarnixProgram::HarnixProgram(const QString& dataFolder, QStringList extraArguments)
    : m_dataFolder(dataFolder)
{
    // Read at construction, so variables set earlier by WaylandDesktop::start() reach the program.
    // With xcb forced, the program uses DISPLAY, which is XWayland there, even when
    // WAYLAND_DISPLAY is set.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_process.setProcessEnvironment(environment);
    // Runs in the child before the program is loaded, so it must be set before start(). The kernel
    // then kills Harnix when the thread that launched it ends, and a crashed test leaves no
    // instance behind holding the clipboard.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(harnixPath(), arguments(dataFolder).mid(1) + extraArguments);
}

HarnixProgram::~HarnixProgram()
{
    // Waiting after the kill keeps the program from still using its data folder when the caller's
    // temporary directory, declared before this object, is removed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

const QByteArray& HarnixProgram::errors()
{
    // Reading empties the process's buffer, so the text is gathered in a member. The returned
    // reference is to that member and grows with later calls.
    m_errors += m_process.readAllStandardError();
    return m_errors;
}

const QByteArray& HarnixProgram::output()
{
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

bool HarnixProgram::waitUntilReady(std::chrono::milliseconds timeout)
{
    // The wait also stops when the program ends, which saves the full timeout after a failed
    // launch; the check below tells the two outcomes apart.
    testing::waitUntil([&] { return errors().contains(kReady) || !running(); }, timeout);
    if (!errors().contains(kReady)) {
        return false;
    }
    const QString opening = QStringLiteral("Opening the clipboard history");
    // This second wait gets the whole timeout again, so with the default of 60 s the call can last
    // about two minutes.
    return testing::waitUntil(
        [&] {
            return !running() ||
                   !report(m_dataFolder, 2s).value(QStringLiteral("historyMessage")).toString().startsWith(opening);
        },
        timeout) &&
           running();
}

bool HarnixProgram::waitForEnd(std::chrono::milliseconds timeout)
{
    // The two reads after the wait collect the program's last words, so both members are up to
    // date for a caller that looks at why it ended.
    const bool ended = testing::waitUntil([&] { return !running(); }, timeout);
    (void)errors();
    (void)output();
    return ended;
}

void HarnixProgram::signal(int number)
{
    ::kill(static_cast<pid_t>(m_process.processId()), number);
}

bool HarnixProgram::running() const
{
    // A process still starting counts as running, so a wait begun right after the constructor does
    // not take it for one that has ended.
    return m_process.state() != QProcess::NotRunning;
}

QJsonObject report(const QString& dataFolder, std::chrono::milliseconds timeout)
{
    // Each call makes a connection of its own: one request, answered by one line of JSON. The
    // socket waits below do not run the event loop, so a clipboard owned by the test is not served
    // during them.
    const AppProfile profile = AppProfile::fromArguments(HarnixProgram::arguments(dataFolder));
    QLocalSocket socket;
    socket.connectToServer(profile.instanceSocketPath());
    // Connecting and reading are timed separately, so a call can take up to about twice the
    // timeout.
    if (!socket.waitForConnected(int(timeout.count()))) {
        return {};
    }
    socket.write(SingleInstance::reportRequest);
    socket.flush();
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // The newline marks a complete report. Waiting in slices of 100 ms lets the loop look at the
    // timer between them.
    while (!line.endsWith('\n') && timer.elapsed() < timeout.count()) {
        // A slice without data is no reason to stop as long as the connection stands; a slow
        // program may still be putting the report together.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100) &&
            socket.state() != QLocalSocket::ConnectedState) {
            break;
        }
        line += socket.readAll();
    }
    line += socket.readAll();
    // A reply cut short by the timeout does not parse and gives an empty object, the same as no
    // connection, so callers need only test for empty.
    return QJsonDocument::fromJson(line).object();
}

QJsonObject waitForReport(const QString& dataFolder, const std::function<bool(const QJsonObject&)>& condition,
                          std::chrono::milliseconds timeout)
{
    QJsonObject last;
    testing::waitUntil(
        [&] {
            // An unanswered request never reaches the condition, so conditions may count on a
            // report with content. The last report is returned whether or not the condition held,
            // and the caller has to check it again.
            last = report(dataFolder);
            if (!last.isEmpty() && condition(last)) {
                return true;
            }
            // Serves events between two requests, which lets the test hand out clipboard data it
            // owns, and keeps the program from being asked without a break.
            pause(100ms);
            return false;
        },
        timeout);
    return last;
}

QJsonArray waitForHistory(const QString& dataFolder, qsizetype count, std::chrono::milliseconds timeout)
{
    // The count must match exactly. A history that already holds more rows runs into the timeout
    // and comes back as it is, so callers compare the size themselves.
    return waitForReport(
               dataFolder,
               [&](const QJsonObject& report) { return report.value(QStringLiteral("history")).toArray().size() == count; },
               timeout)
        .value(QStringLiteral("history"))
        .toArray();
}

QByteArray samplePng(const QColor& colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name to tell it from.
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray sampleFileList(const QString& folder)
{
    QByteArray list;
    for (const char* name : {"first.txt", "second.txt"}) {
        QFile file(folder + u'/' + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write("file content\n") < 0) {
            return {};
        }
        list += QUrl::fromLocalFile(file.fileName()).toEncoded() + "\r\n";
    }
    return list;
}

QStringList titles(const QJsonArray& rows)
{
    QStringList result;
    for (const QJsonValue& row : rows) {
        const QJsonObject entry = row.toObject();
        // The presence of the key decides, not its text, so a clip with an empty title still
        // counts as a clip. Each row gives exactly one entry, and the size of the result can stand
        // for the number of rows.
        result << (entry.contains(QStringLiteral("title"))
                       ? entry.value(QStringLiteral("title")).toString()
                       : entry.value(QStringLiteral("service")).toString() + u'/' +
                             entry.value(QStringLiteral("username")).toString());
    }
    return result;
}

QString kindOf(const QJsonObject& report, const QString& title)
{
    for (const QJsonValue& row : report.value(QStringLiteral("history")).toArray()) {
        // The first match wins; with the newest clip first, that is the latest one of this title.
        if (row.toObject().value(QStringLiteral("title")).toString() == title) {
            return row.toObject().value(QStringLiteral("kind")).toString();
        }
    }
    return {};
}

QJsonObject window(const QJsonObject& report, const QString& objectName)
{
    for (const QJsonValue& entry : report.value(QStringLiteral("windows")).toArray()) {
        if (entry.toObject().value(QStringLiteral("name")).toString() == objectName) {
            return entry.toObject();
        }
    }
    return {};
}

bool historyOpened(const QJsonObject& report)
{
    const QString message = QStringLiteral("historyMessage");
    // An empty report lacks the key and so counts as not opened yet. The wording is also used in
    // waitUntilReady(), and both have to follow the program's message.
    return report.contains(message) &&
           !report.value(message).toString().startsWith(QStringLiteral("Opening the clipboard history"));
}

QJsonObject windowTitled(const QJsonObject& report, const QString& title)
{
    for (const QJsonValue& entry : report.value(QStringLiteral("windows")).toArray()) {
        if (entry.toObject().value(QStringLiteral("title")).toString() == title) {
            return entry.toObject();
        }
    }
    return {};
}

QJsonObject control(const QJsonObject& window, const QString& name)
{
    // Looks in one window only; clickWhenShown() goes through all windows of a report with it.
    for (const QJsonValue& entry : window.value(QStringLiteral("controls")).toArray()) {
        if (entry.toObject().value(QStringLiteral("name")).toString() == name) {
            return entry.toObject();
        }
    }
    return {};
}

namespace {

void writeSettingValue(const QString& dataFolder, const QString& key, const Json& value)
{
    const QStringList arguments = HarnixProgram::arguments(dataFolder);
    // Reading the settings once brings them to the current schema, as a run of the program would.
    {
        // The inner scope ends this object before the domain is opened again below, so the new
        // value is set on settings already brought up to date.
        AppPreferences settled(
            AppPreferences::openDomain(arguments, HarnixProgram::settingsFolder(dataFolder)));
    }
    AppPreferences::openDomain(arguments, HarnixProgram::settingsFolder(dataFolder))->setValue(key, value);
}

} // namespace

bool writeHistory(const QString& dataFolder, const std::vector<ClipItem>& clips)
{
    // The secret store lives in memory and is gone when the function returns. The program can
    // still read the archive later because local-file protection keeps the key in a file.
    ArchiveKeyProvider keys(std::make_shared<InMemorySecretItemStore>());
    const EncryptedArchiveStore files(dataFolder, keys);
    return files.save(clips, ArchiveProtectionMode::localFile).ok();
}

bool writeVault(const QString& dataFolder, const std::vector<PasswordRecord>& records)
{
    ArchiveKeyProvider keys(std::make_shared<InMemorySecretItemStore>());
    // The vault is saved through the same kind of archive store as the history, on the same data
    // folder.
    const auto files = std::make_shared<const EncryptedArchiveStore>(dataFolder, keys);
    PasswordVaultArchive vault;
    vault.records = records;
    return EncryptedPasswordArchiveStore(files).save(vault, ArchiveProtectionMode::localFile).ok();
}

// Pass text as a QString: a plain string literal would convert to bool and pick this overload.
void writeSetting(const QString& dataFolder, const QString& key, bool value)
{
    writeSettingValue(dataFolder, key, Json(value));
}

void writeSetting(const QString& dataFolder, const QString& key, const QString& value)
{
    writeSettingValue(dataFolder, key, Json(value.toStdString()));
}

// A plain int fits this overload and the bool one equally well and does not compile, so callers
// pass a qint64.
void writeSetting(const QString& dataFolder, const QString& key, qint64 value)
{
    writeSettingValue(dataFolder, key, Json(static_cast<int64_t>(value)));
}

std::unique_ptr<testing::BackgroundProgram> copyWithXclip(const QByteArray& data, const QString& target)
{
    // With -quiet xclip stays in the foreground instead of forking away, so the returned object
    // really controls the clipboard's owner. Keep that object for as long as the copy should be
    // offered.
    return std::make_unique<testing::BackgroundProgram>(
        QStringLiteral("xclip"),
        QStringList{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet"),
                    QStringLiteral("-t"), target},
        data);
}

QJsonObject copyIntoHistory(const QString& dataFolder, const QString& text)
{
    // Each copy's owner stays until the next copy is in the history, so it ends when it no longer
    // owns the clipboard: one that ended first would leave the clipboard empty for a moment, a
    // change of its own, which a busy Harnix may hear only while it reads the next copy, ending
    // that read (and xclip with it).
    static std::unique_ptr<testing::BackgroundProgram> lastOwner;
    auto owner = copyWithXclip(text.toUtf8());
    // A title already in the history meets this condition at once, so each call needs a text of
    // its own to prove that the copy arrived.
    QJsonObject stored = waitForReport(dataFolder, [&](const QJsonObject& report) {
        return titles(report.value(QStringLiteral("history")).toArray()).contains(text);
    });
    // The assignment ends the previous owner only now, after the wait for the new text. This
    // copy's xclip keeps running after the return, until the next call or the end of the test
    // program.
    lastOwner = std::move(owner);
    return stored;
}

bool xdotool(const QStringList& arguments)
{
    bool ok = false;
    testing::runProgram(QStringLiteral("xdotool"), arguments, &ok);
    return ok;
}

// No window is named, so the keys go to the one that has the focus; waitUntilActive() makes sure
// which one that is.
bool press(const QString& keys)
{
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

bool click(const QJsonObject& control)
{
    // Missing numbers read as 0, so without this check an absent control would become a click in
    // the screen's top left corner.
    if (control.isEmpty()) {
        return false;
    }
    // Screen coordinates, as the report gives them: x 100 and width 80 give 140.
    const int x =
        control.value(QStringLiteral("x")).toInt() + control.value(QStringLiteral("width")).toInt() / 2;
    const int y =
        control.value(QStringLiteral("y")).toInt() + control.value(QStringLiteral("height")).toInt() / 2;
    return xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                    QStringLiteral("click"), QStringLiteral("1")});
}

bool clickWhenShown(const QString& dataFolder, const QString& name, std::chrono::milliseconds timeout)
{
    // Clicked once it stands still: a window just shown may still be placed or laid out, and a
    // click at its first place lands beside the control.
    QJsonObject found;
    // The control as the previous report had it; empty before the first one.
    QJsonObject before;
    waitForReport(
        dataFolder,
        [&](const QJsonObject& report) {
            // Cleared for each report, so a control that has vanished is not clicked at its old
            // place.
            found = {};
            for (const QJsonValue& entry : report.value(QStringLiteral("windows")).toArray()) {
                const QJsonObject candidate = control(entry.toObject(), name);
                // A control of the same name in a window that is not active is passed over.
                if (!candidate.isEmpty() && entry.toObject().value(QStringLiteral("active")).toBool()) {
                    found = candidate;
                    break;
                }
            }
            // Needs two reports in a row with the same control. Seen at x 10, then 40, then 40
            // again, it settles on the third.
            const bool settled = !found.isEmpty() && found == before;
            before = found;
            return settled;
        },
        timeout);
    // When the control was never found this is empty, and click() returns false.
    return click(found);
}

bool scrollSettingsToTheEnd(const QString& dataFolder)
{
    // Looks once and does not wait, so the settings window has to be open already.
    const QJsonObject settings = windowTitled(report(dataFolder), QStringLiteral("Harnix Settings"));
    if (settings.isEmpty()) {
        return false;
    }
    // Wheel steps go to what lies under the pointer, so it is first moved to the middle of the
    // window.
    const int x =
        settings.value(QStringLiteral("x")).toInt() + settings.value(QStringLiteral("width")).toInt() / 2;
    const int y =
        settings.value(QStringLiteral("y")).toInt() + settings.value(QStringLiteral("height")).toInt() / 2;
    // Button 5 is one wheel step down in X. Steps beyond the end of the page do nothing, so 30 may
    // be more than a pane needs but must not be fewer.
    const bool scrolled =
        xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                 QStringLiteral("--repeat"), QStringLiteral("30"), QStringLiteral("5")});
    // xdotool returns before the program has handled the steps; a report asked for at once could
    // still give the old positions.
    pause(300ms);
    return scrolled;
}

namespace {

// The X window id of the first visible window whose `property` ("--name", "--class") matches the
// regular expression `pattern`; empty when none does.
QString visibleWindow(const QString& property, const QString& pattern)
{
    // xdotool prints one id per line, so "41943042\n41943050\n" gives "41943042", and no match
    // gives an empty string.
    return QString::fromUtf8(testing::runProgram(QStringLiteral("xdotool"),
                                                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  property, pattern}))
        .section(u'\n', 0, 0)
        .trimmed();
}

QString waitForVisibleWindow(const QString& property, const QString& pattern,
                             std::chrono::milliseconds timeout)
{
    QString found;
    testing::waitUntil(
        [&] {
            found = visibleWindow(property, pattern);
            // Waits only after a miss, so that a new xdotool is not started without a break.
            if (found.isEmpty()) {
                pause(100ms);
            }
            return !found.isEmpty();
        },
        timeout);
    return found;
}

} // namespace

QString waitForWindowTitled(const QString& title, std::chrono::milliseconds timeout)
{
    // Escaped and anchored, because xdotool takes a regular expression that may match anywhere: a
    // bare "Notes" would also find "Notes - Editor".
    return waitForVisibleWindow(QStringLiteral("--name"), u'^' + QRegularExpression::escape(title) + u'$',
                                timeout);
}

QString visibleWindowOfClass(const QString& windowClass)
{
    // The pattern is not anchored, so part of a class name is enough to match.
    return visibleWindow(QStringLiteral("--class"), windowClass);
}

QString waitForWindowOfClass(const QString& windowClass, std::chrono::milliseconds timeout)
{
    return waitForVisibleWindow(QStringLiteral("--class"), windowClass, timeout);
}

void pause(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    // Not a sleep, since the event loop has to run to serve a clipboard the test owns. The extra
    // second lets the timer, not the limit, end the wait.
    testing::waitUntil([&] { return timer.elapsed() >= duration.count(); }, duration + 1s);
}

WaylandDesktop::~WaylandDesktop()
{
    // sway goes first, as its configuration and environment file lie in the folder removed next.
    m_sway.reset();
    // Empty when start() gave up before choosing a folder. For QDir an empty path means the
    // current directory, which must not be removed.
    if (!m_folder.isEmpty()) {
        QDir(m_folder).removeRecursively();
    }
}

bool WaylandDesktop::start()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        std::fprintf(stderr, "the Wayland desktop needs XDG_RUNTIME_DIR\n");
        return false;
    }
    // The name is fixed, so one runtime folder serves one desktop at a time.
    m_folder = runtime + QStringLiteral("/sway-test");
    QDir().mkpath(m_folder);
    const QString environmentFile = m_folder + QStringLiteral("/environment");
    // sway hands its own programs WAYLAND_DISPLAY and XWayland's DISPLAY: one writes them down.
    QFile config(m_folder + QStringLiteral("/config"));
    if (!config.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write the sway configuration\n");
        return false;
    }
    config.write("xwayland enable\n");
    // Written under another name and then renamed, so the wait below, which looks only for the
    // file's existence, never finds it half written.
    config.write(QStringLiteral("exec env > '%1.part' && mv '%1.part' '%1'\n").arg(environmentFile).toUtf8());
    config.close();

    // No screen, no input devices, no GPU: everything in memory.
    qputenv("WLR_BACKENDS", "headless");
    qputenv("WLR_LIBINPUT_NO_DEVICES", "1");
    qputenv("WLR_RENDERER", "pixman");
    // With the old values gone, the check at the end can only pass on what sway reported. The
    // change stays in this process even when the start fails.
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    m_sway = std::make_unique<testing::BackgroundProgram>(
        QStringLiteral("sway"), QStringList{QStringLiteral("--config"), config.fileName()});
    const bool ready = testing::waitUntil(
        [&] { return QFileInfo::exists(environmentFile) || !m_sway->running(); }, 30s);
    // The wait also ends when sway does, so a true result alone does not mean that it is up.
    if (!ready || !m_sway->running()) {
        std::fprintf(stderr, "sway did not start (it refuses to run as root)\n");
        return false;
    }
    QFile written(environmentFile);
    if (!written.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : written.readAll().split('\n')) {
        for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK"}) {
            // The equals sign and the match at the line's start keep the names apart:
            // "WAYLAND_DISPLAY=wayland-1" does not pass for DISPLAY.
            const QByteArray prefix = QByteArray(name) + '=';
            if (line.startsWith(prefix)) {
                QByteArray value = line.mid(prefix.size());
                // A full path, so that programs with a runtime folder of their own find it too.
                if (qstrcmp(name, "WAYLAND_DISPLAY") == 0 && !value.startsWith('/')) {
                    // For example "wayland-1" becomes "/run/user/1000/wayland-1".
                    value = runtime.toLocal8Bit() + '/' + value;
                }
                qputenv(name, value);
            }
        }
    }
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "sway gave no Wayland or XWayland display\n");
        return false;
    }
    return true;
}

std::unique_ptr<testing::BackgroundProgram> copyWithWlCopy(const QByteArray& data, const QString& type)
{
    // In the foreground wl-copy stays a child that the returned object can stop; by default it
    // would fork into the background.
    auto program = std::make_unique<testing::BackgroundProgram>(
        QStringLiteral("wl-copy"), QStringList{QStringLiteral("--foreground"), QStringLiteral("--type"), type}, data);
    // Until it holds the selection.
    testing::waitUntil([&] {
        bool listed = false;
        // Compared line by line, so "text/plain;charset=utf-8" does not count as "text/plain". The
        // wait also ends when wl-copy does, and the program is returned either way.
        const QByteArray types = testing::runProgram(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}, &listed);
        return (listed && types.split('\n').contains(type.toUtf8())) || !program->running();
    }, 10s);
    return program;
}

QByteArray pasteWithWlPaste(const QString& type, bool* ok)
{
    // wl-paste may otherwise add a newline of its own, and the bytes would differ from those
    // copied.
    QStringList arguments{QStringLiteral("--no-newline")};
    if (!type.isEmpty()) {
        arguments << QStringLiteral("--type") << type;
    }
    return testing::runProgram(QStringLiteral("wl-paste"), arguments, ok);
}

bool waitUntilActive(const QString& dataFolder, const QString& title, std::chrono::milliseconds timeout)
{
    // Serves as the wait's condition and then as the verdict on the last report, which also comes
    // back after a timeout. A missing window counts as not active.
    const auto active = [&](const QJsonObject& report) {
        return windowTitled(report, title).value(QStringLiteral("active")).toBool();
    };
    return active(waitForReport(dataFolder, active, timeout));
}

QJsonObject chooseInFileDialog(const QString& dataFolder, const QString& dialogTitle, const QString& path,
                               const std::function<bool(const QJsonObject&)>& answered)
{
    QJsonObject last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Keys typed before the desktop has given the dialog the focus go to the window below it.
        if (!waitUntilActive(dataFolder, dialogTitle)) {
            // Nothing has been typed in this attempt; the caller gets the present state to check.
            return report(dataFolder);
        }
        pause(300ms);
        // Selecting everything first makes a repeated attempt replace the earlier text; otherwise
        // "/tmp/a" would become "/tmp/a/tmp/a".
        if (!xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}) ||
            !xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), path})) {
            return last;
        }
        pause(300ms);
        if (!xdotool({QStringLiteral("key"), QStringLiteral("Return")})) {
            return last;
        }
        // Stops at the answer or once the dialog is gone. If neither comes within 3 s, the dialog
        // is still open and the next round types the path again.
        last = waitForReport(
            dataFolder,
            [&](const QJsonObject& report) { return answered(report) || windowTitled(report, dialogTitle).isEmpty(); },
            3s);
        if (answered(last)) {
            return last;
        }
        // The dialog has closed but its effect is not in the report yet, so this only waits, with
        // the longer default timeout, and types nothing more.
        if (windowTitled(last, dialogTitle).isEmpty()) {
            return waitForReport(dataFolder, answered);
        }
    }
    // Reached after three rounds without an answer and with the dialog still there.
    return last;
}

} // namespace tambrel::endtoend
