#include "OneTimeCodes/Base32.h"

#include <unicode/uchar.h>

namespace tambrel::Base32 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The value of an upper-case alphabet character, or -1.
int valueOf(char16_t c)
{
    if (c >= u'A' && c <= u'Z') {
        return c - u'A';
    }
    if (c >= u'2' && c <= u'7') {
        return 26 + (c - u'2');
    }
    return -1;
}

} // namespace

std::optional<QByteArray> decode(QStringView text)
{
    // Full Unicode upper-casing first, as a user would expect of "case-insensitive": the result is
    // then checked against the ASCII alphabet, so only ASCII survives.
    const QString upper = text.toString().toUpper();

    QByteArray out;
    out.reserve(upper.size() * 5 / 8 + 1);
    uint32_t buffer = 0;
    int bits = 0;
    qsizetype used = 0;
    bool foreign = false;
    for (qsizetype i = 0; i < upper.size(); ++i) {
        char32_t c = upper[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < upper.size() && upper[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(upper[i], upper[i + 1]);
            ++i;
        }
        if (c == U'-' || c == U'=' || u_isUWhiteSpace(static_cast<UChar32>(c))) {
            continue;
        }
        if (++used > maximumCharacters) {
            return std::nullopt;
        }
        const int value = c <= 0xFFFF ? valueOf(static_cast<char16_t>(c)) : -1;
        if (value < 0) {
            foreign = true; // keep counting: an over-long text is refused for its length alike
            continue;
        }
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (used == 0 || foreign || out.isEmpty()) {
        return std::nullopt;
    }
    return out;
}

QString encode(QByteArrayView bytes)
{
    QString out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    uint32_t buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        buffer = (buffer << 8) | static_cast<uint8_t>(byte);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.append(QLatin1Char(kAlphabet[(buffer >> bits) & 0x1F]));
        }
    }
    if (bits > 0) {
        out.append(QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 0x1F]));
    }
    return out;
}

} // namespace tambrel::Base32
