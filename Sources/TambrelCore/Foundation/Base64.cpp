#include "Foundation/Base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// 32 characters at a time with AVX2 (the nibble-table method of Muła and Lemire): each character
// is checked and turned into its six bits through lookups by its high and low four bits, then the
// 32 six-bit values are packed into 24 bytes. Each block stores 32 bytes at `out`: the caller
// leaves room. Returns the characters decoded (a multiple of 32, leaving at least `keep`), or
// nothing at the first block holding a character outside the alphabet ('=' included).
__attribute__((target("avx2"))) std::optional<size_t> decodeBlocksAvx2(const unsigned char* in, size_t length,
                                                                       size_t keep, unsigned char* out)
{
    const __m256i lowBounds = _mm256_setr_epi8(
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15,
        0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highBounds = _mm256_setr_epi8(
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                            19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i pairs = _mm256_set1_epi32(0x01400140);
    const __m256i quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                           5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    size_t done = 0;
    for (; done + 32 + keep <= length; done += 32, in += 32, out += 24) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
        const __m256i low = _mm256_and_si256(text, nibble);
        const __m256i outside =
            _mm256_and_si256(_mm256_shuffle_epi8(lowBounds, low), _mm256_shuffle_epi8(highBounds, high));
        if (!_mm256_testz_si256(outside, outside)) {
            return std::nullopt;
        }
        const __m256i shift =
            _mm256_shuffle_epi8(shifts, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
        const __m256i values = _mm256_add_epi8(text, shift);
        const __m256i packed = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, order), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    return done;
}

bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}
#endif

} // namespace

std::string encode(QByteArrayView bytes)
{
    return QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64().toStdString();
}

std::optional<QByteArray> decode(std::string_view text, qsizetype spareCapacity)
{
    // One pass: every quad is checked and decoded straight into the result; the verdict on the
    // characters comes at the end, when nothing is returned for a bad one.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    if (text.empty()) {
        QByteArray empty;
        empty.reserve(spareCapacity);
        return empty;
    }
    size_t padding = 0;
    if (text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    const size_t quads = text.size() / 4;
    const size_t fullQuads = padding == 0 ? quads : quads - 1;
    QByteArray result;
    result.reserve(static_cast<qsizetype>(quads * 3 - padding) + std::max<qsizetype>(spareCapacity, 0));
    result.resize(static_cast<qsizetype>(quads * 3 - padding));
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    uint32_t invalid = 0;
    size_t q = 0;
#if defined(__x86_64__)
    // Whole blocks while the 32 bytes each stores stay inside the result: 12 characters of full
    // quads (nine bytes of output, past the eight the store spills) remain after each.
    if (fullQuads * 4 >= 44 && hasAvx2()) {
        const std::optional<size_t> decoded = decodeBlocksAvx2(in, fullQuads * 4, 12, out);
        if (!decoded) {
            return std::nullopt;
        }
        q = *decoded / 4;
        in += *decoded;
        out += *decoded / 4 * 3;
    }
#endif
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
