/*
 * Produces encoded images in memory for recognition tests. A canvas owns one 32-bit Leptonica
 * picture: the drawing calls put black pixels on it and return the rectangle they used, and the
 * encoding calls turn its present state into file bytes without changing it, so one drawing can be
 * had in several formats. The two free functions at the end need no canvas; they make a PNG from
 * hand-written chunks or patch a JPEG so that the header declares dimensions chosen by the caller.
 */
#include "TestSupport/RecognitionFixtures.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>
#include <allheaders.h>
#include <zlib.h>

#include <stdexcept>

namespace tambrel::testing {
namespace {

// Makes each size on first use and keeps it until the process ends; callers borrow the pointer and
// must not destroy it. The size is used directly as an index, so it must lie in 0 to 31.
L_BMF* font(int size)
{
    // Leptonica builds its bitmap fonts from compiled-in data when no folder is given.
    static L_BMF* fonts[32] = {};
    if (!fonts[size]) {
        fonts[size] = bmfCreate(nullptr, size);
        if (!fonts[size]) {
            throw std::runtime_error("no bitmap font of that size");
        }
    }
    return fonts[size];
}

void appendBigEndian(QByteArray& out, uint32_t value)
{
    // Takes the highest byte first: 320 is 0x00000140 and becomes 00 00 01 40.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(static_cast<char>((value >> shift) & 0xFF));
    }
}

// A PNG chunk is length, type, body and CRC. The length counts the body alone, while the CRC
// covers type and body, hence the joined copy. An empty body still gives 12 bytes.
void appendChunk(QByteArray& out, const char type[4], const QByteArray& body)
{
    appendBigEndian(out, static_cast<uint32_t>(body.size()));
    QByteArray typed(type, 4);
    typed += body;
    out += typed;
    appendBigEndian(out, static_cast<uint32_t>(
                             crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), static_cast<uInt>(typed.size()))));
}

} // namespace

FixtureCanvas::FixtureCanvas(int width, int height) : m_pix(pixCreate(width, height, 32))
{
    // A new picture is all zero, which is black. The colour bytes are red, green, blue from the
    // top, so this value is white with a zero in the unused fourth byte.
    pixSetAllArbitrary(m_pix, 0xffffff00);
}

FixtureCanvas::~FixtureCanvas()
{
    pixDestroy(&m_pix);
}

int FixtureCanvas::width() const
{
    return pixGetWidth(m_pix);
}

int FixtureCanvas::height() const
{
    return pixGetHeight(m_pix);
}

FixtureCanvas::PixelRect FixtureCanvas::drawText(const std::string& utf8, int left, int top, int fontSize)
{
    L_BMF* bmf = font(fontSize);
    l_int32 baseline = 0;
    bmfGetBaseline(bmf, 'X', &baseline);
    l_int32 width = 0;
    // Leptonica places text by its baseline, so the font's baseline offset is added to make `top`
    // the upper edge. The returned height is the font's line height, whatever the glyphs are.
    pixSetTextline(m_pix, bmf, utf8.c_str(), 0x00000000, left, top + baseline, &width, nullptr);
    return {left, top, width, bmf->lineheight};
}

FixtureCanvas::PixelRect FixtureCanvas::drawCode(const void* matrix, int left, int top)
{
    const auto& bits = *static_cast<const ZXing::BitMatrix*>(matrix);
    for (int y = 0; y < bits.height(); ++y) {
        for (int x = 0; x < bits.width(); ++x) {
            // Only dark modules are written; under light ones the earlier drawing stays.
            if (bits.get(x, y)) {
                pixSetPixel(m_pix, left + x, top + y, 0);
            }
        }
    }
    return {left, top, bits.width(), bits.height()};
}

FixtureCanvas::PixelRect FixtureCanvas::drawTextCode(const std::string& text, int left, int top, int size)
{
    // Modules are scaled by a whole factor and centred: 29 modules at size 240 become 8 pixels
    // each, 232 in all, with 4 spare pixels on each side.
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                      .setMargin(0)
                                      .setEncoding(ZXing::CharacterSet::UTF8)
                                      .encode(text, size, size);
    return drawCode(&bits, left, top);
}

FixtureCanvas::PixelRect FixtureCanvas::drawBinaryCode(const std::string& bytes, int left, int top, int size)
{
    std::wstring units;
    for (const char c : bytes) {
        // Going through unsigned char keeps byte 0xE9 as 0x00E9; a signed char would be extended
        // to a negative value.
        units.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                      .setMargin(0)
                                      .setEncoding(ZXing::CharacterSet::BINARY)
                                      .encode(units, size, size);
    return drawCode(&bits, left, top);
}

QByteArray FixtureCanvas::encode(int format) const
{
    l_uint8* data = nullptr;
    size_t size = 0;
    if (pixWriteMem(&data, &size, m_pix, format) != 0) {
        throw std::runtime_error("could not encode the fixture");
    }
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Leptonica allocated this buffer, and the QByteArray already holds its own copy.
    lept_free(data);
    return bytes;
}

QByteArray FixtureCanvas::png() const
{
    return encode(IFF_PNG);
}

QByteArray FixtureCanvas::tiff() const
{
    return encode(IFF_TIFF_ZIP);
}

QByteArray FixtureCanvas::jpeg() const
{
    return encode(IFF_JFIF_JPEG);
}

QByteArray FixtureCanvas::bmp() const
{
    return encode(IFF_BMP);
}

QByteArray FixtureCanvas::transparentPng() const
{
    // Alpha: opaque where something was drawn, transparent elsewhere; the colour channels are black
    // everywhere, so the picture only shows once it is composited over a light background.
    PIX* gray = pixConvertRGBToLuminance(m_pix);
    // White has luminance 255 and inverts to alpha 0; black inverts to 255, which is opaque.
    PIX* alpha = pixInvert(nullptr, gray);
    PIX* black = pixCreate(width(), height(), 32);
    pixSetAllArbitrary(black, 0);
    pixSetRGBComponent(black, alpha, L_ALPHA_CHANNEL);
    pixSetSpp(black, 4);
    l_uint8* data = nullptr;
    size_t size = 0;
    const int rc = pixWriteMem(&data, &size, black, IFF_PNG);
    // Released before the result is checked, so that the throw below leaks no picture.
    pixDestroy(&gray);
    pixDestroy(&alpha);
    pixDestroy(&black);
    if (rc != 0) {
        throw std::runtime_error("could not encode the fixture");
    }
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    lept_free(data);
    return bytes;
}

QByteArray pngDeclaring(uint32_t width, uint32_t height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // The explicit length is needed because the zero bytes would otherwise end the literal. With
    // the two sizes the header has the 13 bytes IHDR requires.
    header.append(QByteArray("\x08\x00\x00\x00\x00", 5)); // 8-bit gray, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);
    // A megabyte of zero rows compresses to about a kilobyte; a decoder would keep inflating.
    const QByteArray zeros(1 << 20, '\0');
    // compressBound gives the worst case to allocate; compress then stores the real length in the
    // same variable, and the rest is cut off.
    uLongf compressedSize = compressBound(static_cast<uLong>(zeros.size()));
    QByteArray compressed(static_cast<qsizetype>(compressedSize), '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
             reinterpret_cast<const Bytef*>(zeros.constData()), static_cast<uLong>(zeros.size()));
    compressed.truncate(static_cast<qsizetype>(compressedSize));
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

QByteArray jpegDeclaring(QByteArray jpeg, uint16_t width, uint16_t height)
{
    // Start-of-frame marker (baseline or progressive): length(2) precision(1) height(2) width(2).
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        // Searches byte by byte from behind the two-byte start marker and takes the first match.
        // The loop bound keeps the writes up to i + 8 inside the array.
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header in the JPEG");
}

} // namespace tambrel::testing
