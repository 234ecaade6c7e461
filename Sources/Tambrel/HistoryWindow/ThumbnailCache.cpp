#include "HistoryWindow/ThumbnailCache.h"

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

} // namespace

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
    const QString key = clip.contentHash.isEmpty() ? clip.id.toString() : clip.contentHash;
    if (const QImage* cached = m_images.object(key)) {
        return *cached;
    }
    ++m_decodeCount;
    auto image = std::make_unique<QImage>(decode(clip));
    const QImage result = *image;
    m_images.insert(key, image.release(), std::max<qsizetype>(1, result.sizeInBytes()));
    return result;
}

} // namespace tambrel
