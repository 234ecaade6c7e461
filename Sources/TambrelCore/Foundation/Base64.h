#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>
#include <string_view>

namespace tambrel::Base64 {

// Standard Base64 with padding and no line breaks.
std::string encode(QByteArrayView bytes);

// Strict decoding: the standard alphabet only, length a multiple of four, padding only at the end,
// no white space or line breaks. Nothing when any rule is broken. The result has at least
// `spareCapacity` bytes of capacity past its end (room for work done in place on it).
std::optional<QByteArray> decode(std::string_view text, qsizetype spareCapacity = 0);

} // namespace tambrel::Base64
