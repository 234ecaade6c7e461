#pragma once

#include "History/ClipItem.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QString>

namespace tambrel {

// The pictures of image clips, decoded once and kept by content hash, so that scrolling never
// decodes the same bytes twice. A clip's picture is its thumbnail when that decodes, else its
// first PNG or TIFF representation (later ones are not tried); a clip whose bytes do not decode
// is remembered as having no picture. Pictures are scaled down to at most `maximumSide` pixels.
//
// Thread: main thread (QImage decoding through the GUI plugins).
class ThumbnailCache
{
public:
    static constexpr int maximumSide = 1024;

    // `capacityBytes`: the most decoded pixel bytes kept.
    explicit ThumbnailCache(qsizetype capacityBytes = 96 * 1024 * 1024);

    // The clip's picture, or a null image when it has none.
    [[nodiscard]] QImage picture(const ClipItem& clip);
    // Whether the clip has a picture, from the image headers alone (remembered by content hash),
    // so that laying out a long list decodes nothing.
    [[nodiscard]] bool hasPicture(const ClipItem& clip);
    // How many decodes ran (for tests).
    [[nodiscard]] int decodeCount() const { return m_decodeCount; }

    // Decodes without caching.
    [[nodiscard]] static QImage decode(const ClipItem& clip);

private:
    QCache<QString, QImage> m_images;
    QHash<QString, bool> m_hasPicture;
    int m_decodeCount = 0;
};

} // namespace tambrel
