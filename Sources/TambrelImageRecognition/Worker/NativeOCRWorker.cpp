#include "Worker/NativeOCRWorker.h"

#include "Recognition/ImageRecognition.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tambrel::NativeOCRWorker {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t readChunkBytes = 16'384;
constexpr size_t writeChunkBytes = 65'536;
// Without a process file descriptor the exit is noticed by polling at this interval.
constexpr int exitPollMilliseconds = 5;

SteadyClock::time_point after(SteadyClock::time_point start, double seconds)
{
    return start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

int millisecondsUntil(SteadyClock::time_point deadline)
{
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            ::close(m_fd); // an error on closing changes nothing for the run
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Writing to a worker that closed its input raises SIGPIPE, which would end the application.
// This blocks SIGPIPE for the calling thread during a run (a pipe's SIGPIPE goes to the writing
// thread), so the write fails with EPIPE instead, and consumes a SIGPIPE raised meanwhile before
// the mask is restored.
class SigpipeGuard
{
public:
    SigpipeGuard()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard()
    {
        if (!m_wasPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec noWait{};
                while (sigtimedwait(&m_set, nullptr, &noWait) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t m_set{};
    sigset_t m_previous{};
    bool m_wasPending = false;
};

// Pipe ends above the standard descriptors, close-on-exec, so dup2 onto 0/1 in the child never
// meets an identical descriptor.
bool makePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    for (int& fd : fds) {
        if (fd <= 2) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return readEnd.isOpen() && writeEnd.isOpen();
}

// A started worker. Until reaped, its process identifier cannot be reused, so signalling it is
// always safe.
class Child
{
public:
    // A process file descriptor turns the exit into a pollable event; kernels without it fall back
    // to polling waitpid.
    Child(pid_t pid) : m_pid(pid), m_pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (!m_reaped) {
            killAndReap(0);
        }
    }

    bool reaped() const { return m_reaped; }
    int status() const { return m_status; }
    int pidfd() const { return m_pidfd.get(); }

    // Non-blocking: whether the child has exited (and is now reaped).
    bool poll()
    {
        if (m_reaped) {
            return true;
        }
        int status = 0;
        pid_t r;
        do {
            r = waitpid(m_pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == m_pid) {
            m_reaped = true;
            m_status = status;
        } else if (r < 0) {
            // Someone else reaped it (a SIGCHLD handler of the application): the exit is known,
            // the status is not.
            m_reaped = true;
            m_status = -1;
        }
        return m_reaped;
    }

    void kill()
    {
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
        }
    }

    // Kills the child and waits up to `graceSeconds` for it to die. A child that does not (stuck in
    // the kernel) is left to a detached reaper so that no zombie stays behind.
    void killAndReap(double graceSeconds)
    {
        kill();
        const auto deadline = after(SteadyClock::now(), graceSeconds);
        while (!poll()) {
            if (SteadyClock::now() >= deadline) {
                const pid_t pid = m_pid;
                std::thread([pid] {
                    int status = 0;
                    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
                m_reaped = true;
                m_status = -1;
                return;
            }
            if (m_pidfd.isOpen()) {
                pollfd fd{m_pidfd.get(), POLLIN, 0};
                ::poll(&fd, 1, std::max(1, millisecondsUntil(deadline)));
            } else {
                ::poll(nullptr, 0, exitPollMilliseconds);
            }
        }
    }

private:
    pid_t m_pid;
    FileDescriptor m_pidfd;
    bool m_reaped = false;
    int m_status = -1;
};

std::optional<pid_t> spawnWorker(const std::string& path, RecognitionPasses passes, int stdinFd, int stdoutFd,
                                 int& error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The worker starts with no blocked signals and SIGPIPE at its default, whatever the calling
    // thread had (SigpipeGuard blocks it here).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = path;
    std::string codesOnly = codesOnlyWorkerArgument;
    char* argv[] = {program.data(), passes == RecognitionPasses::codesOnly ? codesOnly.data() : nullptr, nullptr};
    std::vector<std::string> environment(std::begin(workerEnvironment), std::end(workerEnvironment));
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the path is used as given, never looked up in PATH.
    error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return std::nullopt;
    }
    return pid;
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

bool isTranslated()
{
    return false;
}

QString executableBesideApplication()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) {
        return {};
    }
    return QString::fromStdString((self.parent_path() / workerFileName).string());
}

Expected<ImageRecognitionResult, Failure> decodeReply(QByteArrayView reply)
{
    if (reply.size() > maximumReplyBytes) {
        return Failure(WorkerError::invalidResponse);
    }
    Expected<ImageRecognitionResult, JsonError> decoded = ImageRecognitionResult::decode(reply);
    if (!decoded.ok()) {
        return Failure(ReplyDecodingError{decoded.error().message});
    }
    const ImageRecognitionResult& result = decoded.value();
    if (result.text && result.text->toUtf8().size() > maximumTextBytes) {
        return Failure(WorkerError::invalidResponse);
    }
    if (result.codePayloads.size() > maximumCodePayloads) {
        return Failure(WorkerError::invalidResponse);
    }
    int64_t payloadBytes = 0;
    for (const QString& payload : result.codePayloads) {
        payloadBytes += payload.toUtf8().size();
    }
    if (payloadBytes > maximumCodePayloadBytes) {
        return Failure(WorkerError::invalidResponse);
    }
    return std::move(decoded).value();
}

Expected<ImageRecognitionResult, Failure> analyze(QByteArrayView image, const QString& executable,
                                                  double timeoutSeconds, const GracePeriods& grace,
                                                  RecognitionPasses passes)
{
    if (image.isEmpty() || image.size() > ImageRecognition::maximumInputBytes) {
        return Failure(WorkerError::invalidInput);
    }
    const std::string path = executable.toStdString();
    if (path.empty() || path.front() != '/') {
        return Failure(LaunchError{EINVAL});
    }

    SigpipeGuard sigpipeGuard;
    FileDescriptor inputRead, inputWrite, outputRead, outputWrite;
    if (!makePipe(inputRead, inputWrite) || !makePipe(outputRead, outputWrite)) {
        return Failure(LaunchError{errno != 0 ? errno : EMFILE});
    }
    int spawnError = 0;
    const std::optional<pid_t> pid = spawnWorker(path, passes, inputRead.get(), outputWrite.get(), spawnError);
    if (!pid) {
        return Failure(LaunchError{spawnError});
    }
    Child child(*pid);
    const auto deadline = after(SteadyClock::now(), std::max(timeoutSeconds, minimumTimeoutSeconds));
    inputRead.reset();
    outputWrite.reset();
    fcntl(inputWrite.get(), F_SETFL, fcntl(inputWrite.get(), F_GETFL) | O_NONBLOCK);
    fcntl(outputRead.get(), F_SETFL, fcntl(outputRead.get(), F_GETFL) | O_NONBLOCK);

    // The image is fed while the reply is drained, so neither side can block the other on a full
    // pipe. `failed` records a failed write or read, or a reply over the cap.
    QByteArray reply;
    bool failed = false;
    qsizetype written = 0;
    std::optional<SteadyClock::time_point> drainDeadline;
    char chunk[readChunkBytes];

    for (;;) {
        if (!drainDeadline && child.poll()) {
            drainDeadline = after(SteadyClock::now(), grace.afterExitSeconds);
        }
        if (drainDeadline && !inputWrite.isOpen() && !outputRead.isOpen()) {
            break;
        }
        if (!drainDeadline && SteadyClock::now() >= deadline) {
            child.killAndReap(grace.afterKillSeconds);
            return Failure(WorkerError::timeout);
        }
        if (drainDeadline && SteadyClock::now() >= *drainDeadline) {
            // Exited, but its output is still open (a descendant holds it) or its input still
            // takes bytes: the reply cannot be trusted to be complete.
            return Failure(WorkerError::invalidResponse);
        }

        pollfd fds[3];
        nfds_t count = 0;
        int inputIndex = -1, outputIndex = -1;
        if (inputWrite.isOpen()) {
            inputIndex = static_cast<int>(count);
            fds[count++] = {inputWrite.get(), POLLOUT, 0};
        }
        if (outputRead.isOpen()) {
            outputIndex = static_cast<int>(count);
            fds[count++] = {outputRead.get(), POLLIN, 0};
        }
        // The exit wakes the poll; it is collected by child.poll() at the top of the loop.
        if (!drainDeadline && child.pidfd() >= 0) {
            fds[count++] = {child.pidfd(), POLLIN, 0};
        }
        int wait = millisecondsUntil(drainDeadline ? *drainDeadline : deadline);
        if (!drainDeadline && child.pidfd() < 0) {
            wait = std::min(wait, exitPollMilliseconds);
        }
        const int ready = ::poll(fds, count, wait);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            child.killAndReap(grace.afterKillSeconds);
            return Failure(WorkerError::invalidResponse);
        }

        if (outputIndex >= 0 && fds[outputIndex].revents != 0) {
            const ssize_t n = ::read(outputRead.get(), chunk, sizeof chunk);
            if (n > 0) {
                if (reply.size() + n <= maximumReplyBytes) {
                    reply.append(chunk, n);
                } else {
                    failed = true;
                    child.kill();
                    outputRead.reset();
                }
            } else if (n == 0) {
                outputRead.reset();
            } else if (!wouldBlock(errno)) {
                failed = true;
                outputRead.reset();
            }
        }
        if (inputIndex >= 0 && fds[inputIndex].revents != 0) {
            const size_t length = std::min<size_t>(writeChunkBytes, static_cast<size_t>(image.size() - written));
            const ssize_t n = ::write(inputWrite.get(), image.data() + written, length);
            if (n > 0) {
                written += n;
                if (written == image.size()) {
                    inputWrite.reset();
                }
            } else if (n < 0 && !wouldBlock(errno)) {
                failed = true;
                inputWrite.reset();
            }
        }
    }

    const int status = child.status();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || status == -1) {
        return Failure(WorkerError::invalidResponse);
    }
    if (failed) {
        return Failure(WorkerError::invalidResponse);
    }
    auto decoded = decodeReply(reply);
    if (decoded.ok() && passes == RecognitionPasses::codesOnly) {
        // A worker that runs both passes whatever it is asked answers with text too.
        decoded.value().text.reset();
        decoded.value().textFailed = false;
    }
    return decoded;
}

std::string describe(const Failure& failure)
{
    if (const auto* error = std::get_if<WorkerError>(&failure)) {
        switch (*error) {
        case WorkerError::invalidInput:
            return "the image is empty or too large for the OCR worker";
        case WorkerError::invalidResponse:
            return "the OCR worker gave no usable answer";
        case WorkerError::timeout:
            return "the OCR worker did not finish in time and was stopped";
        }
    }
    if (const auto* launch = std::get_if<LaunchError>(&failure)) {
        return "the OCR worker could not be started: " + std::string(std::strerror(launch->code));
    }
    return "the OCR worker's answer could not be read: " + std::get<ReplyDecodingError>(failure).message;
}

} // namespace tambrel::NativeOCRWorker
