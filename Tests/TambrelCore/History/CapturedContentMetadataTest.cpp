/*
 * Tests how size figures for clips are measured, stored, captioned and summed. Builders make small
 * PNG and TIFF images in memory and real files in a temporary folder, and clipOf wraps such data
 * into clips. The first tests measure pixels and file sizes directly; the upgrade test then checks
 * that the same figures reach the right clips and that a second pass changes nothing. The last two
 * set the stored fields by hand and check captions and totals, so they need no images or files.
 */
#include "History/CapturedContentMetadata.h"

#include "Foundation/UuidText.h"
#include "History/ClipboardStatistics.h"
#include "History/ClipPresentationMetadata.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace tambrel;
using CapturedContentMetadata::PixelSize;

namespace {

// A complete 3 by 2 RGB PNG.
const QByteArray
    kPng3x2("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00"
            "\x00\x02\x08\x02\x00\x00\x00\x12\x16\xf1\x4d\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63"
            "\xf8\xcf\xc0\x00\x41\x0c\x70\x16\x00\x41\xd2\x05\xfb\x87\xf0\xb9\x48\x00\x00\x00\x00\x49"
            "\x45\x4e\x44\xae\x42\x60\x82",
            73);

enum class Order
{
    little,
    big
};
// The numbers are written into the directory entries as type codes. A short takes two bytes, so
// sizes above 65535, such as 70000 in the rows below, need longValue.
enum class FieldType : uint16_t
{
    shortValue = 3,
    longValue = 4
};

// A minimal uncompressed grey TIFF: header, one image directory, the pixels.
QByteArray tiff(Order order, FieldType sizeType, uint32_t width, uint32_t height)
{
    QByteArray out;
    // Appends the low `bytes` bytes of value in the chosen order: put(42, 2) gives 2a 00 for
    // little and 00 2a for big.
    const auto put = [&](uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            const int shift = order == Order::big ? 8 * (bytes - 1 - k) : 8 * k;
            out.append(static_cast<char>((value >> shift) & 0xff));
        }
    };
    // Writes one 12-byte entry: tag, type, a count of 1 and a four-byte value field. A short sits
    // in the first two bytes of that field in either byte order, with zeros after it; written as
    // four bytes in big-endian order it would land in the wrong half.
    const auto entry = [&](uint16_t tag, FieldType type, uint32_t value) {
        put(tag, 2);
        put(static_cast<uint16_t>(type), 2);
        put(1, 4);
        if (type == FieldType::shortValue) {
            put(value, 2);
            put(0, 2);
        } else {
            put(value, 4);
        }
    };
    out.append(order == Order::big ? "MM" : "II");
    put(42, 2);
    // The directory starts at offset 8, directly after the header.
    put(8, 4);
    const uint16_t entries = 6;
    // Header 8, entry count 2, six entries of 12 and the next-directory offset of 4 put the pixels
    // at 86. `entries` must match the number of entry calls below, or this offset and the stored
    // count are wrong.
    const uint32_t pixels = 8 + 2 + entries * 12 + 4;
    put(entries, 2);
    entry(256, sizeType, width);
    entry(257, sizeType, height);
    entry(259, FieldType::shortValue, 1);             // no compression
    entry(262, FieldType::shortValue, 1);             // black is zero
    entry(273, FieldType::longValue, pixels);         // strip offset
    entry(279, FieldType::longValue, width * height); // strip bytes
    put(0, 4);                                        // no further directory
    // One byte per pixel, the same amount as the strip length above. A height of 0 leaves the file
    // without pixels.
    out.append(QByteArray(static_cast<qsizetype>(width) * height, '\x80'));
    return out;
}

ClipItem clipOf(ClipKind kind, std::vector<ClipRepresentation> representations)
{
    // The byte count is the sum of the data given, so a clip without representations has 0 until a
    // test overwrites it.
    int64_t bytes = 0;
    for (const ClipRepresentation& r : representations) {
        bytes += r.data.size();
    }
    return ClipItem(UuidText::create(), 10, std::nullopt, kind, false, QStringLiteral("t"),
                    QStringLiteral("p"), std::nullopt, std::nullopt, QString(64, u'0'), bytes,
                    std::move(representations));
}

ClipRepresentation fileUrl(const QString& url, int64_t index = 0)
{
    // The text is stored unchecked, which lets the upgrade test include "not a url".
    return {index, QStringLiteral("public.file-url"), url.toUtf8()};
}

std::vector<UrlReference> urls(const QStringList& texts)
{
    std::vector<UrlReference> list;
    for (const QString& text : texts) {
        std::optional<UrlReference> url = UrlReference::parse(text);
        // A text that does not parse is reported and left out, so the list would be shorter than
        // its input and a size check on it could mislead.
        EXPECT_TRUE(url.has_value()) << text.toStdString();
        if (url) {
            list.push_back(*url);
        }
    }
    return list;
}

// A folder with two files of 3 and 5 bytes, a sub-folder and a link to the first file.
class FileFixture
{
public:
    // Also creates a file of no bytes, to tell a size of 0 from no size. The temporary folder is
    // deleted with the fixture, so the fixture must live as long as its paths are used.
    FileFixture()
    {
        EXPECT_TRUE(m_dir.isValid());
        write(QStringLiteral("three.txt"), "abc");
        write(QStringLiteral("five and space.txt"), "abcde");
        write(QStringLiteral("empty"), "");
        EXPECT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("folder")));
        EXPECT_TRUE(QFile::link(path(QStringLiteral("three.txt")), path(QStringLiteral("link"))));
    }
    QString path(const QString& name) const { return m_dir.path() + u'/' + name; }
    // The name goes in as it stands, so callers escape it themselves: five%20and%20space.txt in a
    // URL means the file written with spaces.
    QString url(const QString& name) const { return QStringLiteral("file://") + path(name); }

private:
    void write(const QString& name, const QByteArray& bytes)
    {
        // The file is closed when this function returns, which flushes the bytes before a test
        // asks for the size.
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST(CapturedContentMetadataTest, PixelSizeFromPngAndTiffHeaders)
{
    QByteArray noPngSignature = kPng3x2;
    noPngSignature[1] = 'Q';
    QByteArray zeroWidth = kPng3x2;
    // The width is big-endian in bytes 16 to 19, so clearing the last of them turns 3 into 0.
    zeroWidth[19] = 0;
    QByteArray firstChunkNotHeader = kPng3x2;
    // Bytes 12 to 15 hold the type of the first chunk; the sizes behind it are left intact, so the
    // type alone must cause the refusal.
    firstChunkNotHeader.replace(12, 4, "IDAT");
    QByteArray noTiffMagic = tiff(Order::little, FieldType::shortValue, 4, 2);
    // In little-endian order byte 2 is the low byte of the magic number, which becomes 43 instead
    // of 42.
    noTiffMagic[2] = 43;
    QByteArray directoryPastEnd = tiff(Order::big, FieldType::longValue, 4, 2);
    // Byte 7 is the low byte of the big-endian directory offset. The file has 86 + 4 * 2 = 94
    // bytes, so an offset of 120 lies beyond it.
    directoryPastEnd[7] = 120;

    struct Row
    {
        const char* name;
        QByteArray data;
        std::optional<PixelSize> size;
    };
    // The two PNG cuts mark the limit: the header data ends after 29 bytes, so 29 suffice without
    // the checksum and 28 do not. The TIFF cut at 30 falls in the second entry, which starts at
    // 22, just before the value of the height.
    const Row rows[] = {
        {"PNG", kPng3x2, PixelSize{3, 2}},
        {"PNG header only", kPng3x2.left(29), PixelSize{3, 2}},
        {"TIFF little-endian, short sizes", tiff(Order::little, FieldType::shortValue, 640, 480),
         PixelSize{640, 480}},
        {"TIFF big-endian, short sizes", tiff(Order::big, FieldType::shortValue, 7, 5), PixelSize{7, 5}},
        {"TIFF little-endian, long sizes", tiff(Order::little, FieldType::longValue, 70000, 1),
         PixelSize{70000, 1}},
        {"TIFF big-endian, long sizes", tiff(Order::big, FieldType::longValue, 3, 70001),
         PixelSize{3, 70001}},
        {"empty", QByteArray(), std::nullopt},
        {"text", QByteArray("hello, world, not an image"), std::nullopt},
        {"PNG cut inside its header", kPng3x2.left(28), std::nullopt},
        {"PNG with a damaged signature", noPngSignature, std::nullopt},
        {"PNG of width 0", zeroWidth, std::nullopt},
        {"PNG whose first chunk is not the header", firstChunkNotHeader, std::nullopt},
        {"TIFF of height 0", tiff(Order::big, FieldType::shortValue, 4, 0), std::nullopt},
        {"TIFF without its magic number", noTiffMagic, std::nullopt},
        {"TIFF directory past the end", directoryPastEnd, std::nullopt},
        {"TIFF cut inside its directory", tiff(Order::little, FieldType::shortValue, 4, 2).left(30),
         std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CapturedContentMetadata::imagePixelDimensions(row.data), row.size) << row.name;
    }
}

TEST(CapturedContentMetadataTest, AggregateSizeOfRegularFilesOnly)
{
    const FileFixture files;
    struct Row
    {
        const char* name;
        QStringList urls;
        std::optional<int64_t> size;
    };
    // One unusable entry leaves the whole sum unset instead of giving a partial one: three.txt
    // with a folder is not 3. An empty list is unset too, while an empty file counts as 0. The
    // encoded NUL matters because a path cut at that character would name the existing three.txt.
    const Row rows[] = {
        {"one file", {files.url("three.txt")}, 3},
        {"two files", {files.url("three.txt"), files.url("five%20and%20space.txt")}, 8},
        {"an empty file", {files.url("empty")}, 0},
        {"localhost", {QStringLiteral("file://localhost") + files.path("three.txt")}, 3},
        {"a link to a file", {files.url("link")}, 3},
        {"no URLs", {}, std::nullopt},
        {"a folder among files", {files.url("three.txt"), files.url("folder")}, std::nullopt},
        {"a missing file", {files.url("three.txt"), files.url("missing")}, std::nullopt},
        {"not a file URL", {QStringLiteral("https://example.com") + files.path("three.txt")}, std::nullopt},
        {"another host", {QStringLiteral("file://server") + files.path("three.txt")}, std::nullopt},
        {"a relative reference", {QStringLiteral("three.txt")}, std::nullopt},
        {"an encoded NUL in the path", {files.url("three.txt%00.png")}, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CapturedContentMetadata::aggregateRegularFileSize(urls(row.urls)), row.size) << row.name;
    }
}

TEST(CapturedContentMetadataTest, UpgradeFillsMissingFiguresOnce)
{
    const FileFixture files;
    ClipItem text = clipOf(ClipKind::text, {{0, QStringLiteral("public.utf8-plain-text"), "hi"}});
    // Expected to measure 3 + 5 = 8: the entry that is not a URL and the plain text are passed
    // over. A folder, as in the next file clip, makes the size unavailable instead.
    ClipItem file = clipOf(ClipKind::file, {fileUrl(files.url("three.txt")),
                                            fileUrl("not a url", 1),
                                            fileUrl(files.url("five%20and%20space.txt"), 2),
                                            {3, QStringLiteral("public.utf8-plain-text"), "x"}});
    ClipItem fileWithFolder =
        clipOf(ClipKind::file, {fileUrl(files.url("three.txt")), fileUrl(files.url("folder"), 1)});
    ClipItem fileWithSize = clipOf(ClipKind::file, {fileUrl(files.url("three.txt"))});
    fileWithSize.capturedFileSizeBytes = 1234; // already known: not looked up again
    // The expected size is 9 by 4, so the unreadable PNG is skipped, the PNG bytes labelled as
    // JPEG are not used, and the TIFF of item 0 comes before the good PNG of item 1.
    ClipItem image = clipOf(
        ClipKind::image, {{0, QStringLiteral("public.png"), "garbage"},
                          {0, QStringLiteral("public.jpeg"), kPng3x2},
                          {0, QStringLiteral("public.tiff"), tiff(Order::big, FieldType::shortValue, 9, 4)},
                          {1, QStringLiteral("public.png"), kPng3x2}});
    ClipItem halfMeasured = clipOf(ClipKind::image, {{0, QStringLiteral("public.png"), kPng3x2}});
    // A width without a height counts as unmeasured, so both are taken from the data and 100 is
    // replaced by 3.
    halfMeasured.imagePixelWidth = 100;
    ClipItem unreadableImage = clipOf(ClipKind::image, {{0, QStringLiteral("public.png"), "garbage"}});
    ClipItem current = clipOf(ClipKind::file, {fileUrl(files.url("three.txt"))});
    // Version 1 marks the clip as done, so its missing file size stays missing although the file
    // could be measured.
    current.contentMetadataVersion = 1;

    const std::vector<ClipItem> before{text,  file,         fileWithFolder,  fileWithSize,
                                       image, halfMeasured, unreadableImage, current};
    const CapturedContentMetadata::UpgradeResult result = CapturedContentMetadata::upgrade(before);
    EXPECT_TRUE(result.changed);
    // The loop below indexes both lists by position, so the counts have to match before it runs.
    ASSERT_EQ(result.items.size(), before.size());

    struct Expectation
    {
        std::optional<int64_t> fileSize;
        std::optional<int64_t> width;
        std::optional<int64_t> height;
        // A null pointer means the caption is not checked for that clip.
        const char* caption;
    };
    const Expectation expected[] = {
        {std::nullopt, std::nullopt, std::nullopt, nullptr},
        {8, std::nullopt, std::nullopt, nullptr},
        {std::nullopt, std::nullopt, std::nullopt, "Size unavailable"},
        {1234, std::nullopt, std::nullopt, nullptr},
        {std::nullopt, 9, 4, "9\u00d74 px"},
        {std::nullopt, 3, 2, "3\u00d72 px"},
        {std::nullopt, std::nullopt, std::nullopt, "Resolution unavailable"},
        {std::nullopt, std::nullopt, std::nullopt, nullptr},
    };
    for (size_t k = 0; k < before.size(); ++k) {
        const ClipItem& item = result.items[k];
        EXPECT_EQ(item.id, before[k].id) << k;
        // Even clips that gain no figure get the version, which is what keeps the next pass from
        // trying them again.
        EXPECT_EQ(item.contentMetadataVersion, 1) << k;
        EXPECT_EQ(item.capturedFileSizeBytes, expected[k].fileSize) << k;
        EXPECT_EQ(item.imagePixelWidth, expected[k].width) << k;
        EXPECT_EQ(item.imagePixelHeight, expected[k].height) << k;
        if (expected[k].caption) {
            EXPECT_EQ(ClipPresentationMetadata::detail(item), QString::fromUtf8(expected[k].caption)) << k;
        }
    }
    EXPECT_EQ(result.items[7], current); // a current clip is not looked at

    // A second pass finds nothing to do, even where a figure is still missing.
    const CapturedContentMetadata::UpgradeResult again = CapturedContentMetadata::upgrade(result.items);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.items, result.items);
}

TEST(CapturedContentMetadataTest, DetailCaptions)
{
    // These clips have no representations, so the caption has to come from the stored fields.
    const auto file = [](std::optional<int64_t> size) {
        ClipItem c = clipOf(ClipKind::file, {});
        c.capturedFileSizeBytes = size;
        return c;
    };
    const auto image = [](std::optional<int64_t> width, std::optional<int64_t> height) {
        ClipItem c = clipOf(ClipKind::image, {});
        c.imagePixelWidth = width;
        c.imagePixelHeight = height;
        return c;
    };
    struct Row
    {
        const char* name;
        ClipItem clip;
        std::optional<QString> caption;
    };
    // Zero is treated differently by kind: a pixel dimension must be above 0, whereas a file size
    // must merely not be negative. Kinds other than file and image have no caption at all.
    const Row rows[] = {
        {"file without size", file(std::nullopt), QStringLiteral("Size unavailable")},
        {"file of negative size", file(-1), QStringLiteral("Size unavailable")},
        {"image of 1920 by 1080", image(1920, 1080), QStringLiteral("1920\u00d71080 px")},
        {"image without height", image(1920, std::nullopt), QStringLiteral("Resolution unavailable")},
        {"image of width 0", image(0, 1080), QStringLiteral("Resolution unavailable")},
        {"image of negative height", image(5, -5), QStringLiteral("Resolution unavailable")},
        {"text", clipOf(ClipKind::text, {}), std::nullopt},
        {"link", clipOf(ClipKind::link, {}), std::nullopt},
        {"colour", clipOf(ClipKind::color, {}), std::nullopt},
        {"rich text", clipOf(ClipKind::richText, {}), std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ClipPresentationMetadata::detail(row.clip), row.caption) << row.name;
    }

    // Sizes use decimal units, and a size of 0 is a size.
    const std::optional<QString> zero = ClipPresentationMetadata::detail(file(0));
    ASSERT_TRUE(zero.has_value());
    EXPECT_NE(*zero, QStringLiteral("Size unavailable"));
    EXPECT_TRUE(zero->startsWith(u'0')) << zero->toStdString();
    const std::optional<QString> kilo = ClipPresentationMetadata::detail(file(1500));
    EXPECT_TRUE(kilo && kilo->endsWith(QStringLiteral(" kB"))) << kilo.value_or(QString()).toStdString();
    const std::optional<QString> mega = ClipPresentationMetadata::detail(file(2'000'000));
    // Two million bytes would be about 1.9 in units of 1024 * 1024, so the leading 2 proves
    // decimal units.
    EXPECT_TRUE(mega && mega->startsWith(u'2') && mega->endsWith(QStringLiteral(" MB")))
        << mega.value_or(QString()).toStdString();
}

TEST(CapturedContentMetadataTest, StatisticsSumByKind)
{
    // Sets the byte count directly, since clipOf derives 0 from an empty list. This allows counts
    // far larger than real data could have.
    const auto withBytes = [](ClipKind kind, int64_t bytes, std::optional<int64_t> fileSize = std::nullopt) {
        ClipItem c = clipOf(kind, {});
        c.byteCount = bytes;
        c.capturedFileSizeBytes = fileSize;
        return c;
    };
    struct Row
    {
        const char* name;
        std::vector<ClipItem> items;
        ClipboardStatistics statistics;
    };
    ClipboardStatistics mixed;
    // All five clips add to the 600 content bytes, and the two images to 500. Both files are
    // counted, but just one has a known size, so capturedFileBytes is 7000. The 40 and 50 bytes of
    // the file clips themselves go to the content total alone.
    mixed.totalItems = 5;
    mixed.capturedContentBytes = 10 + 200 + 300 + 40 + 50;
    mixed.imageCount = 2;
    mixed.imageContentBytes = 500;
    mixed.fileCount = 2;
    mixed.capturedFileBytes = 7000;
    // The largest int64 plus 1 would overflow, which is undefined for signed integers. Both byte
    // totals must stay at the maximum, while the item counts remain exact.
    ClipboardStatistics saturated;
    saturated.totalItems = 2;
    saturated.capturedContentBytes = std::numeric_limits<int64_t>::max();
    saturated.imageCount = 2;
    saturated.imageContentBytes = std::numeric_limits<int64_t>::max();
    const Row rows[] = {
        {"empty history", {}, ClipboardStatistics()},
        {"mixed kinds",
         {withBytes(ClipKind::text, 10), withBytes(ClipKind::image, 200), withBytes(ClipKind::image, 300),
          withBytes(ClipKind::file, 40, 7000), withBytes(ClipKind::file, 50)},
         mixed},
        {"counts beyond the range stop at the largest value",
         {withBytes(ClipKind::image, std::numeric_limits<int64_t>::max()), withBytes(ClipKind::image, 1)},
         saturated},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ClipboardStatistics(row.items), row.statistics) << row.name;
    }
    // A file size on a clip of another kind is not counted.
    EXPECT_EQ(ClipboardStatistics({withBytes(ClipKind::text, 1, 99)}).capturedFileBytes, 0);
}
