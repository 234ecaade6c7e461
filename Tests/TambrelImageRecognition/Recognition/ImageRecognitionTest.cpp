/*
 * Tests image recognition in two stages. The first tests feed hand-made boxes, texts and payloads
 * to isMaskedByCode and combine, which drop text lying on a code and merge the rest into one
 * result; no image is involved there. The later ones draw small pictures, encode them and pass the
 * bytes to analyze, which covers format and size checks, text recognition and code reading
 * together. Boxes are in fractions of the image with y growing upwards, while the drawing canvas
 * counts pixel rows downwards.
 */
#include "Recognition/ImageRecognition.h"

#include "TestSupport/RecognitionFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>
#include <limits>

namespace tambrel {
namespace {

using ImageRecognition::CodeObservation;
using ImageRecognition::NormalizedRect;
using ImageRecognition::Observations;
using ImageRecognition::TextObservation;
using testing::FixtureCanvas;

// A zero-sized box whose midpoint is exactly (x, y).
NormalizedRect pointAt(double x, double y)
{
    return {x, y, 0, 0};
}

// Gives the closest smaller double, so a case can sit just beside an edge with no tolerance.
double below(double value)
{
    return std::nextafter(value, -std::numeric_limits<double>::infinity());
}

TEST(ImageRecognitionTest, TextMidpointsOnTheLowerAndLeftEdgesOfTheGrownCodeBoxAreMasked)
{
    const NormalizedRect code{0.40, 0.30, 0.20, 0.25};
    const double margin = ImageRecognition::codeMaskMargin;
    const double left = code.x - margin;
    // Summed as origin plus grown width. Adding the same terms in another order may round to a
    // neighbouring double, and the edge cases below turn on a single double.
    const double right = code.x - margin + (code.width + 2 * margin);
    const double bottom = code.y - margin;
    const double top = code.y - margin + (code.height + 2 * margin);
    const double midX = code.x + code.width / 2;
    const double midY = code.y + code.height / 2;
    struct Case
    {
        const char* name;
        double x, y;
        bool masked;
    };
    // The grown box is half open: its left and lower edges belong to it, its right and upper edges
    // do not. So the lower left corner is masked and the upper right corner is not.
    const Case cases[] = {
        {"centre", midX, midY, true},
        {"left edge", left, midY, true},
        {"just left of the left edge", below(left), midY, false},
        {"lower edge", midX, bottom, true},
        {"just below the lower edge", midX, below(bottom), false},
        {"right edge", right, midY, false},
        {"just inside the right edge", below(right), midY, true},
        {"upper edge", midX, top, false},
        {"just inside the upper edge", midX, below(top), true},
        {"lower left corner", left, bottom, true},
        {"upper right corner", right, top, false},
        {"inside the margin only", code.x - margin / 2, code.y - margin / 2, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageRecognition::isMaskedByCode(c.x, c.y, {code}), c.masked) << c.name;
        Observations observations;
        // The box has no size, so its midpoint is the case's own point with no rounding.
        observations.textLines.push_back({pointAt(c.x, c.y), QStringLiteral("caption")});
        observations.codes.push_back({code, QStringLiteral("payload")});
        const ImageRecognitionResult result = ImageRecognition::combine(observations);
        // This is the only line, so the result has a text exactly when the line was not masked.
        EXPECT_EQ(result.text.has_value(), !c.masked) << c.name;
    }
    EXPECT_FALSE(ImageRecognition::isMaskedByCode(midX, midY, {}));
}

TEST(ImageRecognitionTest, CombineKeepsUnmaskedLinesAndTextPayloadsInOrder)
{
    const NormalizedRect code{0.5, 0.5, 0.2, 0.2};
    const NormalizedRect otherCode{0.1, 0.1, 0.1, 0.1};
    Observations observations;
    observations.textFailed = false;
    observations.codesFailed = true;
    // A wide caption overlapping the code whose midpoint lies just outside the grown box stays.
    const double outside = code.y - ImageRecognition::codeMaskMargin;
    // The line on the binary code has its midpoint at 0.13, 0.13, inside otherCode, so a code
    // masks text even when it has no payload. The entry without a string is skipped, and the first
    // line loses its outer blanks before the lines are joined.
    observations.textLines = {
        TextObservation{{0.05, 0.9, 0.5, 0.05}, QStringLiteral("  First line \n")},
        TextObservation{{0.30, below(outside) - 0.02, 0.60, 0.04}, QStringLiteral("Wide caption")},
        TextObservation{{0.55, 0.55, 0.1, 0.05}, QStringLiteral("On the code")},
        TextObservation{{0.12, 0.12, 0.02, 0.02}, QStringLiteral("On the binary code")},
        TextObservation{{0.05, 0.8, 0.5, 0.05}, std::nullopt},
        TextObservation{{0.05, 0.7, 0.5, 0.05}, QStringLiteral("Last line")},
    };
    // Payloads are trimmed before they are compared: the padded b comes first, a second, and the
    // last b is a repeat that adds nothing. The result is b, a, in order of first appearance and
    // not sorted.
    observations.codes = {
        CodeObservation{code, QStringLiteral(" https://example.org/b ")},
        CodeObservation{otherCode, std::nullopt},
        CodeObservation{{0.8, 0.8, 0.1, 0.1}, QStringLiteral("https://example.org/a")},
        CodeObservation{{0.8, 0.1, 0.1, 0.1}, QStringLiteral("https://example.org/b")},
    };
    const ImageRecognitionResult result = ImageRecognition::combine(observations);
    // The codes failure flag is passed on even though some codes were found.
    EXPECT_EQ(result, ImageRecognitionResult(QStringLiteral("First line\nWide caption\nLast line"),
                                             {QStringLiteral("https://example.org/b"),
                                              QStringLiteral("https://example.org/a")},
                                             false, true));
}

TEST(ImageRecognitionTest, CombineWithNothingRecognizedHasNoText)
{
    Observations observations;
    observations.textFailed = true;
    observations.codesFailed = true;
    EXPECT_EQ(ImageRecognition::combine(observations), ImageRecognitionResult::failed);
    observations.textFailed = false;
    // A line of blanks only is empty once trimmed, and the result then has no text at all rather
    // than an empty one. codesFailed is still true from above.
    observations.textLines = {TextObservation{{0.1, 0.1, 0.5, 0.1}, QStringLiteral(" \t ")}};
    EXPECT_EQ(ImageRecognition::combine(observations), ImageRecognitionResult(std::nullopt, {}, false, true));
}

TEST(ImageRecognitionTest, InputThatIsNoAcceptableImageGivesTheFailedResult)
{
    FixtureCanvas small(64, 48);
    small.drawText("x", 4, 4);
    const QByteArray png = small.png();
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    // The cut at 60 bytes lies beyond the PNG signature and header chunk, which take 33, so the
    // start of the file looks valid. The declared sizes multiply to 10,000,000,000, 50,000,001 and
    // 4,225,000,000 pixels; the middle one is a single pixel above the limit.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"plain text", QByteArray(100, 'a')},
        {"truncated PNG", png.left(60)},
        {"BMP (not a clipboard image format)", small.bmp()},
        {"PNG declaring 100000 x 100000 pixels", testing::pngDeclaring(100'000, 100'000)},
        {"PNG declaring one pixel over the limit", testing::pngDeclaring(50'000'001, 1)},
        {"JPEG declaring 65000 x 65000 pixels", testing::jpegDeclaring(small.jpeg(), 65'000, 65'000)},
        {"one byte over the input limit", QByteArray(ImageRecognition::maximumInputBytes + 1, '\0')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageRecognition::analyze(c.bytes), ImageRecognitionResult::failed) << c.name;
    }
}

// The engines run for real from here on; each image is small and recognized once.

// Collects what is written to standard error while it lives.
class StandardErrorCapture
{
public:
    // Works on the file descriptor, so output written by C and C++ libraries is caught alike. The
    // duplicate in m_saved keeps the real standard error reachable.
    StandardErrorCapture() : m_file(std::tmpfile()), m_saved(::dup(STDERR_FILENO))
    {
        // Pushes out anything buffered earlier, which would otherwise end up in the capture.
        std::fflush(stderr);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StandardErrorCapture()
    {
        // Standard error has to point back to its old target before the file is closed; after
        // text() was called this does nothing.
        restore();
        std::fclose(m_file);
    }
    // Ends the capture first, so whatever is written after this call is not collected.
    std::string text()
    {
        restore();
        std::string all;
        // The redirected descriptor shares its position with m_file, so after the writes that
        // position stands at the end.
        std::rewind(m_file);
        // An int is needed to tell EOF from a byte of value FF.
        for (int c; (c = std::fgetc(m_file)) != EOF;) {
            all.push_back(static_cast<char>(c));
        }
        return all;
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            // The flush must come while the descriptor still leads to the file, or the last
            // captured output would go to the real standard error.
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            // Marks the redirection as undone, so a second call neither restores nor closes again.
            m_saved = -1;
        }
    }
    std::FILE* m_file;
    int m_saved;
};

TEST(ImageRecognitionTest, RecognizesTextLinesInPngTiffJpegAndTransparentImages)
{
    FixtureCanvas canvas(640, 200);
    canvas.drawText("Invoice total 4217 euros", 20, 30);
    canvas.drawText("Shipping address Main Street", 20, 110);
    const QString expected = QStringLiteral("Invoice total 4217 euros\nShipping address Main Street");
    struct Case
    {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"PNG", canvas.png()},
        {"TIFF", canvas.tiff()},
        {"JPEG", canvas.jpeg()},
        {"transparent PNG", canvas.transparentPng()},
    };
    for (const Case& c : cases) {
        // A new capture for each format, begun before the engines run, so a stray message is
        // reported under the format that caused it.
        StandardErrorCapture errors;
        EXPECT_EQ(ImageRecognition::analyze(c.bytes), ImageRecognitionResult(expected, {}, false, false)) << c.name;
        // Tesseract's warnings ("Estimating resolution as …") are kept off standard error.
        EXPECT_EQ(errors.text(), "") << c.name;
    }
}

TEST(ImageRecognitionTest, TextOnAQrCodeIsLeftOutAndItsPayloadKept)
{
    // The caption starts one pixel under the code: its midpoint lies within the grown box (the
    // margin is 15 pixels here), while the line further down lies well outside it.
    FixtureCanvas canvas(1000, 1000);
    canvas.drawText("Invoice total 4217 euros", 20, 40);
    const auto code = canvas.drawTextCode("https://example.org/a", 550, 200, 250);
    const auto caption = canvas.drawText("Scan me", code.left, code.bottom() + 1, 6);
    // Checks the drawing itself: if the caption came out too tall, its midpoint would leave the
    // grown box and the test would no longer be about masking.
    ASSERT_LT(caption.top + caption.height / 2.0, code.bottom() + ImageRecognition::codeMaskMargin * canvas.height());
    // At 80 pixels below the code this is far beyond the margin of 15, so the line must be kept.
    canvas.drawText("Pay within 30 days", code.left, code.bottom() + 80);
    EXPECT_EQ(ImageRecognition::analyze(canvas.png()),
              ImageRecognitionResult(QStringLiteral("Invoice total 4217 euros\nPay within 30 days"),
                                     {QStringLiteral("https://example.org/a")}, false, false));
}

TEST(ImageRecognitionTest, TwoCodesWithOnePayloadGiveOneEntryAndABinaryCodeGivesNone)
{
    FixtureCanvas same(900, 400);
    same.drawText("Two codes", 20, 20);
    // Both codes carry the same payload at different places, so the single entry expected below
    // comes from merging equal payloads.
    same.drawTextCode("WIFI:S:Guest;T:WPA;P:letmein;;", 50, 100, 200);
    same.drawTextCode("WIFI:S:Guest;T:WPA;P:letmein;;", 500, 100, 200);
    EXPECT_EQ(ImageRecognition::analyze(same.tiff()),
              ImageRecognitionResult(QStringLiteral("Two codes"), {QStringLiteral("WIFI:S:Guest;T:WPA;P:letmein;;")},
                                     false, false));

    FixtureCanvas binary(700, 400);
    binary.drawText("Binary code", 20, 20);
    // The length of 12 is given because the data starts with a zero byte, at which a plain C
    // string would end. FF, FE, C0 and C1 never occur in valid UTF-8, so the payload cannot be
    // read as such text.
    binary.drawBinaryCode(std::string("\x00\x01\x02\xFF\xFE\x80\x90\x1B\x7F\x00\xC0\xC1", 12), 350, 100, 250);
    // A code without a text payload is no failure: the list is empty and codesFailed stays false.
    EXPECT_EQ(ImageRecognition::analyze(binary.png()),
              ImageRecognitionResult(QStringLiteral("Binary code"), {}, false, false));
}

} // namespace
} // namespace tambrel
