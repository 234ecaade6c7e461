#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace tambrel::Base32 {

// Longest accepted text, in alphabet characters after white space, "-" and "=" are dropped
// (1024 characters carry 640 bytes).
inline constexpr qsizetype maximumCharacters = 1024;

// RFC 4648 Base32 as setup keys are written: case-insensitive; white space, line breaks, "-" and
// "=" are ignored wherever they stand; bits left over at the end are dropped. Nothing when the
// text is empty, longer than maximumCharacters, holds a character outside the alphabet, or
// yields no byte.
std::optional<QByteArray> decode(QStringView text);

// Upper-case Base32 without padding; "" for no bytes.
QString encode(QByteArrayView bytes);

} // namespace tambrel::Base32
