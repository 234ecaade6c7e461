#include "HistoryWindow/ThumbnailCache.h"

#include <QBuffer>
#include <QImageReader>

namespace tambrel {

namespace {

QImage decoded(const QByteArray& bytes)
{
    QImage image;
    if (!image.loadFromData(bytes)) {
        return {};
    }
    if (image.width() > ThumbnailCache::maximumSide || image.height() > ThumbnailCache::maximumSide) {
        image = image.scaled(ThumbnailCache::maximumSide, ThumbnailCache::maximumSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    return image;
}

// Whether the bytes hold an image that would decode, judged from its header.
bool readable(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.canRead() && reader.size().isValid() && !reader.size().isEmpty();
}

QString keyOf(const ClipItem& clip)
{
    return clip.contentHash.isEmpty() ? clip.id.toString() : clip.contentHash;
}

} // namespace

bool ThumbnailCache::hasPicture(const ClipItem& clip)
{
    const QString key = keyOf(clip);
    if (const auto found = m_hasPicture.constFind(key); found != m_hasPicture.cend()) {
        return *found;
    }
    bool result = false;
    if (clip.thumbnailData && readable(*clip.thumbnailData)) {
        result = true;
    } else {
        for (const ClipRepresentation& representation : clip.representations) {
            if (representation.typeIdentifier == QLatin1String("public.png") ||
                representation.typeIdentifier == QLatin1String("public.tiff")) {
                result = readable(representation.data);
                break;
            }
        }
    }
    m_hasPicture.insert(key, result);
    return result;
}

ThumbnailCache::ThumbnailCache(qsizetype capacityBytes) : m_images(capacityBytes) {}

QImage ThumbnailCache::decode(const ClipItem& clip)
{
    if (clip.thumbnailData) {
        QImage image = decoded(*clip.thumbnailData);
        if (!image.isNull()) {
            return image;
        }
    }
    for (const ClipRepresentation& representation : clip.representations) {
        if (representation.typeIdentifier == QLatin1String("public.png") ||
            representation.typeIdentifier == QLatin1String("public.tiff")) {
            return decoded(representation.data);
        }
    }
    return {};
}

QImage ThumbnailCache::picture(const ClipItem& clip)
{
    const QString key = keyOf(clip);
    if (const QImage* cached = m_images.object(key)) {
        return *cached;
    }
    ++m_decodeCount;
    auto image = std::make_unique<QImage>(decode(clip));
    const QImage result = *image;
    m_hasPicture.insert(key, !result.isNull()); // the decode has the last word
    m_images.insert(key, image.release(), std::max<qsizetype>(1, result.sizeInBytes()));
    return result;
}

} // namespace tambrel
