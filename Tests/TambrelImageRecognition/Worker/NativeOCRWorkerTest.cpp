/*
 * Tests the client that runs image recognition in a separate process. Most tests write a shell
 * script and a reply file to a temporary folder, pass the script to NativeOCRWorker::analyze as
 * the worker, and compare the outcome with the sample result or with one exact failure. What the
 * client did to the process itself is read from files the script leaves behind, such as its
 * environment, arguments or process identifier. Two tests need no script: one decodes replies
 * directly, the other runs the real worker and compares it with recognition inside this process.
 */
#include "Worker/NativeOCRWorker.h"

#include "Recognition/ImageRecognition.h"
#include "TestSupport/RecognitionFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <variant>

#include <sys/wait.h>

namespace tambrel {
namespace {

using NativeOCRWorker::Failure;
using NativeOCRWorker::WorkerError;

// Serves both as the reply the scripts print and as the value expected back. It has a text and a
// payload, so a test can see one dropped and the other kept.
const ImageRecognitionResult sampleResult(QStringLiteral("Recognized line"), {QStringLiteral("otpauth://totp/x")},
                                          false, false);

// Fake workers: small shell scripts in a temporary folder, each run through the real client.
class FakeWorkers
{
public:
    FakeWorkers()
    {
        EXPECT_TRUE(m_dir.isValid());
        writeFile("reply.json", sampleResult.encode());
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Single quotes make the shell take the path as one word; this holds as long as the path has
    // no single quote itself.
    std::string quoted(const QString& name) const { return "'" + path(name).toStdString() + "'"; }

    // Returns void because fatal assertions need that. A failure leaves this helper only, and the
    // calling test goes on.
    void writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A file that cannot be opened reads as empty, which the callers' toInt() turns into 0,
    // meaning that no identifier was written.
    QByteArray readFile(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The client starts the file directly, so it needs both the interpreter line and the execute
    // permission. Using a name again replaces the earlier script.
    QString script(const QString& name, const std::string& body) const
    {
        writeFile(name, QByteArray::fromStdString("#!/bin/sh\n" + body + "\n"));
        QFile::setPermissions(path(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path(name);
    }

private:
    // Deletes the folder when destroyed, so the FakeWorkers object must outlive each run of its
    // scripts.
    QTemporaryDir m_dir;
};

// JSON allows white space after the value, so the padded reply still decodes to the same result.
// `size` must not be below the present length.
QByteArray padded(QByteArray json, qsizetype size)
{
    json.append(QByteArray(size - json.size(), ' '));
    return json;
}

std::string describe(const Expected<ImageRecognitionResult, Failure>& outcome)
{
    return outcome.ok() ? "a result" : NativeOCRWorker::describe(outcome.error());
}

TEST(NativeOCRWorkerTest, RunsTheWorkerAndChecksItsExitStatusAndReply)
{
    FakeWorkers workers;
    const QByteArray validWithPadding = padded(sampleResult.encode(), NativeOCRWorker::maximumReplyBytes);
    workers.writeFile("exact.json", validWithPadding);
    workers.writeFile("over.json", validWithPadding + ' ');
    const std::string reply = "cat " + workers.quoted("reply.json");
    // Reads the whole image before replying. Leaving input unread is a failure of its own, as the
    // case that closes its input shows, and would hide what the other cases test.
    const std::string drain = "cat >/dev/null\n";
    struct Case
    {
        const char* name;
        std::string body;
        qsizetype inputBytes;
        std::optional<WorkerError> expected; // nothing: the sample result
    };
    // Most failing cases print a perfectly valid reply, so that only the exit status, the signal
    // or the unread input can be the reason for refusal. The 3 MiB image is larger than a default
    // Linux pipe buffer, so it passes only while the script is reading. The endless reply has no
    // end of file to wait for and must be refused for its length, not by the timeout. In the last
    // case printf pads a 0 to 131,073 digits, one more than the 131,072 bytes allowed for text.
    const Case cases[] = {
        {"valid reply", drain + reply, 1000, std::nullopt},
        {"valid reply to a large image", drain + reply, 3 << 20, std::nullopt},
        {"reply of exactly the limit", drain + "cat " + workers.quoted("exact.json"), 10, std::nullopt},
        {"reply one byte over the limit", drain + "cat " + workers.quoted("over.json"), 10,
         WorkerError::invalidResponse},
        {"endless reply", drain + "exec cat /dev/zero", 10, WorkerError::invalidResponse},
        {"valid reply, exit status 3", drain + reply + "\nexit 3", 10, WorkerError::invalidResponse},
        {"valid reply, exit status 2", drain + reply + "\nexit 2", 10, WorkerError::invalidResponse},
        {"valid reply, then killed by a signal", drain + reply + "\nkill -9 $$", 10, WorkerError::invalidResponse},
        {"closes its input early, valid reply", "exec 0<&-\n" + reply, 1 << 20, WorkerError::invalidResponse},
        {"text over the limit", drain + "printf '{\"text\":\"%0131073d\",\"codePayloads\":[],\"textFailed\":false,"
                                        "\"codesFailed\":false}' 0",
         10, WorkerError::invalidResponse},
    };
    for (const Case& c : cases) {
        const QString worker = workers.script("worker.sh", c.body);
        // Thirty seconds is far more than these scripts need, so a timeout here would show up as
        // the wrong error.
        const auto outcome = NativeOCRWorker::analyze(QByteArray(c.inputBytes, 'i'), worker, 30);
        if (!c.expected) {
            ASSERT_TRUE(outcome.ok()) << c.name << ": " << describe(outcome);
            EXPECT_EQ(*outcome, sampleResult) << c.name;
        } else {
            ASSERT_FALSE(outcome.ok()) << c.name;
            EXPECT_EQ(outcome.error(), Failure(*c.expected)) << c.name << ": " << describe(outcome);
        }
    }
}

TEST(NativeOCRWorkerTest, AReplyThatIsNoResultGivesTheDecodingErrorWithoutReplyBytes)
{
    FakeWorkers workers;
    // No JSON at all, JSON with a string where a flag belongs, and nothing at all. The word
    // hunter2 is planted in the first two to be searched for in the error description.
    const char* replies[] = {
        "not json hunter2",
        R"({"text":"hunter2","codePayloads":[],"textFailed":"hunter2","codesFailed":false})",
        "",
    };
    for (const char* reply : replies) {
        workers.writeFile("bad.json", reply);
        const QString worker = workers.script("worker.sh", "cat >/dev/null\ncat " + workers.quoted("bad.json"));
        const auto outcome = NativeOCRWorker::analyze(QByteArray(10, 'i'), worker, 30);
        ASSERT_FALSE(outcome.ok()) << reply;
        // This is a different alternative of Failure from the invalidResponse that a bad exit
        // status or an oversized reply gives.
        EXPECT_TRUE(std::holds_alternative<NativeOCRWorker::ReplyDecodingError>(outcome.error())) << reply;
        EXPECT_EQ(NativeOCRWorker::describe(outcome.error()).find("hunter2"), std::string::npos);
    }
}

TEST(NativeOCRWorkerTest, StartsTheWorkerWithTheFixedEnvironmentNoArgumentsAndNoStandardError)
{
    FakeWorkers workers;
    // The kernel separates the entries of environ with zero bytes, which tr turns into lines. `$$`
    // stays the shell's own identifier inside the commands it starts, so readlink looks at the
    // shell's standard error and not at its own.
    const QString worker = workers.script(
        "worker.sh", "cat >/dev/null\n"
                     "tr '\\0' '\\n' < /proc/$$/environ > " + workers.quoted("environment") + "\n" +
                     "echo \"$#\" > " + workers.quoted("arguments") + "\n" +
                     "readlink /proc/$$/fd/2 > " + workers.quoted("stderr") + "\n" +
                     "cat " + workers.quoted("reply.json"));
    // Set in this process so that an inherited environment would show up in the exact comparison
    // below.
    qputenv("TAMBREL_TEST_LEAK", "must not reach the worker");
    const auto outcome = NativeOCRWorker::analyze(QByteArray(10, 'i'), worker, 30);
    // Comes before the assertions, because a failed ASSERT returns at once and would leave the
    // variable set for later tests.
    qunsetenv("TAMBREL_TEST_LEAK");
    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(workers.readFile("environment"), QByteArray("PATH=/usr/bin:/bin\nLANG=en_US.UTF-8\n"));
    EXPECT_EQ(workers.readFile("arguments"), QByteArray("0\n"));
    EXPECT_EQ(workers.readFile("stderr"), QByteArray("/dev/null\n"));
}

TEST(NativeOCRWorkerTest, TheQRPassAloneIsAskedByItsArgumentAndItsReplyHoldsNoText)
{
    FakeWorkers workers;
    // A worker that runs both passes whatever it is asked, as an older one does.
    const QString worker = workers.script("worker.sh", "cat >/dev/null\n"
                                                       "echo \"$*\" > " + workers.quoted("arguments") + "\n" +
                                                       "cat " + workers.quoted("reply.json"));
    const auto outcome = NativeOCRWorker::analyze(QByteArray(10, 'i'), worker, 30, {}, RecognitionPasses::codesOnly);
    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    EXPECT_EQ(workers.readFile("arguments"), QByteArray("--codes-only\n"));
    // The script printed the text too, so the client must have removed it. The text is absent but
    // not marked as failed, since it was not asked for.
    EXPECT_EQ(*outcome, ImageRecognitionResult(std::nullopt, sampleResult.codePayloads, false, false));
}

TEST(NativeOCRWorkerTest, AWorkerThatNeverExitsIsKilledAfterTheTimeout)
{
    FakeWorkers workers;
    // With exec, sleep takes over the shell's process and identifier, so the number written to the
    // file is that of the process the client has to kill.
    const QString worker = workers.script("worker.sh", "echo $$ > " + workers.quoted("pid") + "\nexec sleep 30");
    // Zero and negative limits are raised to the minimum: for -5 the run must last at least
    // minimumTimeoutSeconds and less than 4 seconds.
    for (const double timeout : {0.3, 0.0, -5.0}) {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = NativeOCRWorker::analyze(QByteArray(10, 'i'), worker, timeout);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(outcome.ok()) << timeout;
        EXPECT_EQ(outcome.error(), Failure(WorkerError::timeout)) << timeout;
        EXPECT_GE(elapsed.count(), std::max(timeout, NativeOCRWorker::minimumTimeoutSeconds)) << timeout;
        EXPECT_LT(elapsed.count(), std::max(timeout, 0.0) + 4) << timeout;
        // The worker is gone: killed and reaped, so this process has no child left, running or not.
        int status = 0;
        // With WNOHANG, a child still running would give 0 and one not yet reaped its identifier.
        // Only having no child at all gives -1 with ECHILD.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << timeout;
        EXPECT_EQ(errno, ECHILD) << timeout;
        // Under load a short limit can end the worker before it even wrote its identifier.
        if (const pid_t pid = workers.readFile("pid").trimmed().toInt(); pid > 0) {
            // Signal 0 delivers nothing and merely asks whether the process exists.
            EXPECT_NE(::kill(pid, 0), 0) << timeout;
        }
        // Otherwise the next round could read the identifier of this one.
        QFile::remove(workers.path("pid"));
    }
}

TEST(NativeOCRWorkerTest, ADescendantHoldingTheReplyOpenMakesTheReplyInvalid)
{
    FakeWorkers workers;
    // The background sleep inherits standard output, so the reply pipe stays open after the shell
    // has exited with status 0 and the client sees no end of file.
    const QString worker = workers.script("worker.sh", "cat >/dev/null\nsleep 20 &\necho $! > " +
                                                           workers.quoted("grandchild") + "\ncat " +
                                                           workers.quoted("reply.json") + "\nexit 0");
    NativeOCRWorker::GracePeriods grace;
    // Shortens the wait that follows the worker's exit, so the test need not sit through the
    // default.
    grace.afterExitSeconds = 0.3;
    const auto outcome = NativeOCRWorker::analyze(QByteArray(10, 'i'), worker, 30, grace);
    const pid_t grandchild = workers.readFile("grandchild").trimmed().toInt();
    // Runs before the assertions so that a failure leaves no process behind. The check matters
    // because kill with identifier 0 would signal this test's whole process group.
    if (grandchild > 0) {
        ::kill(grandchild, SIGKILL);
    }
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), Failure(WorkerError::invalidResponse));
}

TEST(NativeOCRWorkerTest, RefusesBadInputAndUnlaunchableWorkersWithoutRunningAnything)
{
    FakeWorkers workers;
    const QString marker = workers.path("ran");
    // Touching the marker is the script's first act, so a missing marker proves that it did not
    // run.
    const QString worker = workers.script("worker.sh", "touch '" + marker.toStdString() + "'\ncat >/dev/null\ncat " +
                                                           workers.quoted("reply.json"));
    // Written without the execute permission that script() would add, which gives EACCES below.
    workers.writeFile("plain", "#!/bin/sh\n");
    struct Case
    {
        const char* name;
        QByteArray image;
        QString executable;
        Failure expected;
    };
    const Case cases[] = {
        {"empty image", QByteArray(), worker, WorkerError::invalidInput},
        {"image one byte over the limit", QByteArray(ImageRecognition::maximumInputBytes + 1, 'i'), worker,
         WorkerError::invalidInput},
        {"relative path (never searched in PATH)", QByteArray(10, 'i'), QStringLiteral("worker.sh"),
         NativeOCRWorker::LaunchError{EINVAL}},
        {"missing program", QByteArray(10, 'i'), workers.path("missing"), NativeOCRWorker::LaunchError{ENOENT}},
        {"not executable", QByteArray(10, 'i'), workers.path("plain"), NativeOCRWorker::LaunchError{EACCES}},
    };
    // From here worker.sh could be found by its bare name, so the EINVAL expected for it shows
    // that a relative path is refused as such.
    QDir::setCurrent(workers.path(QString()));
    for (const Case& c : cases) {
        const auto outcome = NativeOCRWorker::analyze(c.image, c.executable, 30);
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_EQ(outcome.error(), c.expected) << c.name << ": " << describe(outcome);
        EXPECT_FALSE(QFile::exists(marker)) << c.name;
    }
    // The largest image is accepted.
    const auto outcome = NativeOCRWorker::analyze(QByteArray(ImageRecognition::maximumInputBytes, 'i'), worker, 60);
    EXPECT_TRUE(outcome.ok()) << describe(outcome);
    // Also shows that the script does leave its marker when it runs, which gives the absence above
    // its meaning.
    EXPECT_TRUE(QFile::exists(marker));
}

QByteArray replyWith(const QString& text, qsizetype payloadCount, const QString& payload)
{
    return ImageRecognitionResult(text, std::vector<QString>(static_cast<size_t>(payloadCount), payload), false, false)
        .encode();
}

TEST(NativeOCRWorkerTest, DecodedRepliesAreCheckedAgainstTheLimitsInUtf8Bytes)
{
    // One QChar but two bytes in UTF-8, so 65,536 of them make exactly 131,072 bytes. A limit
    // counted in characters would let the 65,537 case through.
    const QString twoByte = QString(QChar(u'é'));
    const QString fourBytePayload = QString::fromUtf8("\xF0\x9F\x98\x80"); // one emoji, 4 UTF-8 bytes
    struct Case
    {
        const char* name;
        QByteArray reply;
        bool accepted;
    };
    // Payloads share one budget: 64 of 512 four-byte emoji are 64 x 2,048 = 131,072 bytes and
    // pass, while two of 65,537 bytes fail together at 131,074 though each alone would fit.
    const Case cases[] = {
        {"text of exactly the byte limit", replyWith(QString(131'072, u'a'), 0, {}), true},
        {"text one byte over", replyWith(QString(131'073, u'a'), 0, {}), false},
        {"65,536 two-byte characters", replyWith(twoByte.repeated(65'536), 0, {}), true},
        {"65,537 two-byte characters", replyWith(twoByte.repeated(65'537), 0, {}), false},
        {"64 payloads", replyWith(QStringLiteral("t"), 64, QStringLiteral("p")), true},
        {"65 payloads", replyWith(QStringLiteral("t"), 65, QStringLiteral("p")), false},
        {"payloads of exactly the byte limit", replyWith({}, 64, fourBytePayload.repeated(512)), true},
        {"payloads one byte over", replyWith({}, 1, QString(131'073, u'p')), false},
        {"payloads over the limit only together", replyWith({}, 2, QString(65'537, u'p')), false},
    };
    for (const Case& c : cases) {
        const auto outcome = NativeOCRWorker::decodeReply(c.reply);
        EXPECT_EQ(outcome.ok(), c.accepted) << c.name;
        // EXPECT does not stop the test, so the error is read only when there is one.
        if (!c.accepted && !outcome.ok()) {
            EXPECT_EQ(outcome.error(), Failure(WorkerError::invalidResponse)) << c.name;
        }
    }
}

TEST(NativeOCRWorkerTest, TheRealWorkerAnswersLikeTheInProcessRecognizer)
{
    testing::FixtureCanvas canvas(320, 320);
    // The code is drawn without a quiet zone; placed at 40 with size 240 on a canvas of 320, it
    // gets 40 white pixels on every side.
    canvas.drawTextCode("otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&issuer=Example", 40, 40, 240);
    const QByteArray image = canvas.png();
    const auto outcome = NativeOCRWorker::analyze(image, QStringLiteral(TAMBREL_OCR_WORKER_PATH), 120);
    ASSERT_TRUE(outcome.ok()) << describe(outcome);
    // Compares the complete results, so the outcome of the text pass has to agree as well as the
    // payloads.
    EXPECT_EQ(*outcome, ImageRecognition::analyze(image));
    EXPECT_EQ(outcome->codePayloads,
              std::vector<QString>{QStringLiteral("otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&issuer=Example")});
    EXPECT_FALSE(NativeOCRWorker::isTranslated());
}

} // namespace
} // namespace tambrel
