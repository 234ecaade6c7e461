#pragma once

#include <QByteArray>

#include <cstddef>

// Keeping secrets (keys, the decrypted vault) out of core dumps, which crash handlers such as
// systemd-coredump write to disk.
namespace tambrel::CoreDumps {

// Makes this process write no core file (RLIMIT_CORE 0) and not dumpable (PR_SET_DUMPABLE 0, which
// also keeps other processes of the user from reading its memory through /proc or a debugger).
// Called first thing in main() of every program that holds secrets. False when a call failed
// (errno tells which); the process then runs on as before.
bool disableForProcess();

// Leaves the memory pages holding the bytes out of any core dump (MADV_DONTDUMP), for the life of
// those pages. The buffer is detached first, so the pages marked are the ones `bytes` holds.
// Neighbouring data on the same pages is left out too. Only advice: a kernel that refuses changes
// nothing. Any thread.
void exclude(QByteArray& bytes);
void exclude(const void* data, size_t length);

} // namespace tambrel::CoreDumps
