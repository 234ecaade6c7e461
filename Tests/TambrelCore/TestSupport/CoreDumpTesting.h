#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tambrel::testing {

// The address ranges [start, end) of the mappings marked "dd" (left out of core dumps) in
// /proc/self/smaps.
inline std::vector<std::pair<uintptr_t, uintptr_t>> regionsExcludedFromCoreDumps()
{
    std::vector<std::pair<uintptr_t, uintptr_t>> regions;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        return regions;
    }
    std::pair<uintptr_t, uintptr_t> mapping{0, 0};
    for (QByteArray line = smaps.readLine(); !line.isEmpty(); line = smaps.readLine()) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool okStart = false;
            bool okEnd = false;
            const uintptr_t start = line.left(dash).toULongLong(&okStart, 16);
            const uintptr_t end = line.mid(dash + 1, space - dash - 1).toULongLong(&okEnd, 16);
            mapping = okStart && okEnd ? std::pair{start, end} : std::pair<uintptr_t, uintptr_t>{0, 0};
        } else if (line.startsWith("VmFlags:") && mapping.second > mapping.first &&
                   line.trimmed().split(' ').contains("dd")) {
            regions.push_back(mapping);
        }
    }
    return regions;
}

// Whether the memory at `address` is in a mapping marked "dd".
inline bool excludedFromCoreDumps(const void* address)
{
    const auto target = reinterpret_cast<uintptr_t>(address);
    const auto regions = regionsExcludedFromCoreDumps();
    return std::any_of(regions.begin(), regions.end(), [target](const auto& region) {
        return target >= region.first && target < region.second;
    });
}

// Takes the mark off what this process has left out of core dumps so far, so that the marks a
// call makes next stand out (bytesNewlyExcludedFromCoreDumps), also where the call is given memory
// that was marked and freed before. The sanitizers' shadow memory, huge and kept out of dumps by
// the sanitizers themselves, stays marked. Returns the regions still marked.
inline std::vector<std::pair<uintptr_t, uintptr_t>> clearExclusionsBeforeACall()
{
    for (const auto& [start, end] : regionsExcludedFromCoreDumps()) {
        if (end - start < (uintptr_t(64) << 20)) {
            (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_DODUMP);
        }
    }
    return regionsExcludedFromCoreDumps();
}

// How many bytes are left out of core dumps now that were not in `before`
// (clearExclusionsBeforeACall). Memory the call marked and freed counts too while it stays mapped:
// blocks below 128 KiB, which the allocators keep for reuse.
inline uint64_t bytesNewlyExcludedFromCoreDumps(const std::vector<std::pair<uintptr_t, uintptr_t>>& before)
{
    uint64_t added = 0;
    for (const auto& [start, end] : regionsExcludedFromCoreDumps()) {
        uint64_t known = 0;
        for (const auto& [oldStart, oldEnd] : before) {
            const uintptr_t from = std::max(start, oldStart);
            const uintptr_t to = std::min(end, oldEnd);
            known += to > from ? to - from : 0;
        }
        added += (end - start) - known;
    }
    return added;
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
