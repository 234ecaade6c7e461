/*
 * Gives desktop tests a private X server, helper programs and a way to wait while Qt events are
 * still served. XServer::start forks Xvfb, learns the display number through a pipe and exports it
 * as DISPLAY, so it has to run before anything in the process connects to X. waitUntil is the
 * shared polling loop: runProgram collects output inside it, and startWindowManager watches a root
 * window property with it. Xvfb and the QProcess children ask the kernel to kill them when their
 * parent dies, so a crashed test leaves none of them behind.
 */
#include "TestSupport/XTestEnvironment.h"

#include "X11/XcbConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tambrel::testing {

bool XServer::start(const char* size)
{
    int fds[2];
    // The pipe is made without close-on-exec, because Xvfb has to inherit the write end across
    // exec to report its display number.
    if (pipe(fds) != 0)
        return false;
    m_pid = fork();
    if (m_pid == 0) {
        close(fds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a crashed test
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size, "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        // Reached when exec fails. The child's write end closes with it, so the parent reads end
        // of file, finds no number and gives up without waiting out the full time.
        _exit(127);
    }
    // While the parent kept its own copy of the write end, read would never see end of file after
    // Xvfb died.
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return false;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd descriptor{fds[0], POLLIN, 0};
    QElapsedTimer timer;
    timer.start();
    // 20 seconds bound the wait as a whole; a poll waits at most 200 ms so that the clock is
    // looked at again. Bytes are taken one by one up to the newline: "99\n" gives "99", and
    // DISPLAY becomes ":99".
    while (timer.elapsed() < 20000) {
        if (poll(&descriptor, 1, 200) <= 0)
            continue;
        char c;
        const ssize_t got = read(fds[0], &c, 1);
        if (got <= 0)
            break;
        if (c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        fprintf(stderr, "Xvfb did not start\n");
        // m_pid is still set, so this ends a server that hangs and reaps one that has already
        // exited.
        stop();
        return false;
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
    return true;
}

bool XServer::splitIntoMonitors(int count, int width, int height)
{
    // The geometry is pixels/millimetres for both sides, then the offset. Width 800, height 600
    // and index 1 give 800/200x600/150+800+0; a quarter of the pixel count as millimetres comes to
    // about 102 dpi.
    for (int index = 0; index < count; ++index) {
        // The first monitor takes Xvfb's one output ("screen"), which ends the automatic monitor
        // of the whole screen; the others stand beside it without an output of their own. The
        // server keeps them since it runs with -noreset.
        const std::string command = "xrandr --setmonitor harnix-monitor-" + std::to_string(index) + ' ' +
                                    std::to_string(width) + '/' + std::to_string(width / 4) + 'x' +
                                    std::to_string(height) + '/' + std::to_string(height / 4) + '+' +
                                    std::to_string(index * width) + "+0 " + (index == 0 ? "screen" : "none") +
                                    " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "xrandr could not add a monitor\n");
            return false;
        }
    }
    return true;
}

void XServer::stop()
{
    // Covers a server never started or already stopped, which also makes the destructor's call
    // harmless after an explicit stop. kill with 0 or -1 would signal whole groups of processes.
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so it runs at least once even with a timeout of
    // zero.
    while (!condition()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        // A short sleep keeps the loop from using a full processor when no events arrive.
        usleep(2000);
    }
    return true;
}

QByteArray runProgram(const QString& program, const QStringList& arguments, bool* ok, const QByteArray& input)
{
    QProcess process;
    // Runs in the child between fork and exec; the setting survives the exec.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        if (ok)
            *ok = false;
        return {};
    }
    if (!input.isEmpty())
        process.write(input);
    // QProcess closes the channel after the buffered input has gone out, so a program that reads
    // to end of file gets everything and then ends.
    process.closeWriteChannel();
    QByteArray output;
    const bool ended = waitUntil(
        [&] {
            output += process.readAllStandardOutput();
            return process.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20));
    output += process.readAllStandardOutput();
    // After a timeout the output read so far is still returned, and ok becomes false because ended
    // is false.
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (ok)
        *ok = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return output;
}

BackgroundProgram::BackgroundProgram(const QString& program, const QStringList& arguments,
                                     const QByteArray& input)
    : m_process(std::make_unique<QProcess>())
{
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process->start(program, arguments);
    m_process->waitForStarted(10000);
    // Written now: without an event loop running (a benchmark's timed loop) the input would wait in
    // QProcess's buffer and the program would never see it.
    if (!input.isEmpty()) {
        m_process->write(input);
        m_process->waitForBytesWritten(10000);
    }
    m_process->closeWriteChannel();
}

BackgroundProgram::~BackgroundProgram()
{
    stop();
}

bool BackgroundProgram::running() const
{
    return m_process->state() != QProcess::NotRunning;
}

qint64 BackgroundProgram::pid() const
{
    return m_process->processId();
}

std::optional<int> BackgroundProgram::exitStatus() const
{
    if (running() || m_process->exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process->exitCode();
}

void BackgroundProgram::stop()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Asks first, so the program can clean up, and kills it if it is still there after five
    // seconds.
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

std::unique_ptr<BackgroundProgram> startWindowManager()
{
    auto manager = std::make_unique<BackgroundProgram>(QStringLiteral("openbox"),
                                                       QStringList{QStringLiteral("--sm-disable")});
    auto connection = XcbConnection::open();
    if (!connection)
        return nullptr;
    const xcb_atom_t check = connection->atom("_NET_SUPPORTING_WM_CHECK");
    // The property names a window once a window manager has taken over the screen. Testing
    // running() as well keeps an openbox that has exited from counting as ready. On failure the
    // manager goes out of scope and its destructor stops the program.
    const bool ready = waitUntil([&] {
        return manager->running() && connection->cardinalProperty(connection->root(), check, XCB_ATOM_WINDOW);
    });
    return ready ? std::move(manager) : nullptr;
}

} // namespace tambrel::testing
