#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace tambrel {

// Decodes the images of clips in this process (the one that holds the keys) as the type they are
// said to be, with that type's decoder alone: no format is guessed from the bytes, so a BMP, WebP,
// SVG or TIFF offered as PNG never reaches another decoder or loads another format's plugin; bytes
// that do not decode as their type give nothing. Recognition of the text in images runs elsewhere
// (the recognition worker). Any thread.
struct ClipImageReader
{
    // The decoder's format name of a pasteboard image type: "png" for "public.png", "tiff" for
    // "public.tiff", "jpeg" for "public.jpeg"; empty for any other type.
    [[nodiscard]] static QByteArray formatOf(const QString& typeIdentifier);
    // `bytes` decoded as `format`; a null image when they are not an image of that format.
    [[nodiscard]] static QImage read(const QByteArray& bytes, const QByteArray& format);
    // The pixel size `bytes` declare read as `format` (from the header, nothing decoded); invalid
    // or empty when they are not an image of that format.
    [[nodiscard]] static QSize size(const QByteArray& bytes, const QByteArray& format);
};

} // namespace tambrel
