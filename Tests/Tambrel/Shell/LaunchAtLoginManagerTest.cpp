/*
 * Checks how the desktop entry that starts the program at login is written, read back, reconciled
 * with the setting and removed. The tests point LaunchAtLoginManager at a folder inside a
 * temporary directory, so managers built for different program paths share one entry file, and
 * steps within a test build on what the previous step left there. Escaping and the switched-off
 * check are also tried on plain text, without a file. The failure cases expect an error result and
 * no entry.
 */
#include "Shell/LaunchAtLoginManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tambrel;

namespace {

// A file that cannot be opened reads as empty, so a missing entry shows up as a failed comparison
// in the caller rather than as an error here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The parent folder must exist, since QFile does not create it. ASSERT_TRUE needs a void function
// and leaves only this helper: the calling test goes on after a failure.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// The Exec line of an entry, without "Exec=".
QString execLine(const QByteArray& entry)
{
    // Takes the first matching line and drops the five characters of the key. The file's string
    // escapes are not undone, so expected values must hold the text exactly as it stands on disk.
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec=")) {
            return QString::fromUtf8(line.mid(5));
        }
    }
    return QString();
}

class LaunchAtLoginManagerTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with its own empty
    // directory, which is deleted afterwards.
    QTemporaryDir m_home;
    // Two levels below the temporary directory, neither of which exists at first: enabling has to
    // create both.
    QString folder() const { return m_home.path() + QStringLiteral("/config/autostart"); }
    LaunchAtLoginManager manager(const QString& executable = QStringLiteral("/usr/bin/Harnix")) const
    {
        return LaunchAtLoginManager(folder(), executable);
    }
};

} // namespace

TEST_F(LaunchAtLoginManagerTest, EnablingCreatesTheFolderAndAReadableEntryThatStartsInTheBackground)
{
    const LaunchAtLoginManager login = manager();
    EXPECT_EQ(login.filePath(), folder() + QStringLiteral("/com.pelgrove.Tambrel.desktop"));
    EXPECT_EQ(login.entryState(), LaunchAtLoginManager::EntryState::absent);

    ASSERT_TRUE(login.setEnabled(true).ok());

    const QByteArray entry = readAll(login.filePath());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    EXPECT_EQ(execLine(entry), QStringLiteral("/usr/bin/Harnix --background"));
    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(login.filePath()).constData(), &info), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
    // Equality with 0644 means the owner may write, everyone may read and nothing else is set.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(login.entryState(), LaunchAtLoginManager::EntryState::enabled);
    // No temporary file may stay beside the finished entry.
    EXPECT_FALSE(QFileInfo::exists(login.filePath() + QStringLiteral(".tmp")));
}

TEST_F(LaunchAtLoginManagerTest, ExecLineQuotesAndEscapesProgramPaths)
{
    struct Case
    {
        const char* path;
        // The text as it stands in the file; the C++ literal adds one more layer of escaping. For
        // a"b the quoting rule puts one backslash before the quote, the file's escaping doubles
        // it, and the literal spells those two backslashes as four. A percent sign is doubled but
        // does not by itself call for quotes, while a space does.
        const char* exec;
    };
    // Quoting rule of the Exec key, then the string escapes of the file: a backslash inside quotes
    // is written as four, a dollar sign as two backslashes and the sign.
    const Case cases[] = {
        {"/opt/harnix/Harnix", "/opt/harnix/Harnix"},
        {"/opt/My Apps/Harnix", "\"/opt/My Apps/Harnix\""},
        {"/opt/100%/Harnix", "/opt/100%%/Harnix"},
        {"/opt/50% off/Harnix", "\"/opt/50%% off/Harnix\""},
        {"/opt/a\"b/Harnix", "\"/opt/a\\\\\"b/Harnix\""},
        {"/opt/$HOME/Harnix", "\"/opt/\\\\$HOME/Harnix\""},
        {"/opt/back\\slash/Harnix", "\"/opt/back\\\\\\\\slash/Harnix\""},
        {"/opt/`tick`/Harnix", "\"/opt/\\\\`tick\\\\`/Harnix\""},
        {"/opt/it's/Harnix", "\"/opt/it's/Harnix\""},
        {"/opt/a;b&c|d/Harnix", "\"/opt/a;b&c|d/Harnix\""},
        {"/opt/new\nline/Harnix", "\"/opt/new\\nline/Harnix\""},
        {"/opt/Ünïcødé/Harnix", "/opt/Ünïcødé/Harnix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(LaunchAtLoginManager::escapeExecArgument(path), QString::fromUtf8(c.exec));
        // The same argument inside a whole entry. The option follows the closing quote; within the
        // quotes it would become part of the program's path.
        EXPECT_EQ(execLine(LaunchAtLoginManager::desktopEntry(path)),
                  QString::fromUtf8(c.exec) + QStringLiteral(" --background"));
    }
    // A line break never splits the entry.
    EXPECT_EQ(LaunchAtLoginManager::desktopEntry(QStringLiteral("/a\nb")).count('\n'),
              LaunchAtLoginManager::desktopEntry(QStringLiteral("/ab")).count('\n'));
}

TEST_F(LaunchAtLoginManagerTest, DisablingRemovesTheEntryAndAnAbsentEntryIsNoFailure)
{
    const LaunchAtLoginManager login = manager();
    // Disabling before anything exists must succeed without creating the folder as a side effect.
    EXPECT_TRUE(login.setEnabled(false).ok());
    EXPECT_FALSE(QFileInfo::exists(folder())); // nothing created
    ASSERT_TRUE(login.setEnabled(true).ok());
    ASSERT_TRUE(login.setEnabled(false).ok());
    EXPECT_FALSE(QFileInfo::exists(login.filePath()));
    EXPECT_EQ(login.entryState(), LaunchAtLoginManager::EntryState::absent);
}

TEST_F(LaunchAtLoginManagerTest, ReconciliationFollowsTheSettingButNeverSwitchesOnWhatTheDesktopSwitchedOff)
{
    using R = LaunchAtLoginManager::Reconciliation;
    const LaunchAtLoginManager login = manager(QStringLiteral("/old/place/Harnix"));

    // Off and no entry: nothing is touched.
    auto outcome = login.reconcile(false);
    // Asserted before the value is read, as a failed outcome holds no reconciliation to compare.
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, R::untouched);
    EXPECT_FALSE(QFileInfo::exists(folder()));

    // On: written; after the program moved, rewritten with the new path.
    outcome = login.reconcile(true);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, R::written);
    // Same folder, other program path: this manager finds the entry the first one wrote, as after
    // the program was moved.
    const LaunchAtLoginManager moved = manager(QStringLiteral("/new/place/Harnix"));
    outcome = moved.reconcile(true);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, R::written);
    EXPECT_EQ(execLine(readAll(moved.filePath())), QStringLiteral("/new/place/Harnix --background"));

    // Switched off by the desktop, both ways desktops do it: kept as the user left it.
    for (const QByteArray& switchedOff :
         {QByteArray("Hidden=true\n"), QByteArray("X-GNOME-Autostart-enabled=false\n")}) {
        SCOPED_TRACE(switchedOff.constData());
        // The enabled=true line is taken out first so that it cannot contradict the line appended.
        // The entry deliberately names the old path although this manager has the new one, so a
        // rewrite would change the bytes.
        const QByteArray entry = LaunchAtLoginManager::desktopEntry(QStringLiteral("/old/place/Harnix"))
                                     .replace("X-GNOME-Autostart-enabled=true\n", "") +
                                 switchedOff;
        writeFile(moved.filePath(), entry);
        EXPECT_EQ(moved.entryState(), LaunchAtLoginManager::EntryState::disabledByDesktop);
        outcome = moved.reconcile(true);
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(*outcome, R::keptDisabledByDesktop);
        // Compared byte for byte: even the outdated program path stays, because updating it would
        // mean rewriting an entry the user switched off.
        EXPECT_EQ(readAll(moved.filePath()), entry);
    }

    // The settings switch turning it on again is the user's explicit choice.
    ASSERT_TRUE(moved.setEnabled(true).ok());
    // Unlike reconcile(true), setEnabled(true) replaces a switched-off entry.
    EXPECT_EQ(moved.entryState(), LaunchAtLoginManager::EntryState::enabled);

    // Off with an entry: removed.
    outcome = moved.reconcile(false);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, R::removed);
    EXPECT_FALSE(QFileInfo::exists(moved.filePath()));
}

TEST_F(LaunchAtLoginManagerTest, SwitchedOffIsReadOnlyFromTheMainGroup)
{
    // Spaces around the equals sign are accepted. The next lines show that a false value, a
    // commented line and a key in another group do not count as switched off.
    EXPECT_TRUE(LaunchAtLoginManager::isSwitchedOff("[Desktop Entry]\nName=x\nHidden = true\n"));
    EXPECT_FALSE(LaunchAtLoginManager::isSwitchedOff("[Desktop Entry]\nHidden=false\n"));
    EXPECT_FALSE(LaunchAtLoginManager::isSwitchedOff("[Desktop Entry]\n#Hidden=true\n"));
    EXPECT_FALSE(LaunchAtLoginManager::isSwitchedOff("[Desktop Action x]\nHidden=true\n"));
    // This key has the opposite sense to Hidden: true means the entry is active, and only false
    // switches it off.
    EXPECT_FALSE(LaunchAtLoginManager::isSwitchedOff("[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n"));
}

TEST_F(LaunchAtLoginManagerTest, AFolderThatCannotBeCreatedIsReportedAndNothingIsWritten)
{
    // Creates only the parent, so that a plain file can take the folder's own name and creating
    // the folder fails whatever rights the tests run with.
    QDir().mkpath(m_home.path() + QStringLiteral("/config"));
    writeFile(folder(), "a file where the folder belongs");
    const auto result = manager().setEnabled(true);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().message().isEmpty());
    // Reconciling passes the failure on instead of reporting the entry as written.
    const auto reconciled = manager().reconcile(true);
    EXPECT_FALSE(reconciled.ok());

    // No program path known: refused rather than writing an entry that starts nothing.
    const LaunchAtLoginManager unknown(m_home.path() + QStringLiteral("/other"), QString());
    // Nothing stands in the way of this folder, so the refusal comes from the empty program path.
    EXPECT_FALSE(unknown.setEnabled(true).ok());
    EXPECT_FALSE(QFileInfo::exists(unknown.filePath()));
}

TEST_F(LaunchAtLoginManagerTest, TheRunningProgramIsReadFromTheKernel)
{
    const QString path = LaunchAtLoginManager::currentExecutablePath();
    EXPECT_TRUE(QFileInfo(path).isAbsolute());
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    // Tied to the name of the test executable: renaming that build target means changing this line
    // too.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("TambrelShellTests"));
}
