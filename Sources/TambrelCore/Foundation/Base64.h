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
// no white space or line breaks. Nothing when any rule is broken.
std::optional<QByteArray> decode(std::string_view text);

} // namespace tambrel::Base64
