#include "Foundation/Base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tambrel::Base64 {
namespace {

// Set in a table entry for every byte outside the alphabet ('=' included).
constexpr uint32_t kInvalid = 0x01000000;

// For each of the four positions of a quad, the table maps a character to its six bits already
// placed in the three output bytes (byte k in bits 8k to 8k+7), so a quad decodes with four
// look-ups and three ORs; an invalid character sets kInvalid, outside the output bytes.
struct DecodeTables
{
    std::array<std::array<uint32_t, 256>, 4> position{};
};

constexpr DecodeTables kTables = [] {
    DecodeTables t;
    for (auto& table : t.position) {
        table.fill(kInvalid);
    }
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint32_t v = 0; v < alphabet.size(); ++v) {
        const auto c = static_cast<unsigned char>(alphabet[v]);
        t.position[0][c] = v << 2;
        t.position[1][c] = (v >> 4) | ((v & 0x0F) << 12);
        t.position[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
        t.position[3][c] = v << 16;
    }
    return t;
}();

uint32_t decodeQuad(const unsigned char* in)
{
    return kTables.position[0][in[0]] | kTables.position[1][in[1]] | kTables.position[2][in[2]] |
           kTables.position[3][in[3]];
}

} // namespace

std::string encode(QByteArrayView bytes)
{
    return QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64().toStdString();
}

std::optional<QByteArray> decode(std::string_view text)
{
    // One pass: every quad is checked and decoded straight into the result; the verdict on the
    // characters comes at the end, when nothing is returned for a bad one.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    if (text.empty()) {
        return QByteArray();
    }
    size_t padding = 0;
    if (text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    const size_t quads = text.size() / 4;
    const size_t fullQuads = padding == 0 ? quads : quads - 1;
    QByteArray result(static_cast<qsizetype>(quads * 3 - padding), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    uint32_t invalid = 0;
    size_t q = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four-byte stores: the spare fourth byte is overwritten by the next quad, so the last
        // full quad is left to the byte-wise loop below.
        for (; q + 1 < fullQuads; ++q, in += 4, out += 3) {
            const uint32_t word = decodeQuad(in);
            invalid |= word;
            std::memcpy(out, &word, 4);
        }
    }
    for (; q < fullQuads; ++q, in += 4, out += 3) {
        const uint32_t word = decodeQuad(in);
        invalid |= word;
        out[0] = static_cast<unsigned char>(word);
        out[1] = static_cast<unsigned char>(word >> 8);
        out[2] = static_cast<unsigned char>(word >> 16);
    }
    if (padding != 0) {
        // "xy==" holds one byte, "xyz=" two; bits left over are dropped.
        const unsigned char last[4] = {in[0], in[1], padding == 1 ? in[2] : static_cast<unsigned char>('A'), 'A'};
        const uint32_t word = decodeQuad(last);
        invalid |= word;
        out[0] = static_cast<unsigned char>(word);
        if (padding == 1) {
            out[1] = static_cast<unsigned char>(word >> 8);
        }
    }
    if ((invalid & kInvalid) != 0) {
        return std::nullopt;
    }
    return result;
}

} // namespace tambrel::Base64
