/*
 * Turns a clip into a picture within a size limit and remembers two answers for it under one key:
 * the decoded image, and whether there is one at all. The cheap question is answered from image
 * headers, the picture by a full decode whose outcome then replaces the header's answer. An image
 * pushed out of the bounded cache is decoded again when asked for, while its yes-or-no answer
 * stays.
 */
#include "HistoryWindow/ThumbnailCache.h"

#include "Capture/ClipImageReader.h"

namespace tambrel {

namespace {

// Thumbnails are JPEG (as capture makes them) or PNG, told apart by their signatures; anything else
// is no thumbnail. Representations are decoded as their type alone.
QByteArray thumbnailFormat(const QByteArray& bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
        return QByteArrayLiteral("png");
    }
    if (bytes.startsWith("\xff\xd8\xff")) {
        return QByteArrayLiteral("jpeg");
    }
    return {};
}

QImage decoded(const QByteArray& bytes, const QByteArray& format)
{
    QImage image = ClipImageReader::read(bytes, format);
    if (image.isNull()) {
        return {};
    }
    if (image.width() > ThumbnailCache::maximumSide || image.height() > ThumbnailCache::maximumSide) {
        // Each side is held to 1024 and the proportions stay: a 4000 by 3000 image becomes 1024 by
        // 768. An image already within the limit is returned as decoded, not enlarged.
        image = image.scaled(ThumbnailCache::maximumSide, ThumbnailCache::maximumSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    }
    return image;
}

// Whether the bytes hold an image that would decode, judged from its header.
bool readable(const QByteArray& bytes, const QByteArray& format)
{
    const QSize size = ClipImageReader::size(bytes, format);
    return size.isValid() && !size.isEmpty();
}

QString keyOf(const ClipItem& clip)
{
    // A clip without a content hash goes by its own id; with the empty hash as key, all such clips
    // would share one picture.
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
    if (clip.thumbnailData && readable(*clip.thumbnailData, thumbnailFormat(*clip.thumbnailData))) {
        result = true;
    } else {
        for (const ClipRepresentation& representation : clip.representations) {
            if (representation.typeIdentifier == QLatin1String("public.png") ||
                representation.typeIdentifier == QLatin1String("public.tiff")) {
                result =
                    readable(representation.data, ClipImageReader::formatOf(representation.typeIdentifier));
                // Stops at the first PNG or TIFF even when it is unreadable, because decode()
                // tries no later one either and the two must agree.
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
        QImage image = decoded(*clip.thumbnailData, thumbnailFormat(*clip.thumbnailData));
        if (!image.isNull()) {
            return image;
        }
    }
    for (const ClipRepresentation& representation : clip.representations) {
        if (representation.typeIdentifier == QLatin1String("public.png") ||
            representation.typeIdentifier == QLatin1String("public.tiff")) {
            return decoded(representation.data, ClipImageReader::formatOf(representation.typeIdentifier));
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
    // The cache takes ownership and deletes the image at once if its cost exceeds the whole
    // capacity, hence the copy in `result`. A null image has no bytes and goes in at cost 1.
    m_images.insert(key, image.release(), std::max<qsizetype>(1, result.sizeInBytes()));
    return result;
}

} // namespace tambrel
