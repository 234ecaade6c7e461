/*
 * Prints clipboard values as text for GoogleTest, which finds these overloads by
 * argument-dependent lookup, so they must stay in the namespace of the types.
 */
#pragma once

#include "Clipboard/Pasteboard.h"
#include "History/ClipRepresentation.h"

#include <ostream>

namespace tambrel {

// Readable failure messages for the clipboard values.
inline void PrintTo(const ClipRepresentation& value, std::ostream* out)
{
    *out << "{item " << value.itemIndex << ", " << value.typeIdentifier.toStdString() << ", ";
    // 80 bytes print in quotes, 81 as a count.
    if (value.data.size() <= 80)
        *out << '"' << value.data.toStdString() << '"';
    else
        *out << value.data.size() << " bytes";
    *out << '}';
}

inline void PrintTo(PasteboardContents::Status value, std::ostream* out)
{
    // Indexed by enumerator value, so the order must match the enum's.
    static const char* const names[] = {"complete", "empty", "overTotalLimit", "incomplete"};
    *out << names[static_cast<int>(value)];
}

} // namespace tambrel
