#pragma once

#include "History/ClipItem.h"

#include <cstdint>
#include <vector>

namespace tambrel {

// Storage figures of the whole history, for the settings window. A plain value.
struct ClipboardStatistics
{
    int64_t totalItems = 0;           // number of clips
    int64_t capturedContentBytes = 0; // sum of byteCount over all clips
    int64_t imageCount = 0;           // clips of kind image
    int64_t imageContentBytes = 0;    // sum of byteCount over the image clips
    int64_t fileCount = 0;            // clips of kind file
    int64_t capturedFileBytes = 0;    // sum of capturedFileSizeBytes over the file clips that have one

    ClipboardStatistics() = default;
    explicit ClipboardStatistics(const std::vector<ClipItem>& items);

    bool operator==(const ClipboardStatistics&) const = default;
};

} // namespace tambrel
