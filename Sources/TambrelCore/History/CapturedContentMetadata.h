#pragma once

#include "Foundation/UrlReference.h"
#include "History/ClipItem.h"

#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace tambrel {

// Figures derived from what a clip holds: the total size of the files a file clip refers to and
// the pixel size of an image clip. Used when a clip is captured and, once, to fill in older clips
// that lack them. Missing data gives absent figures, never an error. Thread-safe; only
// aggregateRegularFileSize touches the file system (metadata only, no file is opened).
namespace CapturedContentMetadata {

// The version stored in contentMetadataVersion once these rules have been applied to a clip.
inline constexpr int64_t currentVersion = 1;

struct PixelSize
{
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The pixel size of the first image in PNG or TIFF bytes (either byte order), read from the
// header alone; nothing for other or damaged data, or a width or height of 0.
[[nodiscard]] std::optional<PixelSize> imagePixelDimensions(QByteArrayView data);

// The total size of the files, when every URL names an existing regular file on this machine
// (a "file" URL without a host or with "localhost", symbolic links followed). Nothing for an
// empty list, or when any one is missing, not a regular file (a folder, say) or not a local file
// URL.
[[nodiscard]] std::optional<int64_t> aggregateRegularFileSize(const std::vector<UrlReference>& urls);

struct UpgradeResult
{
    std::vector<ClipItem> items; // same length and order as given
    bool changed = false;        // whether any clip was given the current version
};

// Brings every clip whose contentMetadataVersion is not current to the current version: file
// clips without a size get the size of their "public.file-url" representations, image clips
// without both pixel figures get those of their first readable "public.png" or "public.tiff"
// representation. A figure already present is never recomputed; a clip at the current version is
// passed through untouched.
[[nodiscard]] UpgradeResult upgrade(std::vector<ClipItem> items);

} // namespace CapturedContentMetadata
} // namespace tambrel
