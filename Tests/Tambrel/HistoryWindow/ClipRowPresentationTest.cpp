/*
 * Checks how a clip is turned into what its row shows and speaks: swatch, symbol, metadata line,
 * buttons, recognized text and accessibility label, and how its picture is decoded and cached. The
 * tests build clips with the shared helpers, change single fields and compare the result with
 * literal text, passing the current time in as a number so that dates do not depend on the clock.
 * Titles and previews for the ellipsis test come from ContentClassifier, which ties the label to
 * the way titles are really cut. The last two tests drive ThumbnailCache and follow its decode
 * count to tell a cached answer from a new one.
 */
#include "HistoryWindow/ClipRowPresentation.h"

#include "History/ContentClassifier.h"
#include "HistoryWindow/ThumbnailCache.h"
#include "TestSupport/HistoryWindowTesting.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <optional>

namespace tambrel {
namespace {

using testing::clipOfKind;
using testing::textClip;

TEST(ClipRowPresentationTest, HexColoursAcceptOnlyHexDigitsOfThreeSixOrEight)
{
    struct Case
    {
        QString text;
        std::optional<QColor> expected;
    };
    // Number signs are stripped from both ends, and three digits are doubled, so "##0f0#" is pure
    // green. In the form with eight digits the opacity comes last, unlike Qt's own #AARRGGBB:
    // "#FF000080" is red with alpha 128. The sign, the space and the "0x" are there because number
    // parsers often accept them, and each leaves three characters that would otherwise pass the
    // length check.
    const Case cases[] = {
        {QStringLiteral("#FFF"), QColor::fromRgbF(1, 1, 1, 1)},
        {QStringLiteral("##0f0#"), QColor::fromRgbF(0, 1, 0, 1)},
        {QStringLiteral("#336699"), QColor(0x33, 0x66, 0x99)},
        {QStringLiteral("#FF000080"), QColor(255, 0, 0, 128)},
        {QStringLiteral("#12345"), std::nullopt},
        {QStringLiteral("#GGG"), std::nullopt},
        {QStringLiteral("#+12"), std::nullopt},
        {QStringLiteral("# 12"), std::nullopt},
        {QStringLiteral("0x1"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto color = ClipRowPresentation::colorFromHexString(c.text);
        // An assertion, not an expectation: the comparison below reads the expected colour, which
        // must not be done when there is none.
        ASSERT_EQ(color.has_value(), c.expected.has_value()) << c.text.toStdString();
        if (color) {
            // rgba() takes the opacity into account, which the case with eight digits needs.
            EXPECT_EQ(color->rgba(), c.expected->rgba()) << c.text.toStdString();
        }
    }
}

TEST(ClipRowPresentationTest, IconsAndPreviewStylesFollowTheKind)
{
    ClipItem color = clipOfKind(ClipKind::color, QStringLiteral("#ABC"));
    EXPECT_TRUE(ClipRowPresentation::swatchColor(color));
    // Only the title changes, so the swatch is read from the title. Without a swatch the clip gets
    // the symbol of a text.
    color.title = QStringLiteral("teal");
    EXPECT_FALSE(ClipRowPresentation::swatchColor(color));
    EXPECT_EQ(ClipRowPresentation::iconSymbol(color), QStringLiteral("text.alignleft"));
    EXPECT_EQ(ClipRowPresentation::iconSymbol(clipOfKind(ClipKind::file, QStringLiteral("f"))),
              QStringLiteral("doc.fill"));
    EXPECT_EQ(ClipRowPresentation::iconSymbol(clipOfKind(ClipKind::richText, QStringLiteral("r"))),
              QStringLiteral("textformat"));

    ClipItem text = textClip(QStringLiteral("x"));
    // A clip with no detected format and one detected as plain are both shown without
    // highlighting.
    EXPECT_FALSE(ClipRowPresentation::usesHighlightedPreview(text));
    EXPECT_TRUE(ClipRowPresentation::plainPreviewIsMonospaced(text));
    text.textFormat = TextContentFormat::plain;
    EXPECT_FALSE(ClipRowPresentation::usesHighlightedPreview(text));
    // The format decides about highlighting, not the kind: a rich text clip holding JSON is
    // highlighted too.
    ClipItem rich = clipOfKind(ClipKind::richText, QStringLiteral("{}"));
    rich.textFormat = TextContentFormat::json;
    EXPECT_TRUE(ClipRowPresentation::usesHighlightedPreview(rich));
    EXPECT_FALSE(
        ClipRowPresentation::plainPreviewIsMonospaced(clipOfKind(ClipKind::link, QStringLiteral("l"))));
}

TEST(ClipRowPresentationTest, MetadataLineHasOnlyWhatTheClipCarries)
{
    ClipItem clip = textClip(QStringLiteral("x"), 1000);
    clip.sourceAppName.reset();
    clip.sourceBundleIdentifier.reset();
    // The clip dates from 1000 and now is 1300, so 300 seconds make 5 minutes. The identifier is
    // asked for, but the clip has none, and a missing part leaves no empty member behind.
    EXPECT_EQ(ClipRowPresentation::metadataMembers(clip, true, false, 1300),
              QStringList{QStringLiteral("5 min. ago")});

    clip.sourceAppName = QStringLiteral("Editor");
    clip.sourceBundleIdentifier = QStringLiteral("org.example.editor");
    clip.textFormat = TextContentFormat::json;
    // The order is format, application, date. The identifier stays out because the first flag is
    // off, although the clip has one.
    EXPECT_EQ(ClipRowPresentation::metadataMembers(clip, false, false, 1000),
              (QStringList{QStringLiteral("JSON"), QStringLiteral("Editor"), QStringLiteral("now")}));
    // With the image layout on, the format is dropped, and the identifier stands between the
    // application and the date.
    EXPECT_EQ(
        ClipRowPresentation::metadataMembers(clip, true, true, 1000),
        (QStringList{QStringLiteral("Editor"), QStringLiteral("org.example.editor"), QStringLiteral("now")}));
    EXPECT_EQ(ClipRowPresentation::kindBadge(ClipKind::richText), QStringLiteral("RICH TEXT"));
}

// The index has to agree with the list metadataMembers() builds for the same arguments, so a
// change to the order or the conditions of one function has to be made in the other as well.
TEST(ClipRowPresentationTest, TheBundleIdentifierMemberIsFoundWhereverItStands)
{
    ClipItem clip = textClip(QStringLiteral("x"), 1000);
    clip.sourceAppName = QStringLiteral("Editor");
    clip.sourceBundleIdentifier = QStringLiteral("org.example.editor");
    clip.textFormat = TextContentFormat::json;
    ClipItem anonymous = clip;
    anonymous.sourceAppName.reset();
    ClipItem unknown = clip;
    unknown.sourceBundleIdentifier.reset();
    struct Case
    {
        // A reference, not a copy: the three clips are locals declared before the table and
        // outlive it.
        const ClipItem& clip;
        bool show;
        bool imageLayout;
        std::optional<qsizetype> expected;
    };
    // In the first case "JSON" is member 0, "Editor" 1 and the identifier 2. Each part missing
    // before it moves the index down by one.
    const Case cases[] = {
        {clip, true, false, 2},         // after the format and the application
        {clip, true, true, 1},          // the image layout shows no format
        {anonymous, true, false, 1},    // no application name
        {clip, false, false, std::nullopt},
        {unknown, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto index = ClipRowPresentation::bundleIdentifierMember(c.clip, c.show, c.imageLayout);
        EXPECT_EQ(index, c.expected);
        if (index) {
            const QStringList members = ClipRowPresentation::metadataMembers(c.clip, c.show, c.imageLayout, 1000);
            // value() returns an empty string for an index past the end, so a wrong index fails
            // the comparison without reading outside the list.
            EXPECT_EQ(members.value(*index), QStringLiteral("org.example.editor"));
        }
    }
}

TEST(ClipRowPresentationTest, RelativeDatesUseShortUnits)
{
    // Less than a second counts as now.
    EXPECT_EQ(ClipRowPresentation::relativeDate(100, 100.5), QStringLiteral("now"));
    EXPECT_EQ(ClipRowPresentation::relativeDate(0, 7200), QStringLiteral("2 hr. ago"));
    // A full 86400 seconds moves on to the next unit: "1 day", not "24 hr.". The day is also
    // spelled differently in the plural, as the next line shows.
    EXPECT_EQ(ClipRowPresentation::relativeDate(0, 86400), QStringLiteral("1 day ago"));
    EXPECT_EQ(ClipRowPresentation::relativeDate(0, 3 * 86400), QStringLiteral("3 days ago"));
    // A date after the current time, as when a clock was set back, is worded as lying ahead.
    EXPECT_EQ(ClipRowPresentation::relativeDate(120, 0), QStringLiteral("in 2 min."));
}

TEST(ClipRowPresentationTest, ButtonsShowOnHoverSelectionOrForFavourites)
{
    ClipItem clip = textClip(QStringLiteral("x"));
    EXPECT_FALSE(ClipRowPresentation::showsActionButtons(clip, false, false));
    // Either flag alone is enough. A favourite, checked further down, shows its buttons with both
    // flags off.
    EXPECT_TRUE(ClipRowPresentation::showsActionButtons(clip, true, false));
    EXPECT_TRUE(ClipRowPresentation::showsActionButtons(clip, false, true));
    // The help text names what a click will do, so it changes once the clip is a favourite.
    EXPECT_EQ(ClipRowPresentation::favoriteButton(clip).helpText, QStringLiteral("Favorite"));
    clip.isFavorite = true;
    EXPECT_TRUE(ClipRowPresentation::showsActionButtons(clip, false, false));
    const FavoriteButtonLook look = ClipRowPresentation::favoriteButton(clip);
    EXPECT_EQ(look.symbol, QStringLiteral("star.fill"));
    EXPECT_TRUE(look.yellow);
    EXPECT_EQ(look.helpText, QStringLiteral("Remove favorite"));
}

TEST(ClipRowPresentationTest, RecognizedTextPaneStates)
{
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("img"));
    // The states are walked through on one clip. With no recognition recorded yet it counts as
    // still running; a recorded failure, a finished run without text and a run with text follow.
    EXPECT_EQ(ClipRowPresentation::recognizedTextBody(image).state, RecognizedTextBody::State::recognizing);
    image.textRecognitionVersion = 1;
    image.textRecognitionFailed = true;
    EXPECT_EQ(ClipRowPresentation::recognizedTextBody(image).state, RecognizedTextBody::State::failed);
    image.textRecognitionFailed.reset();
    image.textRecognitionVersion = 2;
    EXPECT_EQ(ClipRowPresentation::recognizedTextBody(image).state, RecognizedTextBody::State::noText);
    image.recognizedText = QStringLiteral("Total 42\nThanks");
    const RecognizedTextBody body = ClipRowPresentation::recognizedTextBody(image);
    EXPECT_EQ(body.state, RecognizedTextBody::State::text);
    // The pane gets the whole text, line breaks included, unlike the accessibility label, which
    // speaks one line.
    EXPECT_EQ(body.text, QStringLiteral("Total 42\nThanks"));
}

TEST(ClipRowPresentationTest, AccessibilityLabelsNameTheClip)
{
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("img"));
    image.sourceAppName.reset();
    image.sourceBundleIdentifier = QStringLiteral("org.example.shot");
    image.imagePixelWidth = 64;
    image.imagePixelHeight = 48;
    image.recognizedText = QStringLiteral("Invoice 7\nTotal");
    // The search matches without regard to case and adds only the line it was found in, so "Total"
    // is not spoken. The clip has no application name, and its identifier is left out while the
    // flag is off.
    EXPECT_EQ(ClipRowPresentation::accessibilityLabel(image, false, QStringLiteral("invoice")),
              QStringLiteral("Image, 64×48 px, Text in image: Invoice 7"));
    // With the flag on the identifier is spoken, and with an empty search the recognized text is
    // not.
    EXPECT_EQ(ClipRowPresentation::accessibilityLabel(image, true, QString()),
              QStringLiteral("Image, org.example.shot, 64×48 px"));
    EXPECT_EQ(ClipRowPresentation::accessibilityLabel(textClip(QStringLiteral("hello")), false, QString()),
              QStringLiteral("Text hello, from Editor"));
    // A favourite says so last, as its filled star shows it.
    ClipItem favourite = textClip(QStringLiteral("hello"));
    favourite.isFavorite = true;
    EXPECT_EQ(ClipRowPresentation::accessibilityLabel(favourite, false, QString()),
              QStringLiteral("Text hello, from Editor, Favorite"));
    image.isFavorite = true;
    EXPECT_EQ(ClipRowPresentation::accessibilityLabel(image, false, QStringLiteral("invoice")),
              QStringLiteral("Image, 64×48 px, Text in image: Invoice 7, Favorite"));
}

// A title holds the first 80 characters of the clip's words: one cut from a longer text ends in
// "…" where it is shown and spoken, so that it does not read as the whole text.
TEST(ClipRowPresentationTest, ATitleCutFromALongerTextEndsInAnEllipsis)
{
    const QString eighty = QStringLiteral("0123456789").repeated(8);
    struct Case
    {
        const char* name;
        QString text;
        bool cut;
    };
    // Runs of white space count as one space, and those at either end do not count at all: in the
    // fourth case 40 + 1 + 39 characters make exactly 80, so nothing is cut even though the raw
    // text is longer.
    const Case cases[] = {
        {"a sentence of 92 characters",
         QStringLiteral(
             "Meeting notes: ship the release candidate on Thursday, then freeze the docs at example.org."),
         true},
        {"exactly 80 characters", eighty, false},
        {"81 characters", eighty + u'x', true},
        {"80 characters of words among runs of white space",
         QStringLiteral("  ") + eighty.left(40) + QStringLiteral("\n\n\t ") + eighty.left(39) +
             QStringLiteral("   \n"),
         false},
        {"a second word after 80 characters", eighty + QStringLiteral(" more"), true},
        {"a short text", QStringLiteral("hello"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipItem clip = textClip(c.text);
        // The label is given only the clip, so it has to tell a cut from the title and the
        // preview. Both are therefore made by the classifier from the same text.
        clip.title = ContentClassifier::title(c.text, ClipKind::text);
        clip.preview = ContentClassifier::preview(c.text, ContentClassifier::capturePreviewLimit);
        // The mark belongs to the label: the stored title stays as the classifier returned it.
        const QString expected = c.cut ? clip.title + QChar(0x2026) : clip.title;
        EXPECT_EQ(ClipRowPresentation::accessibilityLabel(clip, false, QString()),
                  QStringLiteral("Text ") + expected + QStringLiteral(", from Editor"));
    }
    // A file's title is its name, not cut from its (long) list of names: it stands as it is.
    ClipItem file = clipOfKind(ClipKind::file, QStringLiteral("notes.txt"));
    // The preview begins with the title and goes on, just as it does for a text that was cut, so
    // the kind has to make the difference.
    file.preview = QStringLiteral("notes.txt \u2022 ") + eighty + QStringLiteral(".txt");
    EXPECT_EQ(ClipRowPresentation::accessibilityLabel(file, false, QString()),
              QStringLiteral("File notes.txt, from Editor, Size unavailable"));
}

TEST(ThumbnailCacheTest, DecodesOncePerContentAndFallsBackToRepresentations)
{
    ThumbnailCache cache;
    ClipItem image = clipOfKind(ClipKind::image, QStringLiteral("img"));
    image.representations = {{0, QStringLiteral("public.png"), testing::png(8, 4)}};
    // The thumbnail cannot be decoded, so the picture has to come from the PNG representation.
    image.thumbnailData = QByteArray("not an image");
    // Whether there is a picture is told from the headers, without decoding.
    EXPECT_TRUE(cache.hasPicture(image));
    EXPECT_EQ(cache.decodeCount(), 0);
    EXPECT_EQ(cache.picture(image).size(), QSize(8, 4));
    EXPECT_EQ(cache.picture(image).size(), QSize(8, 4));
    // The second call is answered from the cache, and the useless thumbnail has not raised the
    // count.
    EXPECT_EQ(cache.decodeCount(), 1);

    ClipItem jpegOnly = clipOfKind(ClipKind::image, QStringLiteral("jpeg"));
    // PNG bytes under a JPEG type: the content does not match its label, so there is no picture.
    jpegOnly.representations = {{0, QStringLiteral("public.jpeg"), testing::png(8, 4)}};
    EXPECT_FALSE(cache.hasPicture(jpegOnly));
    EXPECT_TRUE(cache.picture(jpegOnly).isNull());
    EXPECT_TRUE(cache.picture(jpegOnly).isNull());
    // One more than before, after two calls: the failure is remembered too, and the same bytes are
    // not tried again.
    EXPECT_EQ(cache.decodeCount(), 2);

    ClipItem thumbnailOnly = clipOfKind(ClipKind::image, QStringLiteral("thumb"));
    thumbnailOnly.representations = {};
    thumbnailOnly.thumbnailData = testing::png(3000, 10);
    // The longer side is what is limited, so the picture comes out maximumSide wide.
    EXPECT_EQ(cache.picture(thumbnailOnly).width(), ThumbnailCache::maximumSide);
}

TEST(ThumbnailCacheTest, PicturesAreDecodedOnlyAsTheirTypeAndThumbnailsOnlyAsJpegOrPng)
{
    const auto encoded = [](const char* format) {
        QImage image(6, 4, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    // The thumbnail cases carry a representation that is no picture, and the others have no
    // thumbnail, so each case has just one possible source.
    const struct
    {
        const char* name;
        std::optional<QByteArray> thumbnail;
        QString type;
        QByteArray representation;
        bool picture;
    } cases[] = {
        {"a JPEG thumbnail", encoded("jpeg"), QStringLiteral("public.png"), QByteArray("none"), true},
        {"a BMP thumbnail", encoded("bmp"), QStringLiteral("public.png"), QByteArray("none"), false},
        {"a GIF thumbnail", encoded("gif"), QStringLiteral("public.png"), QByteArray("none"), false},
        {"a TIFF as TIFF", std::nullopt, QStringLiteral("public.tiff"), encoded("tiff"), true},
        {"a BMP as PNG", std::nullopt, QStringLiteral("public.png"), encoded("bmp"), false},
        {"a TIFF as PNG", std::nullopt, QStringLiteral("public.png"), encoded("tiff"), false},
        {"a PNG as TIFF", std::nullopt, QStringLiteral("public.tiff"), encoded("png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each case, so no remembered picture or failure can answer for another
        // one.
        ThumbnailCache cache;
        ClipItem image = clipOfKind(ClipKind::image, QString::fromLatin1(c.name));
        image.representations = {{0, c.type, c.representation}};
        image.thumbnailData = c.thumbnail;
        EXPECT_EQ(cache.hasPicture(image), c.picture);
        // hasPicture() and picture() must agree, although the first does not decode.
        EXPECT_EQ(!cache.picture(image).isNull(), c.picture);
    }
}

} // namespace
} // namespace tambrel
