/*
 * Runs the system class against real child processes, bundles and folders inside a temporary
 * directory that each test gets afresh. Forked or started children supply live, ended and unreaped
 * process ids, while small bundles are built, moved and launched on disk. Effects that happen in
 * another process are polled for with a time limit, and direct results are checked at once. The
 * last test starts the helper program itself and judges it by its exit code and by what it leaves
 * on disk.
 */
#include "Transition/LinuxTransitionSystem.h"

#include "TestSupport/TransitionTesting.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// A child that has already ended; reaped unless `reap` is false (then it stays a zombie).
pid_t endedChild(bool reap)
{
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers inherited from the test program, which exit
    // would run and flush a second time.
    if (child == 0) {
        ::_exit(0);
    }
    if (reap) {
        ::waitpid(child, nullptr, 0);
    } else {
        // Wait until it has exited without collecting its status.
        siginfo_t info{};
        ::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT);
    }
    // With `reap` false the caller must collect the child later with waitpid. With `reap` true the
    // id is free again, so the kernel may eventually give it to another process.
    return child;
}

bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so it runs at least once, then about every 10 ms
    // until 10 seconds have passed.
    while (!condition()) {
        if (timer.elapsed() > 10'000) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

class LinuxTransitionSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Paths are compared as exact strings later, so symbolic links in the temporary path are
        // resolved first.
        root = QFileInfo(m_dir.path()).canonicalFilePath();
    }
    QString root;
    LinuxTransitionSystem system;

private:
    QTemporaryDir m_dir;
};

TEST_F(LinuxTransitionSystemTest, EndedProcessesCountAsGoneEvenBeforeTheyAreReaped)
{
    EXPECT_TRUE(system.isProcessAlive(::getpid()));
    const std::optional<RunningApplication> self = system.runningApplication(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_FALSE(self->bundlePath.has_value()); // the test program lies in no bundle

    const pid_t zombie = endedChild(false);
    EXPECT_FALSE(system.isProcessAlive(zombie));
    EXPECT_FALSE(system.runningApplication(zombie).has_value());
    ::waitpid(zombie, nullptr, 0);
    // The id was a zombie above and now has no process entry at all; both states must give the
    // same answers.
    EXPECT_FALSE(system.isProcessAlive(zombie));
    EXPECT_FALSE(system.runningApplication(zombie).has_value());
}

TEST_F(LinuxTransitionSystemTest, FindsAProgramRunningFromABundle)
{
    const QString bundle = root + "/Wistral.app";
    makeBundle(bundle);
    const QString program = bundle + "/Contents/MacOS/sleeper";
    // A real binary is copied because a script would run as its interpreter, whose executable lies
    // outside the bundle. QFile::copy also carries over the execute permission.
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    EXPECT_FALSE(system.isApplicationRunningFrom(bundle));

    QProcess sleeper;
    sleeper.start(program, {"30"});
    ASSERT_TRUE(sleeper.waitForStarted());
    const auto pid = int32_t(sleeper.processId());
    EXPECT_TRUE(waitFor([&] { return system.isApplicationRunningFrom(bundle); }));
    const std::optional<RunningApplication> running = system.runningApplication(pid);
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->bundlePath, bundle);
    EXPECT_FALSE(system.isApplicationRunningFrom(root + "/Dorvane.app"));
    sleeper.kill();
    // Waiting also reaps the child, so the check below sees no leftover process.
    ASSERT_TRUE(sleeper.waitForFinished());
    EXPECT_FALSE(system.isApplicationRunningFrom(bundle));
}

TEST_F(LinuxTransitionSystemTest, MoveNeverReplacesWhatIsAtTheDestination)
{
    makeBundle(root + "/Tambrel.app");
    // rename(2) alone would replace an empty folder.
    ASSERT_TRUE(QDir().mkpath(root + "/Harnix.app"));
    EXPECT_FALSE(system.move(root + "/Tambrel.app", root + "/Harnix.app"));
    EXPECT_TRUE(QFileInfo::exists(root + "/Tambrel.app/Contents/Info.plist"));
    // With the destination gone the same move succeeds, which shows that the empty folder alone
    // caused the refusal.
    ASSERT_TRUE(QDir(root + "/Harnix.app").removeRecursively());
    EXPECT_TRUE(system.move(root + "/Tambrel.app", root + "/Harnix.app"));
    EXPECT_TRUE(QFileInfo::exists(root + "/Harnix.app/Contents/Info.plist"));
    EXPECT_FALSE(QFileInfo::exists(root + "/Tambrel.app"));
}

TEST_F(LinuxTransitionSystemTest, OpensTheBundlesProgramWithItsArgumentsUnchanged)
{
    const QString bundle = root + "/Harnix.app";
    makeBundle(bundle);
    // Writes its arguments to a file beside itself, then a marker once the file is complete.
    writeFile(bundle + "/Contents/MacOS/Harnix",
              "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args.txt\"\ntouch \"$d/done\"\n",
              true);
    std::optional<bool> started;
    system.openApplication(bundle, {"a b", "$(touch injected)", "--skip-brand-transition"}, true,
                           [&](bool ok) { started = ok; });
    // Checked without waiting, so the callback must have run before openApplication returned. The
    // script's own output comes later and is awaited.
    EXPECT_EQ(started, true);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(bundle + "/Contents/MacOS/done"); }));
    QFile args(bundle + "/Contents/MacOS/args.txt");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // One line per argument: splitting "a b" would give an extra line, and shell expansion would
    // replace the "$(touch injected)" text.
    EXPECT_EQ(args.readAll(), QByteArray("a b\n$(touch injected)\n--skip-brand-transition\n"));
    EXPECT_FALSE(QFileInfo::exists(bundle + "/Contents/MacOS/injected"));

    for (const std::optional<QString>& executable :
         {std::optional<QString>(), std::optional<QString>("../Helpers/HarnixTransition"),
          std::optional<QString>(".."), std::optional<QString>("Missing")}) {
        BundleSpec spec;
        spec.executable = executable;
        ASSERT_TRUE(QDir(bundle).removeRecursively());
        makeBundle(bundle, spec);
        // Cleared so that a callback that never comes leaves nullopt, which fails the comparison
        // with false instead of passing on an old value.
        started.reset();
        system.openApplication(bundle, {}, true, [&](bool ok) { started = ok; });
        EXPECT_EQ(started, false) << executable.value_or("(none)").toStdString();
    }
}

// The program itself: with nothing to verify signatures against, it never changes a bundle.
TEST_F(LinuxTransitionSystemTest, ProgramRefusesEveryBundleOnLinux)
{
    const QString bundle = root + "/Tambrel.app";
    makeBundle(bundle);
    const QString helper = helperPath(bundle);
    ASSERT_TRUE(QFile::remove(helper));
    ASSERT_TRUE(QFile::link(QStringLiteral(HARNIX_TRANSITION_PROGRAM), helper));

    const auto exitStatus = [&](const QStringList& args) {
        QProcess process;
        process.start(helper, args);
        // EXPECT is used because ASSERT returns void and cannot compile in a lambda that returns
        // the exit code.
        EXPECT_TRUE(process.waitForFinished(30'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        return process.exitCode();
    };
    EXPECT_EQ(exitStatus({}), 2);
    EXPECT_EQ(exitStatus({"1"}), 2);
    // A reaped child supplies a well-formed id whose process has ended, so this run gets past the
    // argument check that gives 2 above.
    EXPECT_EQ(exitStatus({QString::number(endedChild(true))}), 4);
    EXPECT_TRUE(QFileInfo::exists(bundle + "/Contents/Info.plist"));
    EXPECT_FALSE(QFileInfo::exists(root + "/Harnix.app"));
}

} // namespace
