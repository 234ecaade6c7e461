/*
 * Asks the kernel to keep memory out of core dumps, for the whole process or for the pages around
 * one buffer.
 */
#include "Foundation/CoreDumps.h"

#include <cstdint>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tambrel::CoreDumps {

bool disableForProcess()
{
    const struct rlimit none = {0, 0};
    // Both calls run before the results are combined, so a failure of the first does not skip the
    // second.
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && undumpable;
}

void exclude(QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    exclude(bytes.data(), static_cast<size_t>(bytes.size()));
}

void exclude(const void* data, size_t length)
{
    if (data == nullptr || length == 0) {
        return;
    }
    static const uintptr_t pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(data);
    // madvise wants a page-aligned start, so the range grows outwards: with 4096-byte pages,
    // 0x1000 bytes at 0x1010 become 0x1000 to 0x3000.
    const uintptr_t first = start & ~(pageSize - 1);
    const uintptr_t end = (start + length + pageSize - 1) & ~(pageSize - 1);
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTDUMP);
}

} // namespace tambrel::CoreDumps
