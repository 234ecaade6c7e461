/*
 * Shrinks a buffer to the 2 MiB pages wholly inside it and passes those to madvise.
 */
#include "Foundation/HugePages.h"

#include <cstdint>

#include <sys/mman.h>

namespace tambrel::HugePages {

void advise(void* data, size_t length)
{
    constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
    if (data == nullptr || length < kMinimumLength) {
        return;
    }
    const auto start = reinterpret_cast<uintptr_t>(data);
    // A buffer from 3 to 13 MiB is advised from 4 to 12.
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (start + length) & ~(kHugePage - 1);
    if (end > first) {
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

} // namespace tambrel::HugePages
