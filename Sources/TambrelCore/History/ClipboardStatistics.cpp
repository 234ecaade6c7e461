#include "History/ClipboardStatistics.h"

#include <limits>

namespace tambrel {
namespace {

// Byte counts come from stored and imported clips; a crafted count must not overflow the sum.
void addSaturating(int64_t& total, int64_t amount)
{
    if (__builtin_add_overflow(total, amount, &total)) {
        total = amount > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
}

} // namespace

ClipboardStatistics::ClipboardStatistics(const std::vector<ClipItem>& items)
{
    totalItems = static_cast<int64_t>(items.size());
    for (const ClipItem& item : items) {
        addSaturating(capturedContentBytes, item.byteCount);
        if (item.kind == ClipKind::image) {
            ++imageCount;
            addSaturating(imageContentBytes, item.byteCount);
        } else if (item.kind == ClipKind::file) {
            ++fileCount;
            addSaturating(capturedFileBytes, item.capturedFileSizeBytes.value_or(0));
        }
    }
}

} // namespace tambrel
