#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tambrel::testing {

// Whether the memory at `address` is in a mapping marked "dd" (left out of core dumps) in
// /proc/self/smaps.
inline bool excludedFromCoreDumps(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        return false;
    }
    const auto target = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (QByteArray line = smaps.readLine(); !line.isEmpty(); line = smaps.readLine()) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool okStart = false;
            bool okEnd = false;
            const uintptr_t start = line.left(dash).toULongLong(&okStart, 16);
            const uintptr_t end = line.mid(dash + 1, space - dash - 1).toULongLong(&okEnd, 16);
            if (okStart && okEnd) {
                inside = target >= start && target < end;
            }
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.split(' ').contains("dd");
        }
    }
    return false;
}

// The "Max core file size" limit of a process as /proc/<pid>/limits shows it ("0 0" when off).
inline QByteArray coreFileLimit(pid_t pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (QByteArray line = limits.readLine(); !line.isEmpty(); line = limits.readLine()) {
        if (line.startsWith("Max core file size")) {
            return line.mid(int(sizeof "Max core file size") - 1).simplified().replace(" bytes", "");
        }
    }
    return {};
}

// Drops every capability of the calling process (for a child about to run a program, or a child
// of a test). Root without capabilities is held to the rules of an ordinary user. Only
// async-signal-safe calls: fit for QProcess's child process modifier.
inline bool dropAllCapabilities()
{
    // Root would get them all back from the next program it runs; a process without root's
    // privileges cannot set this bit and has nothing to lose.
    (void)::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

// Whether another process of the same user, without capabilities, may read the process's memory
// through /proc (its environment): one that made itself undumpable allows that only to privileged
// processes. The target must run without capabilities too (see dropAllCapabilities), or the
// kernel refuses the reader for lacking them.
inline bool readableByTheSameUser(pid_t pid)
{
    const QByteArray path = QStringLiteral("/proc/%1/environ").arg(pid).toLocal8Bit();
    const pid_t child = ::fork();
    if (child == 0) {
        if (!dropAllCapabilities()) {
            ::_exit(2);
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace tambrel::testing
