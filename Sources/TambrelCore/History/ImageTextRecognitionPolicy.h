#pragma once

#include "History/ClipItem.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tambrel {

// Rules around the text and QR-code payloads recognized in image clips: which clips need
// (re-)recognition, how raw results are normalized before they are stored, how payloads become
// searchable text without one-time-code secrets, the display text, and the line of recognized text
// that matches a search. Lengths are in characters (grapheme clusters). Pure and thread-safe;
// folding uses the current search locale (SearchFolding.h).
namespace ImageTextRecognitionPolicy {

inline constexpr int64_t currentVersion = 2;
// Most characters of stored recognized text, and of all stored payloads together.
inline constexpr qsizetype maximumCharacters = 32768;
inline constexpr qsizetype maximumCodePayloads = 64;

// Image clips never recognized by the current rules, or whose last recognition failed.
bool needsRecognition(const ClipItem& item);

// The trimmed, non-empty lines of the inputs, each kept only the first time its folded form
// appears, joined with line feeds and cut to maximumCharacters; absent when no line is left.
std::optional<QString> normalizedText(const QStringList& lines);

// The trimmed, non-empty, distinct payloads in order, at most maximumCodePayloads of them and at
// most maximumCharacters together (the first payload that would not fit ends the list).
QStringList normalizedCodePayloads(const QStringList& payloads);

// The normalized payloads joined with line feeds. One-time-code links ("otpauth" and
// "otpauth-migration") are rendered as words without their "secret" and "data" values, so the
// shared secrets never reach the search text.
QString searchableCodeText(const QStringList& payloads);

// The recognized text followed by the payloads, normalized together; absent when both are empty.
std::optional<QString> displayText(const std::optional<QString>& recognizedText, const QStringList& codePayloads);

// The first line of `text` that contains one of the query's required terms (after folding),
// trimmed and cut to `maximumCharacters` with "…" appended when cut. Absent without text, without
// required terms, with a non-positive maximum or when no line matches.
std::optional<QString> matchingExcerpt(const std::optional<QString>& text, QStringView query,
                                       qsizetype maximumCharacters);

} // namespace ImageTextRecognitionPolicy
} // namespace tambrel
