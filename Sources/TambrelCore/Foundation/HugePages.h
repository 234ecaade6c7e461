#pragma once

#include <cstddef>

namespace tambrel::HugePages {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + length) with huge pages
// when they are first touched: one page fault instead of 512 for a buffer that is about to be
// filled whole (the history archive and its parse). Only advice: nothing changes when the kernel
// ignores it, and buffers shorter than kMinimumLength are left alone. Any thread.
inline constexpr size_t kMinimumLength = size_t(8) << 20;
void advise(void* data, size_t length);

} // namespace tambrel::HugePages
