#include "Transition/LinuxTransitionSystem.h"

#include "Foundation/Sleeper.h"
#include "Shell/AppBrand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tambrel {
namespace {

Q_LOGGING_CATEGORY(transitionLog, "com.pelgrove.Tambrel.transition")

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString procPath(int32_t processId, const char* entry)
{
    return QStringLiteral("/proc/%1/%2").arg(processId).arg(QLatin1String(entry));
}

// The program a process runs, as the kernel names it; empty when it cannot be read.
QString processExecutable(const QString& procExe)
{
    return QFile::symLinkTarget(procExe);
}

// The bundle path resolved through symbolic links, for comparing two ways of naming one bundle.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

} // namespace

bool LinuxTransitionSystem::isProcessAlive(int32_t processId) const
{
    // The state in /proc tells an ended but unreaped process (zombie) from a live one, which a
    // signal-0 probe cannot: the application's parent may reap it late.
    const int fd = ::open(encoded(procPath(processId, "stat")).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[512];
        ssize_t n;
        do {
            n = ::read(fd, buffer, sizeof buffer - 1);
        } while (n < 0 && errno == EINTR);
        ::close(fd);
        if (n > 0) {
            // "pid (comm) S ...": the command may hold parentheses, the state follows the last one.
            const QByteArray line(buffer, n);
            const qsizetype commandEnd = line.lastIndexOf(')');
            if (commandEnd >= 0 && commandEnd + 2 < line.size()) {
                const char state = line.at(commandEnd + 2);
                return state != 'Z' && state != 'X' && state != 'x';
            }
        }
        return true;
    }
    if (errno == ENOENT || errno == ESRCH) {
        return false;
    }
    // /proc hides the process (hidepid): ask the kernel directly.
    return ::kill(processId, 0) == 0 || errno == EPERM;
}

std::optional<RunningApplication> LinuxTransitionSystem::runningApplication(int32_t processId) const
{
    if (!isProcessAlive(processId)) {
        return std::nullopt;
    }
    const QString executable = processExecutable(procPath(processId, "exe"));
    if (executable.isEmpty()) {
        return RunningApplication{};
    }
    return RunningApplication{BundleInfo::bundleForExecutable(executable)};
}

bool LinuxTransitionSystem::isApplicationRunningFrom(const QString& bundlePath) const
{
    const QString wanted = canonical(bundlePath);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!entry.front().isDigit()) {
            continue; // not a process
        }
        const QString executable =
            processExecutable(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"));
        if (executable.isEmpty()) {
            continue;
        }
        const std::optional<QString> bundle = BundleInfo::bundleForExecutable(executable);
        if (bundle && canonical(*bundle) == wanted) {
            return true;
        }
    }
    return false;
}

std::optional<BundleInfo> LinuxTransitionSystem::bundleInfo(const QString& bundlePath) const
{
    return BundleInfo::read(bundlePath);
}

bool LinuxTransitionSystem::exists(const QString& path) const
{
    struct stat st;
    return ::lstat(encoded(path).constData(), &st) == 0;
}

bool LinuxTransitionSystem::isWritableFolder(const QString& path) const
{
    return QFileInfo(path).isDir() && ::access(encoded(path).constData(), W_OK) == 0;
}

std::optional<bool> LinuxTransitionSystem::isSymbolicLink(const QString& path) const
{
    struct stat st;
    if (::lstat(encoded(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return S_ISLNK(st.st_mode);
}

bool LinuxTransitionSystem::move(const QString& from, const QString& to)
{
    // The kernel refuses to replace an existing destination, so nothing that appeared there after
    // the caller looked is ever lost.
    return ::renameat2(AT_FDCWD, encoded(from).constData(), AT_FDCWD, encoded(to).constData(),
                       RENAME_NOREPLACE) == 0;
}

bool LinuxTransitionSystem::moveToTrash(const QString& path)
{
    return QFile::moveToTrash(path);
}

void LinuxTransitionSystem::openApplication(const QString& bundlePath, const QStringList& arguments,
                                            bool /*activates*/, OpenCompletion completion)
{
    const std::optional<BundleInfo> info = bundleInfo(bundlePath);
    const std::optional<QString> executable = info ? info->executable : std::nullopt;
    // The program name comes from a file: it must name a file inside "Contents/MacOS".
    if (!executable || executable->isEmpty() || executable->contains(u'/') || *executable == u"." ||
        *executable == u"..") {
        completion(false);
        return;
    }
    const QString program =
        QDir::cleanPath(QDir(bundlePath).absolutePath()) + QStringLiteral("/Contents/MacOS/") + *executable;
    completion(QProcess::startDetached(program, arguments));
}

void LinuxTransitionSystem::logReopenFailure()
{
    qCWarning(transitionLog, "Harnix could not reopen after its name transition.");
}

Date LinuxTransitionSystem::now() const
{
    return currentDate();
}

void LinuxTransitionSystem::sleep(double seconds)
{
    ThreadSleeper::shared().sleep(seconds);
}

} // namespace tambrel
