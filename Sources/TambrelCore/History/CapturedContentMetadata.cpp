/*
 * Derives pixel sizes from PNG and TIFF headers and total sizes from file URLs, then uses both to
 * complete clips. The image parsers read numbers through a bounds-checked reader, so an offset
 * taken from damaged data yields nothing instead of a stray read. File URLs are first reduced to
 * local paths, and one that fails voids the whole total. The upgrade step picks the derivation by
 * clip kind, fills in what is absent and stamps the version whether or not a figure was found.
 */
#include "History/CapturedContentMetadata.h"

#include "Foundation/UnicodeText.h"

#include <QFile>

#include <cstring>

#include <sys/stat.h>

namespace tambrel::CapturedContentMetadata {
namespace {

enum class ByteOrder
{
    big,
    little
};

// Bounds-checked reads of unsigned integers at an offset.
class ByteReader
{
public:
    // The reader borrows the bytes, so it must not outlive them.
    ByteReader(QByteArrayView data, ByteOrder order) : m_data(data), m_order(order) {}

    std::optional<uint32_t> read(qsizetype offset, int width) const
    {
        // The width is subtracted from the size rather than added to the offset, so a huge offset
        // cannot overflow. With 8 bytes and width 4 the last accepted offset is 4; with fewer
        // bytes than the width the right side is negative and every offset is refused.
        if (offset < 0 || width <= 0 || width > 4 || offset > m_data.size() - width) {
            return std::nullopt;
        }
        uint32_t value = 0;
        for (int k = 0; k < width; ++k) {
            // The most significant byte is taken first in both orders. Little-endian 2A 00 is read
            // from index 1, then 0, giving 42, as big-endian 00 2A does from index 0.
            const int index = m_order == ByteOrder::big ? k : width - 1 - k;
            // Without the cast to an unsigned byte, a char such as 0x89 could be sign-extended and
            // overwrite the bytes already gathered.
            value = (value << 8) | static_cast<uint8_t>(m_data[offset + index]);
        }
        return value;
    }
    std::optional<uint32_t> u16(qsizetype offset) const { return read(offset, 2); }
    std::optional<uint32_t> u32(qsizetype offset) const { return read(offset, 4); }

private:
    QByteArrayView m_data;
    ByteOrder m_order;
};

// The 64-bit parameters hold any unsigned 32-bit figure without turning it negative.
std::optional<PixelSize> validSize(int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return PixelSize{width, height};
}

// PNG: the eight-byte signature, then the IHDR chunk, which must come first: length 13, type,
// width and height as big-endian 31-bit numbers, then five bytes of depth, colour and methods.
std::optional<PixelSize> pngPixelSize(QByteArrayView data)
{
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    // 8 bytes of signature, 8 of chunk length and type and 13 of chunk data make 29. This test
    // comes first because the comparisons and the unchecked dereferences below rely on those bytes
    // being there.
    if (data.size() < 8 + 8 + 13 || std::memcmp(data.data(), kSignature, 8) != 0) {
        return std::nullopt;
    }
    const ByteReader reader(data, ByteOrder::big);
    if (reader.u32(8) != 13u || std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
        return std::nullopt;
    }
    const uint32_t width = *reader.u32(16);
    const uint32_t height = *reader.u32(20);
    if (width > 0x7fffffffu || height > 0x7fffffffu) {
        return std::nullopt;
    }
    return validSize(width, height);
}

// TIFF: "II" (little-endian) or "MM" (big-endian), the number 42, the offset of the first image
// directory; its entries ImageWidth (256) and ImageLength (257) hold SHORT or LONG values.
std::optional<PixelSize> tiffPixelSize(QByteArrayView data)
{
    // Eight bytes cover the whole header, so the directory offset at 4 can be dereferenced
    // unchecked.
    if (data.size() < 8) {
        return std::nullopt;
    }
    ByteOrder order;
    if (data[0] == 'I' && data[1] == 'I') {
        order = ByteOrder::little;
    } else if (data[0] == 'M' && data[1] == 'M') {
        order = ByteOrder::big;
    } else {
        return std::nullopt;
    }
    const ByteReader reader(data, order);
    if (reader.u16(2) != 42u) {
        return std::nullopt;
    }
    const qsizetype directory = *reader.u32(4);
    const std::optional<uint32_t> entryCount = reader.u16(directory);
    // An offset below 8 would place the directory inside the header itself.
    if (directory < 8 || !entryCount) {
        return std::nullopt;
    }
    constexpr uint32_t kImageWidth = 256;
    constexpr uint32_t kImageLength = 257;
    constexpr uint32_t kShort = 3;
    constexpr uint32_t kLong = 4;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    for (uint32_t index = 0; index < *entryCount; ++index) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, the first starts
        // at 10 and the second at 22.
        const qsizetype entry = directory + 2 + static_cast<qsizetype>(index) * 12;
        const std::optional<uint32_t> tag = reader.u16(entry);
        const std::optional<uint32_t> type = reader.u16(entry + 2);
        const std::optional<uint32_t> count = reader.u32(entry + 4);
        // The value field is the last part of an entry, so reading it proves that the entry is
        // complete, even for a tag that is then skipped.
        if (!tag || !type || !count || !reader.u32(entry + 8)) {
            return std::nullopt; // the directory runs past the end of the data
        }
        if ((*tag != kImageWidth && *tag != kImageLength) || *count < 1) {
            continue;
        }
        // A single value sits in the entry's value field, left-justified.
        std::optional<uint32_t> value;
        // A SHORT fills only the first two bytes of the field. Big-endian 640 is stored as 02 80
        // 00 00, which would come out as 41943040 if read as a LONG.
        if (*type == kShort) {
            value = reader.u16(entry + 8);
        } else if (*type == kLong) {
            value = reader.u32(entry + 8);
        }
        // An entry of another type is passed over and leaves its figure as it was. When a tag is
        // repeated, the last readable entry counts.
        if (!value) {
            continue;
        }
        (*tag == kImageWidth ? width : height) = *value;
    }
    if (!width || !height) {
        return std::nullopt;
    }
    return validSize(*width, *height);
}

// The local path a URL names, or nothing when it is not a file URL on this machine.
std::optional<QByteArray> localPath(const UrlReference& url)
{
    if (!url.scheme || url.scheme->compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    if (url.userInfo || url.port ||
        (url.host && !url.host->isEmpty() &&
         url.host->compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)) {
        return std::nullopt;
    }
    const std::optional<QString> path = url.decodedPath();
    // The tests run on the decoded path, since an escape can hide a zero byte: "/a%00b" would
    // reach stat as "/a" and measure a different file. A relative path would depend on the working
    // directory.
    if (!path || !path->startsWith(u'/') || path->contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    return QFile::encodeName(*path);
}

} // namespace

std::optional<PixelSize> imagePixelDimensions(QByteArrayView data)
{
    // The order does not affect the result, as no data can begin with both signatures.
    if (std::optional<PixelSize> size = pngPixelSize(data)) {
        return size;
    }
    return tiffPixelSize(data);
}

std::optional<int64_t> aggregateRegularFileSize(const std::vector<UrlReference>& urls)
{
    // An empty list gives nothing rather than 0, which would read as a known size of no bytes.
    if (urls.empty()) {
        return std::nullopt;
    }
    // Each URL is counted, so a file named twice adds its size twice.
    int64_t total = 0;
    for (const UrlReference& url : urls) {
        const std::optional<QByteArray> path = localPath(url);
        if (!path) {
            return std::nullopt;
        }
        // Metadata only: the file itself is never opened.
        struct stat status = {};
        if (::stat(path->constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
            return std::nullopt;
        }
        // A sum beyond the 64-bit range counts as unknown; the wrapped total is dropped.
        if (__builtin_add_overflow(total, static_cast<int64_t>(status.st_size), &total)) {
            return std::nullopt;
        }
    }
    return total;
}

UpgradeResult upgrade(std::vector<ClipItem> items)
{
    UpgradeResult result;
    for (ClipItem& clip : items) {
        // The test is for equality, so a clip with a higher version is also processed and given
        // the current one.
        if (clip.contentMetadataVersion == currentVersion) {
            continue;
        }
        if (clip.kind == ClipKind::file && !clip.capturedFileSizeBytes) {
            std::vector<UrlReference> urls;
            for (const ClipRepresentation& representation : clip.representations) {
                if (representation.typeIdentifier != QLatin1String("public.file-url")) {
                    continue;
                }
                const std::optional<QString> text = UnicodeText::decodeUtf8(representation.data);
                std::optional<UrlReference> url = text ? UrlReference::parse(*text) : std::nullopt;
                if (url) {
                    urls.push_back(std::move(*url));
                }
            }
            // With no usable URL the list is empty and the size stays absent.
            clip.capturedFileSizeBytes = aggregateRegularFileSize(urls);
        } else if (clip.kind == ClipKind::image && (!clip.imagePixelWidth || !clip.imagePixelHeight)) {
            for (const ClipRepresentation& representation : clip.representations) {
                if (representation.typeIdentifier != QLatin1String("public.png") &&
                    representation.typeIdentifier != QLatin1String("public.tiff")) {
                    continue;
                }
                // Width and height are taken together from one representation. One that cannot be
                // read does not end the search; the next PNG or TIFF is tried.
                if (const std::optional<PixelSize> size = imagePixelDimensions(representation.data)) {
                    clip.imagePixelWidth = size->width;
                    clip.imagePixelHeight = size->height;
                    break;
                }
            }
        }
        // The stamp is set even when nothing could be derived and for other kinds of clip too, so
        // a missing file is not looked up again on each later upgrade.
        clip.contentMetadataVersion = currentVersion;
        result.changed = true;
    }
    // The clips were edited in place, so moving the vector keeps their number and order.
    result.items = std::move(items);
    return result;
}

} // namespace tambrel::CapturedContentMetadata
