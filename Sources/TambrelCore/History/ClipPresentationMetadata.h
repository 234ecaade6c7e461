#pragma once

#include "History/ClipItem.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

namespace tambrel {

// The detail caption of a clip row: a file clip's total size or an image clip's pixel size.
namespace ClipPresentationMetadata {

// Byte counts in decimal units (1 kB = 1000 bytes) in the user's locale. Created once, on first
// use, from the system locale and never changed; safe to read from any thread.
[[nodiscard]] const QLocale& byteFormatter();

// A byte count as byteFormatter writes it, for example "1.5 MB".
[[nodiscard]] QString formattedByteCount(int64_t bytes);

// Files: the formatted total size (0 included), or "Size unavailable" without a size or with a
// negative one. Images: "<width>×<height> px" when both are above 0, else "Resolution unavailable".
// Other kinds: nothing.
[[nodiscard]] std::optional<QString> detail(const ClipItem& item);

} // namespace ClipPresentationMetadata
} // namespace tambrel
