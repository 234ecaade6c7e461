#include "Capture/ClipImageReader.h"

#include "Clipboard/PasteboardTypeMap.h"

#include <QBuffer>
#include <QImageReader>

namespace tambrel {
namespace {

// Reads `bytes` as `format` only. Without these settings a reader that does not recognise the
// bytes as the format named asks every installed decoder plugin in turn, loading each of them.
template <typename Read> auto readAs(const QByteArray& bytes, const QByteArray& format, Read read)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    return read(reader);
}

} // namespace

QByteArray ClipImageReader::formatOf(const QString& typeIdentifier)
{
    if (typeIdentifier == PasteboardTypes::png) {
        return QByteArrayLiteral("png");
    }
    if (typeIdentifier == PasteboardTypes::tiff) {
        return QByteArrayLiteral("tiff");
    }
    if (typeIdentifier == PasteboardTypes::jpeg) {
        return QByteArrayLiteral("jpeg");
    }
    return {};
}

QImage ClipImageReader::read(const QByteArray& bytes, const QByteArray& format)
{
    if (format.isEmpty() || bytes.isEmpty()) {
        return {};
    }
    return readAs(bytes, format, [](QImageReader& reader) { return reader.read(); });
}

QSize ClipImageReader::size(const QByteArray& bytes, const QByteArray& format)
{
    if (format.isEmpty() || bytes.isEmpty()) {
        return {};
    }
    return readAs(bytes, format,
                  [](QImageReader& reader) { return reader.canRead() ? reader.size() : QSize(); });
}

} // namespace tambrel
