#include "Recognition/ImageRecognition.h"
#include "Recognition/ImageRecognitionResult.h"
#include "TestSupport/CoreDumpTesting.h"
#include "TestSupport/RecognitionFixtures.h"

#include <QProcess>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace tambrel {
namespace {

struct WorkerRun
{
    int exitCode = -1;
    bool crashed = false;
    QByteArray output;
    QByteArray errors;
};

// Runs the real worker program on `input`, standard error kept apart so a test can see it stays empty.
WorkerRun runWorker(const QByteArray& input, const QStringList& arguments = {})
{
    // The worker may stop reading early (over the limit); that must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    QProcess process;
    process.start(QStringLiteral(TAMBREL_OCR_WORKER_PATH), arguments);
    EXPECT_TRUE(process.waitForStarted(30'000));
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120'000));
    return {process.exitCode(), process.exitStatus() == QProcess::CrashExit, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// The first bytes of a real PNG: a decoder that gets this far complains on standard error.
QByteArray pngHead()
{
    testing::FixtureCanvas canvas(64, 48);
    canvas.drawText("x", 4, 4);
    return canvas.png().left(60);
}

TEST(OCRWorkerTest, AnswersInputThatIsNoImageWithTheFailedResultAndStatusZero)
{
    const QByteArray failed = ImageRecognitionResult::failed.encode();
    struct Case
    {
        const char* name;
        QByteArray input;
        QStringList arguments;
    };
    const Case cases[] = {
        {"empty input", QByteArray(), {}},
        {"a 100-byte text file", QByteArray(100, 'x'), {}},
        {"empty input with arguments, which are ignored", QByteArray(), {QStringLiteral("--help"), QStringLiteral("-")}},
        {"a truncated PNG", pngHead(), {}},
        {"exactly the input limit", QByteArray(ImageRecognition::maximumInputBytes, '\0'), {}},
    };
    for (const Case& c : cases) {
        const WorkerRun run = runWorker(c.input, c.arguments);
        EXPECT_FALSE(run.crashed) << c.name;
        EXPECT_EQ(run.exitCode, 0) << c.name;
        EXPECT_EQ(run.output, failed) << c.name;
        EXPECT_EQ(run.errors, QByteArray()) << c.name;
    }
}

TEST(OCRWorkerTest, TheCodesOnlyArgumentRunsTheQRPassAlone)
{
    testing::FixtureCanvas canvas(900, 400);
    canvas.drawText("Invoice total 4217 euros", 20, 20);
    canvas.drawTextCode("otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example", 500, 100, 250);
    const QByteArray image = canvas.png();
    const WorkerRun both = runWorker(image);
    const WorkerRun codes = runWorker(image, {QStringLiteral("--codes-only")});
    ASSERT_EQ(both.exitCode, 0);
    ASSERT_EQ(codes.exitCode, 0);
    const auto full = ImageRecognitionResult::decode(both.output);
    const auto codesOnly = ImageRecognitionResult::decode(codes.output);
    ASSERT_TRUE(full.ok() && codesOnly.ok());
    EXPECT_EQ(full.value().text, QStringLiteral("Invoice total 4217 euros"));
    EXPECT_FALSE(codesOnly.value().text.has_value());
    EXPECT_FALSE(codesOnly.value().textFailed);
    EXPECT_EQ(codesOnly.value().codePayloads, full.value().codePayloads);
    EXPECT_EQ(codesOnly.value().codePayloads.size(), 1u);
    EXPECT_EQ(codesOnly.value(), ImageRecognition::analyze(image, RecognitionPasses::codesOnly));
}

TEST(OCRWorkerTest, InputOverTheLimitEndsWithStatusTwoAndNoOutput)
{
    const WorkerRun run = runWorker(QByteArray(ImageRecognition::maximumInputBytes + 1, '\0'));
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, QByteArray());
    EXPECT_EQ(run.errors, QByteArray());
}

} // namespace
TEST(OCRWorkerTest, KeepsTheImagesOutOfCoreDumps)
{
    // Both programs run without capabilities, so that root is judged as any user.
    auto start = [](QProcess& process, const QString& program, const QStringList& arguments) {
        process.setChildProcessModifier([] {
            if (!testing::dropAllCapabilities()) {
                ::_exit(127);
            }
        });
        process.start(program, arguments);
        return process.waitForStarted(30'000);
    };
    // An ordinary program's memory is open to its user: the check sees the difference.
    QProcess ordinary;
    ASSERT_TRUE(start(ordinary, QStringLiteral("sleep"), {QStringLiteral("30")}));
    EXPECT_TRUE(testing::readableByTheSameUser(static_cast<pid_t>(ordinary.processId())));
    ordinary.kill();
    ordinary.waitForFinished();

    QProcess worker;
    ASSERT_TRUE(start(worker, QStringLiteral(TAMBREL_OCR_WORKER_PATH), {}));
    const auto pid = static_cast<pid_t>(worker.processId());
    // While it waits for the image: right after it started, it turned core dumps off.
    QElapsedTimer timer;
    timer.start();
    while ((testing::coreFileLimit(pid) != "0 0" || testing::readableByTheSameUser(pid)) &&
           timer.elapsed() < 30'000) {
        QThread::msleep(20);
    }
    EXPECT_EQ(testing::coreFileLimit(pid), QByteArray("0 0"));
    EXPECT_FALSE(testing::readableByTheSameUser(pid));
    worker.closeWriteChannel();
    EXPECT_TRUE(worker.waitForFinished(120'000));
}

} // namespace tambrel
