#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

#include <unicode/unistr.h>

namespace tambrel {

// Text helpers shared by every rule of the core. "Characters" are extended grapheme clusters;
// "trimming" removes the Unicode separators (Zs, Zl, Zp), U+0009 to U+000D and U+0085 at both
// ends; text equality is canonical equivalence. All functions are pure and thread-safe.
namespace UnicodeText {

// Number of extended grapheme clusters.
qsizetype characterCount(QStringView text);

// Whether the text holds more than `limit` characters; stops counting after limit + 1.
bool hasMoreCharactersThan(QStringView text, qsizetype limit);

// The first `count` characters (the whole text when it is shorter).
QString characterPrefix(QStringView text, qsizetype count);

// Whether `c` belongs to the trimming set.
bool isTrimCharacter(char32_t c);

// The text without trimming-set characters at both ends.
QString trimmed(QStringView text);

// The offsets (UTF-16 units) where characters begin, followed by the text's length: character i
// spans [b[i], b[i + 1]). An empty text gives {0}.
std::vector<qsizetype> characterBoundaries(QStringView text);

// The first Unicode scalar of each character, in order. Rules that test "a character" by its
// Unicode properties look at this scalar.
std::vector<char32_t> leadingScalars(QStringView text);

// Full, locale-independent lower-case mapping.
QString lowercased(QStringView text);

// The pieces between line-break characters (U+000A to U+000D, U+0085, U+2028, U+2029). A CR LF
// pair counts as two breaks and leaves an empty piece between them.
QStringList lines(QStringView text);

// The text as it is shown, never as it is stored: names read from outside (a setup link may name
// an account "Evil\0Bank" or "j\nk") show without control characters. A line break (the set of
// lines()) or a white-space control (tab) becomes a space, a run of them one space; any other
// control character (Cc) is left out. With `keepLineBreaks` (text of several lines) each line break
// becomes a line feed, a CR LF pair one.
QString withoutControlCharacters(QStringView text, bool keepLineBreaks = false);

// Strict UTF-8 decoding: nothing when the bytes are not well-formed UTF-8. Every scalar is kept,
// U+FEFF at the start included (it is a character of the text, not a signature).
std::optional<QString> decodeUtf8(QByteArrayView bytes);

// Lenient UTF-8 decoding for bytes that are UTF-8 already (JSON strings, settings values) or that
// may be shown damaged: every scalar is kept, U+FEFF at the start included, and a malformed
// sequence becomes U+FFFD. Use this, never QString::fromUtf8 or fromStdString, which drop a
// leading U+FEFF.
QString fromUtf8(QByteArrayView bytes);

// Unicode normalization form C.
QString toNfc(QStringView text);

// Canonical equivalence (equal NFC forms).
bool canonicallyEqual(QStringView a, QStringView b);

// A read-only ICU view of the text. The result aliases `text`, which must outlive it.
icu::UnicodeString icuAlias(QStringView text);

// A copy of an ICU string as a QString.
QString fromIcu(const icu::UnicodeString& text);

} // namespace UnicodeText
} // namespace tambrel
