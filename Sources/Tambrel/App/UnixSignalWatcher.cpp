/*
 * Carries signals from the handler to the event loop through a process-wide pipe: forwardSignal
 * writes a byte, the notifier wakes drain, and drain emits received. The pipe and the saved
 * handlers are globals because a signal handler has no object to work with. The pipe must exist
 * before the handlers are installed and outlive them.
 */
#include "App/UnixSignalWatcher.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace tambrel {
namespace {

Q_LOGGING_CATEGORY(lcSignals, "tambrel.signals")

int g_pipe[2] = {-1, -1};
// What the destructor puts back, by signal number; only signals whose handler was really replaced
// are in it.
std::map<int, struct sigaction> g_previous;

// May interrupt any code, so it calls only write, which is allowed in a signal handler, and
// restores errno for the code it interrupted. SIGTERM, for example, travels as the byte 15.
extern "C" void forwardSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

UnixSignalWatcher::UnixSignalWatcher(std::initializer_list<int> numbers, QObject* parent) : QObject(parent)
{
    // An open pipe means another instance is watching. This one then keeps a null notifier, so
    // isWatching is false and its destructor leaves the other's handlers alone. O_NONBLOCK keeps a
    // full pipe from blocking the handler and lets drain stop when the pipe is empty.
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcSignals) << "termination signals cannot be watched";
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::drain);
    for (const int number : numbers) {
        struct sigaction action
        {
        };
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        // System calls that can be restarted resume after the handler instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        struct sigaction previous
        {
        };
        if (::sigaction(number, &action, &previous) == 0) {
            g_previous[number] = previous;
        }
    }
}

UnixSignalWatcher::~UnixSignalWatcher()
{
    if (m_notifier == nullptr) {
        return;
    }
    // The old handlers come back first, so no new signal is sent to a pipe that is being closed.
    for (const auto& [number, previous] : g_previous) {
        ::sigaction(number, &previous, nullptr);
    }
    g_previous.clear();
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void UnixSignalWatcher::drain()
{
    unsigned char byte = 0;
    // Several signals may wait behind one wake-up; each is emitted in order until the read finds
    // nothing more.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        emit received(byte);
    }
}

} // namespace tambrel
