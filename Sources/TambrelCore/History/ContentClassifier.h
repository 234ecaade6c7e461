#pragma once

#include "History/ClipKind.h"
#include "History/ClipRepresentation.h"

#include <QString>
#include <QStringView>

#include <array>

#include <vector>

namespace tambrel {

// Derives the fixed descriptive fields of a new clip from what was copied. Stateless, pure and
// thread-safe.
namespace ContentClassifier {

// Character counts after an optional "#" that make a hexadecimal word a colour.
inline constexpr std::array<qsizetype, 4> colorLengths = {3, 4, 6, 8};
// Schemes (compared in lower case) that make a one-line URL reference a link.
inline constexpr std::array<const char16_t*, 4> linkSchemes = {u"http", u"https", u"ftp", u"mailto"};
// What the capture side passes as the preview limit.
inline constexpr qsizetype capturePreviewLimit = 800;

// color for a hexadecimal colour word, link for a one-line http, https, ftp or mailto reference
// (both tested on the trimmed text, colour first), else richText or text by the flag.
ClipKind kind(QStringView text, bool hasRichText);

// The colour test on the text as given: an optional "#", then 3, 4, 6 or 8 hexadecimal digits.
bool isHexColor(QStringView text);

// The words of the text joined by single spaces and cut to 80 characters; the kind's label when
// the text has no words.
QString title(QStringView text, ClipKind kind);
// Whether `title` of the text keeps only its start: its words hold more than 80 characters.
bool titleIsCut(QStringView text);

// The trimmed text cut to `limit` characters; inner line breaks and spaces stay.
QString preview(QStringView text, qsizetype limit);

// SHA-256 over the representations sorted by item index, then type identifier (stable): for each,
// the item index as 8 big-endian bytes, the UTF-8 type identifier and the data, with nothing in
// between. 64 lower-case hexadecimal digits. Independent of capture order.
QString hash(const std::vector<ClipRepresentation>& representations);

} // namespace ContentClassifier
} // namespace tambrel
