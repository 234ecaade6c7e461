#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace tambrel {

// Splitting text into words at white space, by user-perceived characters: a character (extended
// grapheme cluster) is white space when its first scalar has the Unicode White_Space property, so
// a space carrying a combining mark is still a separator. Pure and thread-safe.
namespace TextTokens {

// The non-empty pieces between runs of white space, in order. With `stopAfterCharacters` > 0 the
// split may stop early, once the pieces found, joined with single spaces, already hold more than
// that many characters (the later pieces cannot change that joined prefix).
QStringList splitAtWhitespace(QStringView text, qsizetype stopAfterCharacters = 0);

} // namespace TextTokens
} // namespace tambrel
