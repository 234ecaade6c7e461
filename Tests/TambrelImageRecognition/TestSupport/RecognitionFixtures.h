#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

struct Pix;

namespace tambrel::testing {

// A white picture to draw test fixtures on: text in Leptonica's built-in bitmap font and QR codes
// made by zxing's writer, encoded as PNG, TIFF or JPEG. Coordinates are pixels, origin upper left.
class FixtureCanvas
{
public:
    FixtureCanvas(int width, int height);
    ~FixtureCanvas();
    FixtureCanvas(const FixtureCanvas&) = delete;
    FixtureCanvas& operator=(const FixtureCanvas&) = delete;

    struct PixelRect
    {
        int left = 0, top = 0, width = 0, height = 0;
        int bottom() const { return top + height; }
    };

    // Draws one line of black text whose glyphs start at `top`; returns the line's extent.
    PixelRect drawText(const std::string& utf8, int left, int top, int fontSize = 10);
    // Draws a QR code holding `text` (UTF-8) or raw `bytes`, `size` pixels square, no quiet zone.
    PixelRect drawTextCode(const std::string& text, int left, int top, int size);
    PixelRect drawBinaryCode(const std::string& bytes, int left, int top, int size);

    int width() const;
    int height() const;

    QByteArray png() const;
    QByteArray tiff() const;
    QByteArray jpeg() const;
    QByteArray bmp() const;
    // PNG whose background is fully transparent and whose drawing is opaque.
    QByteArray transparentPng() const;

private:
    PixelRect drawCode(const void* matrix, int left, int top);
    QByteArray encode(int format) const;

    ::Pix* m_pix = nullptr;
};

// A PNG that declares width x height pixels of 8-bit gray, with a tiny compressed body: a
// decompression bomb for any decoder that trusts the header.
QByteArray pngDeclaring(uint32_t width, uint32_t height);
// The given JPEG with the frame header rewritten to declare width x height.
QByteArray jpegDeclaring(QByteArray jpeg, uint16_t width, uint16_t height);

} // namespace tambrel::testing
