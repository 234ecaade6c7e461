/*
 * Builds the caption for file and image clips from the metadata in the clip, with a fixed text
 * when the figures are missing or out of range.
 */
#include "History/ClipPresentationMetadata.h"

namespace tambrel::ClipPresentationMetadata {

const QLocale& byteFormatter()
{
    static const QLocale formatter = QLocale::system();
    return formatter;
}

QString formattedByteCount(int64_t bytes)
{
    // One decimal place at most: 1234567 bytes are 1.234567 million and come out as "1.2 MB" in an
    // English locale.
    return byteFormatter().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

std::optional<QString> detail(const ClipItem& item)
{
    switch (item.kind) {
    case ClipKind::file:
        if (!item.capturedFileSizeBytes || *item.capturedFileSizeBytes < 0) {
            return QStringLiteral("Size unavailable");
        }
        return formattedByteCount(*item.capturedFileSizeBytes);
    case ClipKind::image:
        if (item.imagePixelWidth && item.imagePixelHeight && *item.imagePixelWidth > 0 &&
            *item.imagePixelHeight > 0) {
            // U+00D7 is the multiplication sign. QString::number ignores the locale, so digits are
            // not grouped: 1920 and 1080 give "1920×1080 px".
            return QString::number(*item.imagePixelWidth) + QChar(0x00D7) +
                   QString::number(*item.imagePixelHeight) + QStringLiteral(" px");
        }
        return QStringLiteral("Resolution unavailable");
    default:
        return std::nullopt;
    }
}

} // namespace tambrel::ClipPresentationMetadata
