/*
 * Covers how clipboard text, an image or a file becomes a list of one-time code setups or an
 * error. The rules tests call the importer's static functions directly with text, bytes, paths and
 * made-up recognition results. The other tests go through the whole path: clipboard text first,
 * then the image, a check of its size, a pass for QR codes and, if that finds no setup, a pass for
 * printed text. ImporterHarness puts in a scripted recognizer that counts its calls, and runs the
 * Qt event loop until the completion arrives. The last test uses the worker program instead.
 */
#include "PasswordViews/OTPImageImporter.h"

#include "Clipboard/MemoryPasteboard.h"
#include "Clipboard/PasteboardTypeMap.h"
#include "Recognition/ImageRecognition.h"
#include "TestSupport/PasswordViewsTesting.h"
#include "TestSupport/RecognitionFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// A labelled key as plain text. It yields one candidate whose issuer is empty, which is why the
// tests that read it expect a list holding one empty string.
const QString setupKeyText = QStringLiteral("Secret key: GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

// Passes false for both trailing flags; a test that needs a failed QR pass sets codesFailed on the
// result afterwards.
ImageRecognitionResult recognized(std::optional<QString> text, std::vector<QString> payloads)
{
    return ImageRecognitionResult(std::move(text), std::move(payloads), false, false);
}

// A failed result gives an empty list, so comparing with a list that has entries also proves
// success. A candidate without an issuer still adds an empty string, which keeps {""} apart from
// {}.
std::vector<QString> issuers(const OTPImportResult& result)
{
    std::vector<QString> out;
    if (result.ok()) {
        for (const auto& candidate : result.value()) {
            out.push_back(candidate.configuration.issuer);
        }
    }
    return out;
}

// The file test writes one call's bytes and compares them with another call's, so the encoding has
// to give the same bytes each time.
QByteArray smallPng()
{
    FixtureCanvas canvas(40, 30);
    return canvas.png();
}

// Runs the importer's operation and waits (with a limit) for its completion, which must not run
// inside the call.
class ImporterHarness
{
public:
    // An answer of nullopt makes the recognizer fail as a whole, which the importer reports as
    // recognitionFailed.
    explicit ImporterHarness(std::optional<ImageRecognitionResult> answer)
        : recognizer(std::make_shared<ScriptedRecognizer>(std::move(answer))),
          importer(pasteboard, recognizer)
    {
    }

    OTPImportResult run(const OTPImportOperation& operation)
    {
        std::optional<OTPImportResult> result;
        operation([&result](OTPImportResult r) { result = std::move(r); });
        // Checked before the event loop runs: a result already present here could only have been
        // delivered inside the call.
        EXPECT_FALSE(result.has_value()) << "the completion runs later, never inside the call";
        const QDeadlineTimer deadline(60'000);
        while (!result && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // processEvents returns at once when nothing is queued, so without the pause this loop
            // would keep a core busy while it waits.
            QThread::msleep(1);
        }
        EXPECT_TRUE(result.has_value());
        // After a timeout the caller still gets a result to look at. It is an error, so its own
        // checks fail as well and no empty optional is read.
        return result ? std::move(*result) : OTPImportResult(OTPImportError::cancelled);
    }

    // The importer is built from the other two members, and members are initialised in the order
    // of declaration, so it has to stay last.
    MemoryPasteboard pasteboard;
    std::shared_ptr<ScriptedRecognizer> recognizer;
    OTPImageImporter importer;
};

} // namespace

// An empty optional means the text holds no setup, and the caller may go on to an image. A result
// that holds an error means the text was meant as a setup but was refused.
TEST(OTPImageImporterRulesTest, ClipboardTextTable)
{
    const struct
    {
        const char* name;
        QString text;
        std::optional<OTPImportError> error; // when a result is expected
        bool hasResult;
        size_t count;
    } cases[] = {
        {"a link in capitals after spaces",
         QStringLiteral("  \n") + totpLink(QStringLiteral("Bank"), "bob").replace("otpauth", "OTPAUTH"),
         std::nullopt, true, 0},
        {"a rejected link", QStringLiteral("otpauth://totp/x?secret=!!"), OTPImportError::setupRejected, true,
         0},
        {"a migration link", migrationLink({{"A", "a"}, {"B", "b"}, {"C", "c"}}), std::nullopt, true, 3},
        {"setup text", setupKeyText, std::nullopt, true, 1},
        {"no setup", QStringLiteral("just words"), std::nullopt, false, 0},
        {"empty", QStringLiteral(" \n "), std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = OTPImageImporter::candidatesFromText(c.text);
        ASSERT_EQ(result.has_value(), c.hasResult);
        if (!result) {
            continue;
        }
        if (c.error) {
            ASSERT_FALSE(result->ok());
            EXPECT_EQ(result->error(), *c.error);
        } else if (c.count > 0) {
            // A count of 0 without an error asks only that a result exists, as in the row with the
            // capital letters.
            ASSERT_TRUE(result->ok());
            EXPECT_EQ(result->value().size(), c.count);
        }
    }
}

// Order matters when an image holds both a QR code and readable text: a setup found in a QR code
// ends the search, and the text counts only if no QR code holds one.
TEST(OTPImageImporterRulesTest, QRCodesComeFirstThenTheRecognizedText)
{
    const QString link = totpLink(QStringLiteral("FromQR"), QStringLiteral("q"));
    // A setup QR and a printed key: only the QR's candidates.
    EXPECT_EQ(issuers(OTPImageImporter::candidatesFromRecognition(recognized(setupKeyText, {link}))),
              std::vector<QString>{QStringLiteral("FromQR")});
    // A QR that is no setup link falls through to the text.
    const auto fromText = OTPImageImporter::candidatesFromRecognition(
        recognized(setupKeyText, {QStringLiteral("https://example.org")}));
    ASSERT_TRUE(fromText.ok());
    EXPECT_EQ(fromText.value().size(), 1u);
    // An export QR yields every account with its page data.
    const auto exported = OTPImageImporter::candidatesFromRecognition(
        recognized(std::nullopt, {migrationLink({{"A", "a"}, {"B", "b"}, {"C", "c"}})}));
    ASSERT_TRUE(exported.ok());
    ASSERT_EQ(exported.value().size(), 3u);
    // The third account is checked so that the batch data is known to reach the later entries of
    // an export, not just the first.
    EXPECT_TRUE(exported.value()[2].batchID.has_value());

    const auto neither = OTPImageImporter::candidatesFromRecognition(recognized(QStringLiteral("hello"), {}));
    ASSERT_FALSE(neither.ok());
    EXPECT_EQ(neither.error(), OTPImportError::nothingFound);
    // A recognizer that failed must not look like an image without a setup, so the two get
    // different errors.
    const auto failed = OTPImageImporter::candidatesFromRecognition(ImageRecognitionResult::failed);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), OTPImportError::recognitionFailed);
}

// The limit is inclusive: 10'000 x 5'000 is exactly 50'000'000 pixels and passes, while one more
// row makes 50'010'000 and fails. The JPEG row multiplies to 4'225'000'000, which does not fit a
// signed 32-bit integer, so the product needs a wider type. The last row has small dimensions and
// only its byte count is over the limit.
TEST(OTPImageImporterRulesTest, ImagesAreCheckedFromTheirHeaderBeforeAnythingDecodesThem)
{
    FixtureCanvas canvas(60, 40);
    const struct
    {
        const char* name;
        QByteArray bytes;
        std::optional<OTPImportError> error;
    } cases[] = {
        {"png", canvas.png(), std::nullopt},
        {"tiff", canvas.tiff(), std::nullopt},
        {"jpeg", canvas.jpeg(), std::nullopt},
        {"exactly 50 megapixels", pngDeclaring(10'000, 5'000), std::nullopt},
        {"png over 50 megapixels", pngDeclaring(10'000, 5'001), OTPImportError::imageTooLarge},
        {"jpeg over 50 megapixels", jpegDeclaring(canvas.jpeg(), 65'000, 65'000),
         OTPImportError::imageTooLarge},
        {"bmp", canvas.bmp(), OTPImportError::unsupportedImage},
        {"text", QByteArray("not an image"), OTPImportError::unsupportedImage},
        {"empty", QByteArray(), OTPImportError::unsupportedImage},
        {"over 64 MiB", smallPng() + QByteArray(ImageRecognition::maximumInputBytes, '\0'),
         OTPImportError::imageTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OTPImageImporter::checkImage(c.bytes), c.error);
    }
}

TEST(OTPImageImporterRulesTest, FilesAreReadUpToTheLimitOnly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString good = folder.filePath(QStringLiteral("code.png"));
    const QString huge = folder.filePath(QStringLiteral("huge.png"));
    {
        // Both files are closed at the end of this block. QFile buffers its writes, so reading
        // before that could find the small image incomplete.
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(smallPng());
        QFile big(huge);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(ImageRecognition::maximumInputBytes + 1)); // sparse: nothing to read
    }
    const auto read = OTPImageImporter::readImageFile(good);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), smallPng());
    const struct
    {
        QString path;
        OTPImportError error;
    } failures[] = {
        {huge, OTPImportError::imageTooLarge},
        {folder.filePath(QStringLiteral("missing.png")), OTPImportError::unreadableFile},
        {folder.path(), OTPImportError::unreadableFile},
    };
    // One byte over the limit is an error of size, while a path that does not exist and a folder
    // both count as unreadable.
    for (const auto& f : failures) {
        const auto result = OTPImageImporter::readImageFile(f.path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), f.error);
    }
}

TEST(OTPImageImporterTest, AnOtpauthTextIsReportedEvenWithAnImageOnTheClipboard)
{
    // The recognizer would find a valid setup in the image, so setupRejected together with zero
    // calls shows that the text alone decided.
    ImporterHarness harness(
        recognized(std::nullopt, {totpLink(QStringLiteral("Image"), QStringLiteral("i"))}));
    harness.pasteboard.copyFromOutside(
        {PasteboardItem{{{PasteboardTypes::plainText, QByteArray("  OTPAUTH://broken")},
                         {PasteboardTypes::png, smallPng()}}}});
    const auto result = harness.run(harness.importer.clipboardOperation());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), OTPImportError::setupRejected);
    EXPECT_EQ(harness.recognizer->calls(), 0);
}

TEST(OTPImageImporterTest, TextWithoutASetupLeadsToTheImage)
{
    ImporterHarness harness(
        recognized(std::nullopt, {totpLink(QStringLiteral("Image"), QStringLiteral("i"))}));
    harness.pasteboard.copyFromOutside({PasteboardItem{
        {{PasteboardTypes::plainText, QByteArray("see the picture")}, {PasteboardTypes::png, smallPng()}}}});
    const auto result = harness.run(harness.importer.clipboardOperation());
    EXPECT_EQ(issuers(result), std::vector<QString>{QStringLiteral("Image")});
    // One call is enough: the QR pass already finds a setup, so no text pass follows.
    EXPECT_EQ(harness.recognizer->calls(), 1);
}

TEST(OTPImageImporterTest, AnEmptyClipboardFindsNothing)
{
    // Had the recognizer been asked, this answer would give recognitionFailed, so nothingFound
    // also shows that it was left alone.
    ImporterHarness harness(std::nullopt);
    ASSERT_TRUE(harness.pasteboard.clear());
    const auto result = harness.run(harness.importer.clipboardOperation());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), OTPImportError::nothingFound);
}

TEST(OTPImageImporterTest, AnOversizedImageNeverReachesTheRecognizer)
{
    ImporterHarness harness(
        recognized(std::nullopt, {totpLink(QStringLiteral("Image"), QStringLiteral("i"))}));
    // 400 million declared pixels, eight times the limit. The scripted answer holds a valid setup,
    // so a skipped check would show up as a success.
    harness.pasteboard.copyFromOutside(
        {PasteboardItem{{{PasteboardTypes::png, pngDeclaring(20'000, 20'000)}}}});
    const auto result = harness.run(harness.importer.clipboardOperation());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), OTPImportError::imageTooLarge);
    EXPECT_EQ(harness.recognizer->calls(), 0);

    // A recognizer failure is a failure, not "nothing found".
    ImporterHarness failing(std::nullopt);
    // analyze takes its completion as the last argument; the lambda gives it the shape that run
    // expects.
    const auto failed = failing.run(
        [&](OTPImportCompletion completion) { failing.importer.analyze(smallPng(), std::move(completion)); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), OTPImportError::recognitionFailed);
}

// The text pass is a second call to the recognizer and is made only after a QR pass that worked
// but found no setup.
TEST(OTPImageImporterTest, TheTextPassRunsOnlyWhenNoQRCodeHoldsASetup)
{
    const QString link = totpLink(QStringLiteral("FromQR"), QStringLiteral("q"));
    ImageRecognitionResult codesFailed = recognized(setupKeyText, {});
    // The text still holds a usable key, yet the failure has to be reported: without the QR pass
    // nobody knows whether a code was there.
    codesFailed.codesFailed = true;
    struct Case
    {
        const char* name;
        std::optional<ImageRecognitionResult> answer;
        int textPasses;
        std::vector<QString> issuers; // empty: the error below
        OTPImportError error = OTPImportError::nothingFound;
    };
    const std::vector<Case> cases = {
        {"setup QR beside a printed key", recognized(setupKeyText, {link}), 0, {QStringLiteral("FromQR")}},
        {"printed key, no QR", recognized(setupKeyText, {}), 1, {QStringLiteral("")}},
        {"QR that is no setup", recognized(setupKeyText, {QStringLiteral("https://example.org")}), 1,
         {QStringLiteral("")}},
        {"neither", recognized(QStringLiteral("hello"), {}), 1, {}},
        {"QR pass failed", codesFailed, 0, {}, OTPImportError::recognitionFailed},
        {"recognizer failed", std::nullopt, 0, {}, OTPImportError::recognitionFailed},
    };
    for (const Case& c : cases) {
        // A new harness for each row starts both counters at zero.
        ImporterHarness harness(c.answer);
        const auto result = harness.run(
            [&](OTPImportCompletion completion) { harness.importer.analyze(smallPng(), std::move(completion)); });
        EXPECT_EQ(harness.recognizer->textPasses(), c.textPasses) << c.name;
        // The QR pass runs once in every row, hence the added 1.
        EXPECT_EQ(harness.recognizer->calls(), c.textPasses + 1) << c.name;
        if (c.issuers.empty()) {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
        } else {
            EXPECT_EQ(issuers(result), c.issuers) << c.name;
        }
    }
}

TEST(OTPImageImporterTest, AChosenQRImageIsRecognizedByTheWorkerProgram)
{
    FixtureCanvas canvas(260, 260);
    canvas.drawTextCode(totpLink(QStringLiteral("Worker"), QStringLiteral("w")).toStdString(), 30, 30, 200);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("qr.png"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(canvas.png());
    }
    MemoryPasteboard pasteboard;
    // Built by hand because ImporterHarness accepts only a scripted recognizer. This one starts
    // the program at the path set by the build.
    OTPImageImporter importer(pasteboard,
                              std::make_shared<OCRWorkerRecognizer>(QStringLiteral(TAMBREL_OCR_WORKER_PATH)));
    std::optional<OTPImportResult> result;
    importer.importFile(path, [&result](OTPImportResult r) { result = std::move(r); });
    // Twice the harness's limit, since a separate program has to start and read a real image.
    const QDeadlineTimer deadline(120'000);
    while (!result && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(issuers(*result), std::vector<QString>{QStringLiteral("Worker")});
}
