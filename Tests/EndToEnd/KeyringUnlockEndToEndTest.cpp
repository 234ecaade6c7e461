#include "EndToEndSupport.h"

#include "App/AppProfile.h"
#include "TestSupport/SecretServiceTesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// A keyring locked at login, or locked while Harnix runs, with the desktop's own prompter
// (gcr-prompter) showing its unlock prompt on the test's display, answered or cancelled there by
// keys as a person would: Harnix answers at once while the prompt waits, and whatever unlocks the
// keyring (its prompt, another program's) opens the history and the vault and writes what waited.
using namespace tambrel;
using namespace tambrel::endtoend;
using namespace tambrel::testing;

namespace {

const QString kUnsavedFile = QStringLiteral("history-keychain-unsaved.sqlite3");
// What the program writes on standard error once it captures.
const QByteArray kReadyLine = "Harnix: capturing clipboard changes";

// The keyring's prompter shows its prompts on this test's display (it is started by the session
// bus, with the bus's environment).
bool showKeyringPromptsHere()
{
    const QByteArray display = qgetenv("DISPLAY");
    return !display.isEmpty() && showPromptsOn(QString::fromLocal8Bit(display));
}

// The prompter's window, once one is shown; empty when none is within `timeout` (the keyring
// starts its prompter program on demand, which a busy machine takes its time over).
QString waitForKeyringPrompt(std::chrono::milliseconds timeout = 60s)
{
    return waitForWindowOfClass(QStringLiteral("gcr-prompter"), timeout);
}

bool promptShown()
{
    return !visibleWindowOfClass(QStringLiteral("gcr-prompter")).isEmpty();
}

// Types the keyring's password into the prompt on the screen and confirms it.
bool answerKeyringPrompt()
{
    const QString prompt = waitForKeyringPrompt();
    if (prompt.isEmpty()) {
        return false;
    }
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                    QString::fromLatin1(kThrowawayKeyringPassword)}) &&
           xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

// Presses Escape on the prompt on the screen, as a person who does not want to unlock now.
bool cancelKeyringPrompt()
{
    if (waitForKeyringPrompt().isEmpty()) {
        return false;
    }
    return xdotool({QStringLiteral("key"), QStringLiteral("Escape")}) &&
           waitUntil([] { return !promptShown(); }, 10s);
}

// Another program unlocks the keyring: its Unlock call, and the prompt that puts up answered on the
// screen. True once the collection is unlocked.
bool unlockThroughAnotherProgram(const QString& collection)
{
    if (!beginUnlock(collection) || !answerKeyringPrompt()) {
        return false;
    }
    return waitUntil([&] { return !collectionIsLocked(collection); }, 20s);
}

bool storedInHistory(const QJsonObject& report, const QString& title)
{
    return titles(report.value(QStringLiteral("history")).toArray()).contains(title);
}

// A first run in keyring mode: one clip and the vault stored under the keyring's key.
void prepareKeyringProfile(const QString& data, const QString& clip)
{
    writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
    writeSetting(data, QStringLiteral("archiveProtectionMode"), QStringLiteral("keychain"));
    QElapsedTimer started;
    started.start();
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(waitUntil([&] { return harnix.errors().contains(kReadyLine) || !harnix.running(); }, 60s));
    std::printf("keyring unlocked: ready line after %lld ms\n", static_cast<long long>(started.elapsed()));
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    copyIntoHistory(data, clip);
    // The vault is written at the quit once it has opened (its key read from the keyring).
    ASSERT_TRUE(waitForReport(data, [](const QJsonObject& r) { return r.value(QStringLiteral("vaultOpen")).toBool(); })
                    .value(QStringLiteral("vaultOpen"))
                    .toBool());
    QElapsedTimer quitting;
    quitting.start();
    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd());
    std::printf("keyring unlocked: quit took %lld ms\n", static_cast<long long>(quitting.elapsed()));
    ASSERT_TRUE(QFile::exists(data + QStringLiteral("/passwords-keychain.tmbrl")));
}

class KeyringUnlockEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(showKeyringPromptsHere());
        collection = defaultCollectionPath();
        ASSERT_FALSE(collection.isEmpty());
        data = scratch.path() + QStringLiteral("/harnix");
    }

    QTemporaryDir scratch;
    QString collection;
    QString data;
};

} // namespace

// Locked at login: while the keyring's unlock prompt waits on the screen, Harnix answers as if the
// keyring were open: it is ready, a second start hands over to it and shows the panel, and a quit
// ends it. Nothing waits for the prompt but the history and the vault.
TEST_F(KeyringUnlockEndToEndTest, ALockedStartAnswersWhileTheUnlockPromptWaits)
{
    prepareKeyringProfile(data, QStringLiteral("stored before the lock"));
    if (HasFatalFailure()) {
        return;
    }
    // The key's item has a name a person reads in a keyring manager, this test run's marked as such.
    const QString service = AppProfile::fromArguments(HarnixProgram::arguments(data)).archiveKeyService();
    EXPECT_EQ(itemLabels(service), QStringList{QStringLiteral("Harnix clipboard history and passwords key, test run")});
    ASSERT_TRUE(lockCollection(collection));

    QElapsedTimer started;
    started.start();
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    // The start does not wait for the keyring: its ready line comes as with the keyring open.
    EXPECT_TRUE(waitUntil([&] { return harnix.errors().contains(kReadyLine) || !harnix.running(); }, 60s));
    std::printf("keyring locked: ready line after %lld ms\n", static_cast<long long>(started.elapsed()));
    ASSERT_FALSE(waitForKeyringPrompt().isEmpty()) << harnix.errors().constData();
    std::printf("keyring locked: unlock prompt shown after %lld ms\n", static_cast<long long>(started.elapsed()));

    // The prompt stays up until it is answered: all of this happens while it waits.
    const QJsonObject answered = report(data, 2s);
    EXPECT_FALSE(answered.isEmpty()) << "no answer on the single-instance socket while the prompt waits";
    EXPECT_TRUE(promptShown());
    {
        HarnixProgram second(data);
        ASSERT_TRUE(second.waitForEnd());
        EXPECT_EQ(second.exitCode(), 0) << second.errors().constData();
        EXPECT_FALSE(second.errors().contains("does not answer")) << second.errors().constData();
    }
    const QJsonObject shown = waitForReport(data, [](const QJsonObject& r) {
        return r.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool();
    });
    EXPECT_TRUE(shown.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool())
        << QJsonDocument(shown).toJson().constData();
    EXPECT_FALSE(storedInHistory(shown, QStringLiteral("stored before the lock")));
    EXPECT_TRUE(harnix.errors().contains("Harnix: capturing clipboard changes")) << harnix.errors().constData();
    std::printf("ready and answering after %lld ms, the prompt still up: %s\n",
                static_cast<long long>(started.elapsed()), promptShown() ? "yes" : "no");

    QElapsedTimer quitting;
    quitting.start();
    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd());
    std::printf("keyring locked: quit with the prompt up took %lld ms\n", static_cast<long long>(quitting.elapsed()));
    EXPECT_EQ(harnix.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
}

// Locked at login, Harnix's own prompt cancelled: the history and the vault stay closed. Another
// program then unlocks the keyring (its prompt answered): history and vault open by themselves,
// with no panel shown, and the line goes. A clip copied meanwhile was kept and is saved.
TEST_F(KeyringUnlockEndToEndTest, AnUnlockByAnotherProgramOpensHistoryAndVaultWithoutThePanel)
{
    prepareKeyringProfile(data, QStringLiteral("stored before the lock"));
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(lockCollection(collection));

    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(cancelKeyringPrompt()) << harnix.errors().constData();
    // The line of the closed history, not the one shown while it is being opened (which also
    // names the keyring).
    const QJsonObject closed = waitForReport(data, [](const QJsonObject& r) {
        return !r.value(QStringLiteral("vaultOpen")).toBool(true) &&
               r.value(QStringLiteral("historyMessage")).toString().contains(QStringLiteral("saved when it opens"));
    });
    ASSERT_FALSE(closed.value(QStringLiteral("vaultOpen")).toBool(true)) << QJsonDocument(closed).toJson().constData();
    const QString closedLine = closed.value(QStringLiteral("historyMessage")).toString();
    ASSERT_TRUE(closedLine.contains(QStringLiteral("keyring"))) << closedLine.toStdString();
    // What the line says of clips copied meanwhile holds: they are saved once the history opens.
    EXPECT_TRUE(closedLine.contains(QStringLiteral("saved when it opens"))) << closedLine.toStdString();
    copyIntoHistory(data, QStringLiteral("copied while the keyring was locked"));
    // Every prompt is over: whatever prompt comes next is the other program's.
    ASSERT_FALSE(promptShown());

    ASSERT_TRUE(unlockThroughAnotherProgram(collection));
    QElapsedTimer unlocked;
    unlocked.start();
    const auto open = [](const QJsonObject& r) {
        return r.value(QStringLiteral("vaultOpen")).toBool() &&
               storedInHistory(r, QStringLiteral("stored before the lock")) &&
               r.value(QStringLiteral("historyMessage")).toString().isEmpty();
    };
    const QJsonObject opened = waitForReport(data, open);
    ASSERT_TRUE(open(opened)) << QJsonDocument(opened).toJson().constData();
    std::printf("history and vault open %lld ms after the unlock\n", static_cast<long long>(unlocked.elapsed()));
    EXPECT_TRUE(storedInHistory(opened, QStringLiteral("copied while the keyring was locked")));
    EXPECT_FALSE(opened.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool());

    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd());
    EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
    // The clip copied while locked was saved: the next start has it.
    HarnixProgram next(data, {QStringLiteral("--background")});
    ASSERT_TRUE(next.waitUntilReady()) << next.errors().constData();
    const QJsonObject after = waitForReport(data, [](const QJsonObject& r) {
        return storedInHistory(r, QStringLiteral("copied while the keyring was locked"));
    });
    EXPECT_TRUE(storedInHistory(after, QStringLiteral("copied while the keyring was locked")))
        << QJsonDocument(after).toJson().constData();
    next.signal(SIGTERM);
    ASSERT_TRUE(next.waitForEnd());
}

// Locked at login, Harnix's prompt left waiting on the screen (nobody answers it, and another
// program's prompt waits behind it), the keyring is unlocked by its own means, as a login does:
// history and vault open at once, without the panel, though Harnix's own prompt is still up.
TEST_F(KeyringUnlockEndToEndTest, AnUnlockWhileHarnixsPromptWaitsOpensHistoryAndVault)
{
    prepareKeyringProfile(data, QStringLiteral("stored before the lock"));
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(lockCollection(collection));
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_FALSE(waitForKeyringPrompt().isEmpty()) << harnix.errors().constData();
    ASSERT_TRUE(unlockCollection(collection));
    ASSERT_FALSE(collectionIsLocked(collection));
    QElapsedTimer unlocked;
    unlocked.start();
    const auto open = [](const QJsonObject& r) {
        return r.value(QStringLiteral("vaultOpen")).toBool() &&
               storedInHistory(r, QStringLiteral("stored before the lock")) &&
               r.value(QStringLiteral("historyMessage")).toString().isEmpty() &&
               r.value(QStringLiteral("passwordMessage")).toString().isEmpty();
    };
    const QJsonObject opened = waitForReport(data, open);
    EXPECT_TRUE(open(opened)) << QJsonDocument(opened).toJson().constData();
    std::printf("history and vault open %lld ms after the unlock, Harnix's prompt still up: %s\n",
                static_cast<long long>(unlocked.elapsed()), promptShown() ? "yes" : "no");
    EXPECT_FALSE(opened.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool());
    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd());
    EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
}

// Running and open, the keyring is locked; the prompt a copy puts up is cancelled, and three more
// copies are kept beside the history. Another program unlocks the keyring: what was kept moves into
// the history, the line clears and the kept file goes, with no new copy needed. A start that reads
// kept clips back moves them into the history too, and their file goes.
TEST_F(KeyringUnlockEndToEndTest, ACancelledPromptThenAnUnlockElsewhereWritesWhatWaited)
{
    prepareKeyringProfile(data, QStringLiteral("stored before the lock"));
    if (HasFatalFailure()) {
        return;
    }
    const QString unsaved = data + u'/' + kUnsavedFile;
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        ASSERT_TRUE(lockCollection(collection));
        copyIntoHistory(data, QStringLiteral("kept 1"));
        ASSERT_TRUE(cancelKeyringPrompt()) << harnix.errors().constData();
        for (const QString& text : {QStringLiteral("kept 2"), QStringLiteral("kept 3"), QStringLiteral("kept 4")}) {
            copyIntoHistory(data, text);
        }
        const QJsonObject waiting = waitForReport(data, [](const QJsonObject& r) {
            return r.value(QStringLiteral("historyMessage")).toString().contains(kUnsavedFile);
        });
        const QString line = waiting.value(QStringLiteral("historyMessage")).toString();
        ASSERT_TRUE(line.contains(kUnsavedFile)) << line.toStdString();
        ASSERT_TRUE(QFile::exists(unsaved));
        ASSERT_FALSE(promptShown());

        ASSERT_TRUE(unlockThroughAnotherProgram(collection));
        QElapsedTimer unlocked;
        unlocked.start();
        const QJsonObject written = waitForReport(data, [&](const QJsonObject& r) {
            return r.value(QStringLiteral("historyMessage")).toString().isEmpty() && !QFile::exists(unsaved);
        });
        EXPECT_EQ(written.value(QStringLiteral("historyMessage")).toString(), QString())
            << QJsonDocument(written).toJson().constData();
        EXPECT_FALSE(QFile::exists(unsaved));
        std::printf("the kept clips were written %lld ms after the unlock\n",
                    static_cast<long long>(unlocked.elapsed()));

        // Locked again, one more copy is kept, and Harnix quits with it kept.
        ASSERT_TRUE(lockCollection(collection));
        copyIntoHistory(data, QStringLiteral("kept at the quit"));
        ASSERT_TRUE(cancelKeyringPrompt()) << harnix.errors().constData();
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(unsaved); }, 20s));
        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
    }
    ASSERT_TRUE(QFile::exists(unsaved));

    // Unlocked by the time of the next start: it shows every clip and moves the kept one into the
    // history while it runs, without any change of its own.
    ASSERT_TRUE(unlockThroughAnotherProgram(collection));
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    const QJsonObject shown = waitForReport(data, [](const QJsonObject& r) {
        return storedInHistory(r, QStringLiteral("kept at the quit"));
    });
    for (const QString& text : {QStringLiteral("stored before the lock"), QStringLiteral("kept 1"),
                                QStringLiteral("kept 4"), QStringLiteral("kept at the quit")}) {
        EXPECT_TRUE(storedInHistory(shown, text)) << text.toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(unsaved); }, 20s)) << "the kept file stays";
    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd());
    EXPECT_FALSE(QFile::exists(unsaved));
}
