#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "TestSupport/CoreDumpTesting.h"
#include "TestSupport/XTestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

// The real program under an X server of its own, with a scratch home: it starts, captures a copy,
// hands over to itself on a second launch, survives being killed, and keeps the copy across a
// termination by signal; installed, it starts at login, and its desktop entries pass the desktop's
// checks.
using namespace tambrel;
using namespace tambrel::testing;

namespace {

class Harnix
{
public:
    // `withoutCapabilities`: run it as an ordinary user would, also when the test runs as root.
    Harnix(const QProcessEnvironment& environment, QStringList arguments = {},
           const QString& program = QStringLiteral(HARNIX_PROGRAM), bool withoutCapabilities = false)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setChildProcessModifier([withoutCapabilities] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (withoutCapabilities && !dropAllCapabilities()) {
                ::_exit(127);
            }
        });
        m_process.start(program, arguments);
    }
    ~Harnix()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool waitForLine(const QByteArray& line, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        return waitUntil(
                   [&] {
                       m_errors += m_process.readAllStandardError();
                       return m_errors.contains(line) || m_process.state() == QProcess::NotRunning;
                   },
                   timeout) &&
               m_errors.contains(line);
    }
    bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        const bool ended = waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeout);
        m_errors += m_process.readAllStandardError();
        return ended;
    }
    void signal(int number) { ::kill(pid(), number); }
    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    const QByteArray& errors() const { return m_errors; }

private:
    QProcess m_process;
    QByteArray m_errors;
};

const QByteArray kReady = "Harnix: capturing clipboard changes";

} // namespace

TEST(HarnixSmokeTest, CapturesACopyAndKeepsItThroughSignalsAndRestarts)
{
    // A desktop with a window manager, as Harnix meets it at login.
    const std::unique_ptr<BackgroundProgram> windowManager = startWindowManager();
    ASSERT_NE(windowManager, nullptr);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString runtime = home.path() + QStringLiteral("/run");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QString text =
        QStringLiteral("smoke test clip ") + QUuid::createUuid().toString(QUuid::WithoutBraces);

    {
        Harnix first(environment, {QStringLiteral("--background")}, QStringLiteral(HARNIX_PROGRAM), true);
        ASSERT_TRUE(first.waitForLine(kReady)) << first.errors().constData();
        // Its memory holds keys and the history: no core file, and no reading it through /proc.
        EXPECT_EQ(coreFileLimit(first.pid()), QByteArray("0 0"));
        EXPECT_FALSE(readableByTheSameUser(first.pid()));

        {
            BackgroundProgram copier(
                QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet")},
                text.toUtf8());
            ASSERT_TRUE(copier.running());
            // Captured from the change notification within moments; the wait only covers a slow
            // (sanitized) build.
            QElapsedTimer timer;
            timer.start();
            waitUntil([&] { return timer.elapsed() > 2000; }, std::chrono::seconds(5));
        }

        // A second launch hands over to the first and ends at once.
        Harnix second(environment);
        ASSERT_TRUE(second.waitForEnd()) << second.errors().constData();
        EXPECT_EQ(second.exitCode(), 0) << second.errors().constData();
        EXPECT_FALSE(second.errors().contains(kReady));
        // The first one shows its history panel.
        bool found = false;
        runProgram(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), QStringLiteral("^Harnix$")},
                   &found);
        EXPECT_TRUE(found);

        first.signal(SIGTERM);
        ASSERT_TRUE(first.waitForEnd());
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0) << first.errors().constData();
    }

    // A copy killed outright leaves its lock and socket; the next start takes them over.
    {
        Harnix killed(environment, {QStringLiteral("--background")});
        ASSERT_TRUE(killed.waitForLine(kReady)) << killed.errors().constData();
        killed.signal(SIGKILL);
        ASSERT_TRUE(killed.waitForEnd());
    }
    {
        Harnix next(environment, {QStringLiteral("--background")});
        ASSERT_TRUE(next.waitForLine(kReady)) << next.errors().constData();
        next.signal(SIGINT);
        ASSERT_TRUE(next.waitForEnd());
        EXPECT_EQ(next.exitCode(), 0) << next.errors().constData();
    }

    // The copy is in the history on disk, as the next start loads it.
    auto secrets = std::make_shared<InMemorySecretItemStore>();
    ArchiveKeyProvider keys(secrets);
    EncryptedArchiveStore archive(home.path() + QStringLiteral("/data/com.pelgrove.Tambrel"), keys);
    auto loaded = archive.load(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(loaded.ok());
    QStringList titles;
    for (const ClipItem& clip : loaded->items) {
        titles << clip.title;
    }
    EXPECT_TRUE(titles.contains(text)) << titles.join(u'|').toStdString();

    // Started from its build folder, it does not start at login unless the user asks.
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/config/autostart")));

    // Installed, its first run writes the login item, naming the installed program; the desktop's
    // own checker accepts both desktop entries.
    const QString prefix = home.path() + QStringLiteral("/prefix");
    bool installed = false;
    const QByteArray log = runProgram(QStringLiteral("cmake"),
                                      {QStringLiteral("--install"), QStringLiteral(HARNIX_BUILD_DIR),
                                       QStringLiteral("--prefix"), prefix},
                                      &installed);
    ASSERT_TRUE(installed) << log.constData();
    QProcessEnvironment fresh = environment;
    fresh.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/fresh-config"));
    fresh.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/fresh-data"));
    {
        Harnix installedRun(fresh, {QStringLiteral("--background")}, prefix + QStringLiteral("/bin/Harnix"));
        ASSERT_TRUE(installedRun.waitForLine(kReady)) << installedRun.errors().constData();
        installedRun.signal(SIGTERM);
        ASSERT_TRUE(installedRun.waitForEnd());
        EXPECT_EQ(installedRun.exitCode(), 0) << installedRun.errors().constData();
    }
    const QString autostart = home.path() + QStringLiteral("/fresh-config/autostart/com.pelgrove.Tambrel.desktop");
    QFile entry(autostart);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains(("Exec=" + prefix + QStringLiteral("/bin/Harnix --background")).toUtf8()));
    for (const QString& file :
         {autostart, prefix + QStringLiteral("/share/applications/com.pelgrove.Tambrel.desktop")}) {
        bool valid = false;
        const QByteArray complaints =
            runProgram(QStringLiteral("desktop-file-validate"), {file}, &valid);
        EXPECT_TRUE(valid) << file.toStdString() << ": " << complaints.constData();
        EXPECT_FALSE(complaints.contains("error")) << complaints.constData();
    }
}

TEST(HarnixSmokeTest, ATestRunKeepsToItsFolderAndIsReachedFromADeepFolderWithoutARuntimeFolder)
{
    // A history folder so deep that a socket beside it would not fit a socket's path, and no
    // runtime folder.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString home = scratch.path() + QStringLiteral("/home");
    const QString data = home + u'/' + QString(110, u'q');
    ASSERT_TRUE(QDir().mkpath(home));
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QStringList testRun{QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir"), data};

    Harnix first(environment, testRun + QStringList{QStringLiteral("--background")});
    ASSERT_TRUE(first.waitForLine(kReady)) << first.errors().constData();
    EXPECT_EQ(QFileInfo(data + QStringLiteral("/Harnix.lock")).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    {
        // A second start reaches the first and ends.
        Harnix second(environment, testRun);
        ASSERT_TRUE(second.waitForEnd()) << second.errors().constData();
        EXPECT_EQ(second.exitCode(), 0) << second.errors().constData();
    }
    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForEnd());
    EXPECT_EQ(first.exitCode(), 0) << first.errors().constData();

    // Its settings are in its own folder, none in the user's.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/config")));
    EXPECT_FALSE(QDir(data + QStringLiteral("/settings")).entryList(QDir::Files).isEmpty());
}

TEST(HarnixSmokeTest, RefusesAHistoryFolderOthersCanChange)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = QFileInfo(home.path()).canonicalFilePath() + QStringLiteral("/data");
    const QString folder = data + QStringLiteral("/com.pelgrove.Tambrel");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Made by another account, open to everyone, with a key of its choosing.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    Harnix refused(environment, {QStringLiteral("--background")});
    ASSERT_TRUE(refused.waitForEnd()) << refused.errors().constData();
    EXPECT_EQ(refused.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(refused.errors());
    EXPECT_TRUE(said.contains(QStringLiteral("“") + folder + QStringLiteral("”"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("chmod go-w '") + folder + u'\'')) << said.toStdString();
    EXPECT_FALSE(said.contains(kReady));
    // Nothing was written into it: no lock, no key.
    EXPECT_TRUE(QDir(folder).isEmpty());
}

int main(int argc, char** argv)
{
    XServer server;
    if (!server.start()) {
        return 1;
    }
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
