/*
 * Checks how several launches of one application settle which of them runs, through a lock file
 * that names its holder and a local socket on which the holder answers. Each test builds one or
 * more SingleInstance objects on the same pair of paths and calls acquire on each, so the order of
 * those calls decides who holds the lock. Outcomes are primary, handedOver or failed, and
 * errorString carries the explanation. The listening copy is served by the test thread's event
 * loop, so helpers put the blocking side on another thread. Child processes stand in for dead
 * copies and for a listener of another account.
 */
#include "App/SingleInstance.h"

#include "App/AppProfile.h"
#include "TestSupport/SampleClips.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

using namespace tambrel;
using tambrel::testing::modeOf;

namespace {

// Gives every SingleInstance in a test the same two paths, which is what makes them compete.
// Declare it before them, so that the folder is deleted only after their destructors have run.
struct InstanceFixture
{
    QTemporaryDir scratch;
    // Other places than the scratch folder's, when set.
    QString lockPath;
    QString socketPath;
    QString lock() const
    {
        // The "data" folder is not created here. Most tests leave that to acquire, while others
        // first put a file or a prepared folder in its place.
        return lockPath.isEmpty() ? scratch.path() + QStringLiteral("/data/Harnix.lock") : lockPath;
    }
    QString socket() const
    {
        return socketPath.isEmpty() ? scratch.path() + QStringLiteral("/harnix.socket") : socketPath;
    }
};

// Runs a second launch on its own thread (it blocks while it waits for an answer), serving the
// first copy's events meanwhile.
SingleInstance::Outcome secondLaunch(const InstanceFixture& fixture, bool askToReopen)
{
    // Atomic because the worker writes it while this thread polls it. The outcome beside it can be
    // a plain variable, as it is read only after the join.
    std::atomic<bool> done{false};
    SingleInstance::Outcome outcome = SingleInstance::Outcome::failed;
    std::thread launch([&] {
        // Built inside the thread, so the second copy is also destroyed there. Its destructor runs
        // after done is set, and the join waits for that too.
        SingleInstance second(fixture.lock(), fixture.socket());
        outcome = second.acquire(askToReopen, std::chrono::milliseconds(5000));
        done = true;
    });
    // The first copy lives on this thread and can answer only while events are processed here.
    // With a plain join the second copy would wait out its 5000 ms.
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    launch.join();
    return outcome;
}

// Sends `request` to the running copy from another thread and returns the answer it got.
QByteArray ask(const InstanceFixture& fixture, const QByteArray& request)
{
    std::atomic<bool> done{false};
    QByteArray answer;
    std::thread client([&] {
        // The socket is created in the thread that uses it and relies on the blocking waitFor
        // calls, so this thread needs no event loop of its own.
        QLocalSocket socket;
        socket.connectToServer(fixture.socket());
        if (socket.waitForConnected(5000)) {
            socket.write(request);
            socket.flush();
            // A reply may come in pieces, so reading goes on until the other side closes or 2000
            // ms pass without data.
            while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(2000)) {
                answer += socket.readAll();
            }
            // Bytes that came together with the disconnect are still buffered when the loop ends;
            // without this last read they would be lost. If the connection was never made, the
            // answer stays empty.
            answer += socket.readAll();
        }
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    client.join();
    return answer;
}

} // namespace

TEST(SingleInstanceTest, TheReportIsAnsweredOnlyWhenOneIsSet)
{
    InstanceFixture fixture;
    SingleInstance first(fixture.lock(), fixture.socket());
    ASSERT_EQ(first.acquire(true), SingleInstance::Outcome::primary) << first.errorString().toStdString();
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&reopens] { ++reopens; });

    // The user's own run sets none: the request is closed unanswered.
    EXPECT_EQ(ask(fixture, SingleInstance::reportRequest), QByteArray());
    // The report is set on a copy that is already listening, so the next request must see it
    // without another acquire.
    first.setReport([] { return QByteArrayLiteral("{\"history\":[]}"); });
    // The answer is the report's bytes followed by one newline, which the function itself does not
    // return.
    EXPECT_EQ(ask(fixture, SingleInstance::reportRequest), QByteArrayLiteral("{\"history\":[]}\n"));
    EXPECT_EQ(reopens, 0) << "a report does not bring the panel up";
}

TEST(SingleInstanceTest, ASecondLaunchAsksTheFirstToReopenAndEnds)
{
    InstanceFixture fixture;
    SingleInstance first(fixture.lock(), fixture.socket());
    // Under 022 a new socket file would get 0777 & ~022 = 0755, which leaves 055 for group and
    // others. The check below therefore passes only if the class narrows the mode itself. The
    // local variable hides the function of the same name, hence the leading colons when it is
    // restored.
    const mode_t umask = ::umask(022); // as most desktops have it
    ASSERT_EQ(first.acquire(true), SingleInstance::Outcome::primary) << first.errorString().toStdString();
    ::umask(umask);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(fixture.socket()).constData(), &info), 0);
    // Only the bits of group and others are compared, so the owner's bits may be anything. The
    // lock's mode has to match exactly.
    EXPECT_EQ(info.st_mode & 0077, 0u);      // the socket is the user's alone
    EXPECT_EQ(modeOf(fixture.lock()), 0600); // and so is the lock

    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&reopens] { ++reopens; });
    EXPECT_EQ(secondLaunch(fixture, true), SingleInstance::Outcome::handedOver);
    // The second copy may be finished before the first has emitted its signal, so up to 50 more
    // rounds of events are allowed. The count is then compared with exactly 1, which also catches
    // a doubled signal.
    for (int i = 0; i < 50 && reopens == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(reopens, 1);

    // A background launch (at login) ends without bringing anything up.
    EXPECT_EQ(secondLaunch(fixture, false), SingleInstance::Outcome::handedOver);
    // One more round lets a late signal arrive before the count is compared; otherwise an unwanted
    // reopen could go unseen.
    QCoreApplication::processEvents();
    EXPECT_EQ(reopens, 1);
}

// The dead copy is imitated inside this process. Its lock is renamed and its socket gets a second
// hard link, so both survive the destructor under ".kept" names and are then moved back.
TEST(SingleInstanceTest, ALockAndSocketLeftByAKilledCopyAreTakenOver)
{
    InstanceFixture fixture;
    {
        // A copy that held both and then vanished without cleaning up: its process is gone.
        SingleInstance killed(fixture.lock(), fixture.socket());
        ASSERT_EQ(killed.acquire(true), SingleInstance::Outcome::primary);
        const pid_t child = fork();
        if (child == 0) {
            // Leaves without running destructors or exit handlers. The child has a copy of the
            // killed object and of the scratch folder, and must not clean up files the parent
            // still uses.
            _exit(0);
        }
        int status = 0;
        // Once reaped, the child's id belongs to no process. The case of an ended child that is
        // not yet reaped has its own test further down.
        waitpid(child, &status, 0);
        // Rewrite the lock so it names the ended child, as if it had been that copy.
        QFile lock(fixture.lock());
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = lock.readAll().split('\n');
        lock.close();
        ASSERT_FALSE(lines.isEmpty());
        // The process id is on the first line of the lock. The other lines are written back
        // unchanged, so the id is the only thing that makes the lock stale.
        lines[0] = QByteArray::number(child);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(lines.join('\n'));
        lock.close();
        // Leave the files behind: drop the object without its destructor's clean-up.
        ::rename(QFile::encodeName(fixture.lock()).constData(),
                 QFile::encodeName(fixture.lock() + QStringLiteral(".kept")).constData());
        ::link(QFile::encodeName(fixture.socket()).constData(),
               QFile::encodeName(fixture.socket() + QStringLiteral(".kept")).constData());
    }
    ::rename(QFile::encodeName(fixture.lock() + QStringLiteral(".kept")).constData(),
             QFile::encodeName(fixture.lock()).constData());
    ::rename(QFile::encodeName(fixture.socket() + QStringLiteral(".kept")).constData(),
             QFile::encodeName(fixture.socket()).constData());
    // Without both leftovers in place the next acquire would be an ordinary first start and would
    // prove nothing about taking over.
    ASSERT_TRUE(QFileInfo::exists(fixture.lock()));
    ASSERT_TRUE(QFileInfo::exists(fixture.socket()));

    SingleInstance next(fixture.lock(), fixture.socket());
    EXPECT_EQ(next.acquire(true), SingleInstance::Outcome::primary) << next.errorString().toStdString();
}

TEST(SingleInstanceTest, ASocketThatCannotBeMadeStillLeavesTheLockHeld)
{
    InstanceFixture fixture;
    // The folders above the socket do not exist, so no socket can be made there, while the lock
    // path stays usable.
    const QString unusable = fixture.scratch.path() + QStringLiteral("/missing/folder/harnix.socket");
    SingleInstance first(fixture.lock(), unusable);
    // The lock alone decides who is primary. A socket failure does not change the outcome and
    // shows only in errorString, so callers can see primary together with a message.
    EXPECT_EQ(first.acquire(true), SingleInstance::Outcome::primary);
    EXPECT_FALSE(first.errorString().isEmpty());

    // A later launch finds the lock held, cannot reach the first copy and says so.
    SingleInstance second(fixture.lock(), unusable);
    // The short limit keeps the test quick, as nobody will ever answer on this path.
    EXPECT_EQ(second.acquire(true, std::chrono::milliseconds(300)), SingleInstance::Outcome::failed);
    EXPECT_TRUE(second.errorString().contains(QStringLiteral("does not answer")));
    // The copy that holds the lock is named, so the user can find it.
    EXPECT_TRUE(second.errorString().contains(QStringLiteral("process %1").arg(getpid())))
        << second.errorString().toStdString();
}

TEST(SingleInstanceTest, ASocketFolderOthersCanChangeIsNotListenedIn)
{
    InstanceFixture fixture;
    const QString shared = fixture.scratch.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    // Set with chmod because the mode of a newly made folder is narrowed by the umask. With 0777
    // and no sticky bit, any account could remove or replace a socket in it.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    fixture.socketPath = shared + QStringLiteral("/harnix.socket");
    SingleInstance first(fixture.lock(), fixture.socket());
    EXPECT_EQ(first.acquire(true), SingleInstance::Outcome::primary);
    EXPECT_TRUE(first.errorString().contains(shared)) << first.errorString().toStdString();
    // The folder must be judged before the socket is made, so not even an unused socket file may
    // appear.
    EXPECT_FALSE(QFileInfo::exists(fixture.socket()));
}

TEST(SingleInstanceTest, ALaterStartSaysAtOnceThatTheSocketFolderKeptTheRunningCopyFromListening)
{
    // The socket's folder (the short one in /tmp, say) was made by another account, or others can
    // change it: the running copy did not listen there. A later start must say that, naming the
    // folder, instead of waiting and blaming the running copy for not answering.
    struct Case
    {
        const char* name;
        bool otherOwner;
    };
    for (const Case& c : {Case{"writable by others", false}, Case{"another account's", true}}) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && ::geteuid() != 0) {
            // Only this round is passed over. GTEST_SKIP would leave the whole test, and the loop
            // would end with it.
            std::printf("giving a folder to another account needs root: case skipped\n");
            continue;
        }
        InstanceFixture fixture;
        const QString folder = fixture.scratch.path() + QStringLiteral("/harnix-short");
        const QByteArray encoded = QFile::encodeName(folder);
        // Starts out private and owned by this user, so each branch below spoils just one
        // property: the owner with the mode still 0700, or the mode with the owner unchanged.
        ASSERT_EQ(::mkdir(encoded.constData(), 0700), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(encoded.constData(), 54321, 54321), 0);
        } else {
            ASSERT_EQ(::chmod(encoded.constData(), 0777), 0);
        }
        fixture.socketPath = folder + QStringLiteral("/harnix.socket");
        SingleInstance first(fixture.lock(), fixture.socket());
        ASSERT_EQ(first.acquire(true), SingleInstance::Outcome::primary);
        EXPECT_TRUE(first.errorString().contains(folder)) << first.errorString().toStdString();

        SingleInstance second(fixture.lock(), fixture.socket());
        QElapsedTimer timer;
        timer.start();
        // The limit is 5000 ms but the call must be back within 2500 ms, which shows that it
        // looked at the folder instead of waiting for an answer.
        EXPECT_EQ(second.acquire(true, std::chrono::milliseconds(5000)), SingleInstance::Outcome::failed);
        EXPECT_LT(timer.elapsed(), 2500) << "waited for an answer that cannot come";
        const QString said = second.errorString();
        EXPECT_FALSE(said.contains(QStringLiteral("does not answer"))) << said.toStdString();
        // Both copies live in this process, so the holder named in the message has this process's
        // id.
        EXPECT_TRUE(said.contains(QStringLiteral("process %1").arg(getpid()))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("“") + folder + QStringLiteral("”"))) << said.toStdString();
        EXPECT_TRUE(said.contains(c.otherOwner ? QStringLiteral("belongs to another user")
                                               : QStringLiteral("other users can change")))
            << said.toStdString();
    }
}

TEST(SingleInstanceTest, ASocketPathTooLongForTheSystemMovesToAShortPrivateFolder)
{
    // No runtime folder, and a data folder deep in a long home.
    InstanceFixture fixture;
    // The 120 letters alone exceed the 108 bytes that Linux has for a socket path, whatever the
    // scratch folder is called.
    const QString data = fixture.scratch.path() + u'/' + QString(120, u'h') + QStringLiteral("/data");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Removed only while the profile works out its paths. They are kept as strings in the fixture,
    // so the variable can be put back before any instance starts.
    qunsetenv("XDG_RUNTIME_DIR");
    const AppProfile profile = AppProfile::fromArguments(
        {QStringLiteral("Harnix"), QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir"), data});
    fixture.lockPath = profile.instanceLockPath();
    fixture.socketPath = profile.instanceSocketPath();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    // Strictly less, because the terminating zero byte must fit into sun_path as well.
    EXPECT_LT(QFile::encodeName(fixture.socket()).size(), qsizetype(sizeof(sockaddr_un::sun_path)));
    EXPECT_EQ(QFileInfo(fixture.socket()).path(), AppProfile::shortSocketFolder());
    // Another data folder has a socket of its own there.
    EXPECT_NE(AppProfile::fromArguments({QStringLiteral("Harnix"), QStringLiteral("--qa-profile"),
                                         QStringLiteral("--qa-data-dir"), data + QStringLiteral("2")})
                  .instanceSocketPath(),
              fixture.socket());

    SingleInstance first(fixture.lock(), fixture.socket());
    ASSERT_EQ(first.acquire(true), SingleInstance::Outcome::primary);
    // An empty message together with primary means that the socket was made too, not just the
    // lock.
    EXPECT_EQ(first.errorString(), QString());
    EXPECT_EQ(modeOf(AppProfile::shortSocketFolder()), 0700);
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&reopens] { ++reopens; });
    EXPECT_EQ(secondLaunch(fixture, true), SingleInstance::Outcome::handedOver);
    for (int i = 0; i < 500 && reopens == 0; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(reopens, 1);
}

TEST(SingleInstanceTest, ALockWhoseProcessEndedIsTakenOverAtOnceEvenBeforeItIsReaped)
{
    InstanceFixture fixture;
    // A process that ended but was not reaped yet, as a crashed copy under a busy parent.
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // The child needs a moment to end, so this polls up to 200 times with 10 ms between tries,
    // about two seconds at most.
    for (int i = 0; i < 200 && !SingleInstance::hasEnded(child); ++i) {
        usleep(10000);
    }
    // An ended child that was not reaped keeps its process id, and a signal probe with kill still
    // finds it. Its state has to be looked at to see that it has ended.
    EXPECT_TRUE(SingleInstance::hasEnded(child));
    EXPECT_FALSE(SingleInstance::hasEnded(getpid()));
    // Zero is no usable process id and must not count as ended, otherwise a lock naming it would
    // look abandoned.
    EXPECT_FALSE(SingleInstance::hasEnded(0));

    {
        // Only the lock is carried past this copy's destructor here, since the test is about
        // judging the process named in it.
        SingleInstance crashed(fixture.lock(), fixture.socket());
        ASSERT_EQ(crashed.acquire(true), SingleInstance::Outcome::primary);
        QFile lock(fixture.lock());
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = lock.readAll().split('\n');
        lock.close();
        lines[0] = QByteArray::number(child);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(lines.join('\n'));
        lock.close();
        ::rename(QFile::encodeName(fixture.lock()).constData(),
                 QFile::encodeName(fixture.lock() + QStringLiteral(".kept")).constData());
    }
    ::rename(QFile::encodeName(fixture.lock() + QStringLiteral(".kept")).constData(),
             QFile::encodeName(fixture.lock()).constData());

    // Also a background launch (the login item) takes it over instead of ending silently.
    SingleInstance next(fixture.lock(), fixture.socket());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(next.acquire(false), SingleInstance::Outcome::primary) << next.errorString().toStdString();
    // Taking over must not include a wait for the dead copy to answer.
    EXPECT_LT(timer.elapsed(), 1000);
    int status = 0;
    // Reaping comes last on purpose: during the whole acquire above the child has to stay ended
    // but unreaped.
    waitpid(child, &status, 0);
}

TEST(SingleInstanceTest, AnUnusableDataFolderIsNamed)
{
    InstanceFixture fixture;
    // A file stands where the data folder should be.
    QFile blocker(fixture.scratch.path() + QStringLiteral("/data"));
    // Opening for writing creates the empty file, which keeps a folder of the same name from being
    // made.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SingleInstance instance(fixture.lock(), fixture.socket());
    // Without a lock no copy can be primary, unlike a missing socket, which is tolerated.
    EXPECT_EQ(instance.acquire(true), SingleInstance::Outcome::failed);
    EXPECT_TRUE(instance.errorString().startsWith(QStringLiteral("cannot use its data folder ") +
                                                  fixture.scratch.path() + QStringLiteral("/data")))
        << instance.errorString().toStdString();
}

TEST(SingleInstanceTest, NeverHandsOverToAListenerOfAnotherUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a listener of another user needs root to start";
    }
    InstanceFixture fixture;
    // The running copy holds the lock; another account took the socket's name before it.
    SingleInstance running(fixture.lock(), fixture.socket() + QStringLiteral(".own"));
    // Listens under a different name, so the lock is properly held while the path the second copy
    // tries belongs to someone else.
    ASSERT_EQ(running.acquire(false), SingleInstance::Outcome::primary);
    // The child writes one byte here once it is listening, so the second launch cannot run too
    // early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const QByteArray path = QFile::encodeName(fixture.socket());
    const pid_t impostor = ::fork();
    if (impostor == 0) {
        // It answers every request as the real copy would.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The extra byte copies the terminating zero of the path.
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()) + 1);
        // The order matters. Binding as root gives access to the scratch folder, and the group is
        // changed before the user because that right is lost with root. Listening comes last,
        // since Linux records the credentials a connecting client sees at that call.
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setgid(54321) != 0 || ::setuid(54321) != 0 || ::listen(listener, 4) != 0) {
            ::_exit(1);
        }
        (void)!::write(ready[1], "r", 1);
        // Never returns, so the child cannot run on into the rest of the test; the parent ends it
        // with a signal.
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            char request[64];
            (void)!::read(client, request, sizeof request);
            (void)!::write(client, SingleInstance::acknowledgement,
                           std::strlen(SingleInstance::acknowledgement));
            ::close(client);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child listens. The parent has closed its own writing end, so if the child
    // fails and exits, this reads 0 bytes and the assertion fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    SingleInstance second(fixture.lock(), fixture.socket());
    // The impostor sends the right acknowledgement, so a check of the reply's text alone would
    // give handedOver. Who is listening must count.
    EXPECT_EQ(second.acquire(true, std::chrono::milliseconds(2000)), SingleInstance::Outcome::failed);
    EXPECT_TRUE(second.errorString().contains(QStringLiteral("not run by you")))
        << second.errorString().toStdString();
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
}

TEST(SingleInstanceTest, ALockFileThatCannotBeMadeIsSaidWithTheSystemsReason)
{
    const QString path = QStringLiteral("/home/ada/.local/share/com.pelgrove.Tambrel/Harnix.lock");
    for (const int systemError : {EPERM, EIO, ENOSPC, EMLINK}) {
        const QString message = SingleInstance::unusableLockMessage(path, systemError);
        EXPECT_EQ(message, QStringLiteral("cannot use the lock file ") + path + QStringLiteral(": ") +
                               QString::fromLocal8Bit(std::strerror(systemError)));
    }
    // An error number of 0 means that no reason is known, so the message ends after the path
    // without a colon.
    EXPECT_EQ(SingleInstance::unusableLockMessage(path, 0),
              QStringLiteral("cannot use the lock file ") + path);

    // A data folder made immutable refuses the lock file with "Operation not permitted", which the
    // permission check does not cover (the folder's mode allows writing).
    InstanceFixture fixture;
    const QString folder = QFileInfo(fixture.lock()).path();
    // The folder is made beforehand because the immutable flag needs something to be set on.
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    const auto chattr = [&](const char* flag) {
        const QString command = QStringLiteral("chattr %1 '%2' 2>/dev/null").arg(QLatin1String(flag), folder);
        return std::system(command.toLocal8Bit().constData()) == 0;
    };
    // Setting the flag needs privileges and a file system that supports it. Without them the test
    // ends here, with the message texts already checked.
    if (!chattr("+i")) {
        std::printf("chattr +i is not available here: the reason was checked with the errno values above\n");
        return;
    }
    // Clears the flag on every way out of the test. It is declared after the fixture and so
    // destroyed before it, because an immutable folder could not be deleted with the scratch
    // folder.
    struct Mutable
    {
        std::function<void()> undo;
        ~Mutable() { undo(); }
    } restore{[&] { chattr("-i"); }};
    SingleInstance instance(fixture.lock(), fixture.socket());
    EXPECT_EQ(instance.acquire(false), SingleInstance::Outcome::failed);
    EXPECT_EQ(instance.errorString(), SingleInstance::unusableLockMessage(fixture.lock(), EPERM));
}
