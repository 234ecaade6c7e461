#pragma once

#include "ClipRepresentation.h"

#include <QString>

#include <vector>

namespace tambrel {

// Derives the fixed descriptive fields of a new clip from what was copied. Stateless, pure and
// thread-safe.
namespace ContentClassifier {

// SHA-256 over the representations sorted by item index, then type identifier (stable): for each,
// the item index as 8 big-endian bytes, the UTF-8 type identifier and the data, with nothing in
// between. 64 lower-case hexadecimal digits. Independent of capture order.
QString hash(const std::vector<ClipRepresentation>& representations);

} // namespace ContentClassifier
} // namespace tambrel
