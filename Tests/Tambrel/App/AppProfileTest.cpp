/*
 * Tests how the command line decides where a run keeps its data, and how that choice reaches the
 * key service, the lock, the settings and the instance socket. The profiles are built from
 * argument lists alone, so no application starts. Keys go to an in-memory store, while the socket
 * and helper tests use real files in temporary folders, because what those lookups answer depends
 * on what is on disk. The socket test also changes the environment of the whole process.
 */
#include "App/AppProfile.h"
#include "App/ProfileSecretItemStore.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Keychain/KeychainKeyStore.h"
#include "Shell/AppPreferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tambrel;

TEST(AppProfileTest, ReadsTheCommandLine)
{
    const AppProfile plain = AppProfile::fromArguments({QStringLiteral("/usr/bin/Harnix")});
    EXPECT_FALSE(plain.isBackgroundLaunch);
    EXPECT_FALSE(plain.isQAProfile);
    EXPECT_EQ(plain.archiveKeyService(), KeychainKeyStore::archiveKey().service);

    const AppProfile background =
        AppProfile::fromArguments({QStringLiteral("Harnix"), QStringLiteral("--background")});
    EXPECT_TRUE(background.isBackgroundLaunch);
    // Whole arguments only, and never the program path.
    EXPECT_FALSE(AppProfile::fromArguments({QStringLiteral("--background")}).isBackgroundLaunch);
    // Case matters: "--Background" leaves the flag off instead of counting as "--background".
    EXPECT_FALSE(AppProfile::fromArguments({QStringLiteral("Harnix"), QStringLiteral("--Background")})
                     .isBackgroundLaunch);

    // A test folder counts only with the test profile, and only as an absolute path.
    EXPECT_FALSE(AppProfile::fromArguments(
                     {QStringLiteral("Harnix"), QStringLiteral("--qa-data-dir"), QStringLiteral("/tmp/x")})
                     .qaDataFolder);
    // The relative path is dropped, not resolved against the working directory: qaDataFolder stays
    // empty.
    EXPECT_FALSE(AppProfile::fromArguments({QStringLiteral("Harnix"), QStringLiteral("--qa-profile"),
                                            QStringLiteral("--qa-data-dir"), QStringLiteral("relative")})
                     .qaDataFolder);
}

TEST(AppProfileTest, ATestFolderMovesHistoryKeyAndSocketAwayFromTheUsers)
{
    const AppProfile user = AppProfile::fromArguments({QStringLiteral("Harnix")});
    // The folder is given with a doubled and a trailing slash, "/tmp/qa//run/", and comes back
    // from dataFolder() as "/tmp/qa/run". The lock and settings paths expected below start with
    // that cleaned form.
    const AppProfile test =
        AppProfile::fromArguments({QStringLiteral("Harnix"), QStringLiteral("--qa-profile"),
                                   QStringLiteral("--qa-data-dir"), QStringLiteral("/tmp/qa//run/")});
    ASSERT_TRUE(test.isQAProfile);
    EXPECT_EQ(test.dataFolder(), QStringLiteral("/tmp/qa/run"));
    EXPECT_TRUE(
        test.archiveKeyService().startsWith(KeychainKeyStore::archiveKey().service + QStringLiteral(".qa.")));
    EXPECT_NE(test.instanceSocketPath(), user.instanceSocketPath());
    EXPECT_EQ(test.instanceLockPath(), QStringLiteral("/tmp/qa/run/Harnix.lock"));
    EXPECT_EQ(test.settingsFolder(), QStringLiteral("/tmp/qa/run/settings"));
    EXPECT_EQ(user.settingsFolder(), AppPreferences::standardSettingsFolder());
    EXPECT_NE(test.dataFolder(), user.dataFolder());

    auto secrets = std::make_shared<InMemorySecretItemStore>();
    // The wrapper takes the standard service name and the name to use in its place. Callers go on
    // asking for the standard one, and the direct reads of `secrets` show under which name the
    // item really landed.
    ProfileSecretItemStore profiled(secrets, KeychainKeyStore::archiveKey().service,
                                    test.archiveKeyService());
    // write() and remove() give a value that is true on failure, so expecting false here means
    // success. read() is the other way round: its ok() is true when the item was found.
    ASSERT_FALSE(profiled.write(KeychainKeyStore::archiveKey().service, QStringLiteral("primary"), "key"));
    EXPECT_FALSE(secrets->read(KeychainKeyStore::archiveKey().service, QStringLiteral("primary")).ok());
    auto stored = secrets->read(test.archiveKeyService(), QStringLiteral("primary"));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, QByteArray("key"));
    EXPECT_EQ(*profiled.read(KeychainKeyStore::archiveKey().service, QStringLiteral("primary")),
              QByteArray("key"));
    // Removing the test run's item leaves the user's alone.
    ASSERT_FALSE(secrets->write(KeychainKeyStore::archiveKey().service, QStringLiteral("primary"), "user's"));
    // Two "primary" items exist by now, "key" under the test run's service and "user's" under the
    // standard one. A wrapper that passed the standard name straight through would delete the
    // wrong one.
    EXPECT_FALSE(profiled.remove(KeychainKeyStore::archiveKey().service, QStringLiteral("primary")));
    EXPECT_FALSE(secrets->read(test.archiveKeyService(), QStringLiteral("primary")).ok());
    EXPECT_EQ(*secrets->read(KeychainKeyStore::archiveKey().service, QStringLiteral("primary")),
              QByteArray("user's"));
}

TEST(AppProfileTest, TheSocketIsInTheRuntimeFolderOnlyWhenThatIsTheUsersAlone)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.filePath(QStringLiteral("data"));
    // The profile is made once, before the variable is changed, and asked again in each case. So
    // instanceSocketPath() has to look at XDG_RUNTIME_DIR when it is called, not when the profile
    // is built.
    const AppProfile profile = AppProfile::fromArguments(
        {QStringLiteral("Harnix"), QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir"), data});
    const QString runtime = scratch.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // The link leads to the same folder, which is private and the tester's own in that case, so
    // the link itself is the one reason left for refusing it.
    ASSERT_TRUE(QFile::link(runtime, scratch.filePath(QStringLiteral("run-link"))));
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const struct
    {
        const char* name;
        QString folder;
        // Set on `runtime`, even where `folder` names something else.
        mode_t mode;
        uid_t owner;
        // True if the socket belongs in `folder`; otherwise it is expected in the data folder.
        bool usesRuntime;
    } cases[] = {
        {"private", runtime, 0700, ::geteuid(), true},
        {"open to all", runtime, 0777, ::geteuid(), false},
        {"shared with the sticky bit", runtime, 01777, ::geteuid(), false},
        {"readable by others", runtime, 0755, ::geteuid(), false},
        {"a link to a private folder", scratch.filePath(QStringLiteral("run-link")), 0700, ::geteuid(),
         false},
        {"another user's", runtime, 0700, 54321, false},
        {"relative", QStringLiteral("run"), 0700, ::geteuid(), false},
        {"missing", scratch.filePath(QStringLiteral("none")), 0700, ::geteuid(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != ::geteuid() && ::geteuid() != 0) {
            continue; // handing a folder to another user needs root
        }
        ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), c.mode), 0);
        // A group of -1 tells chown to leave the group as it is, so just the owner changes.
        ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), c.owner, static_cast<gid_t>(-1)), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.folder));
        const QString socket = profile.instanceSocketPath();
        EXPECT_EQ(QFileInfo(socket).path(), c.usesRuntime ? c.folder : data) << socket.toStdString();
        ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(AppProfileTest, HelpersAreFoundBesideTheProgramOrInLibexec)
{
    QTemporaryDir root;
    QDir().mkpath(root.path() + QStringLiteral("/bin"));
    QDir().mkpath(root.path() + QStringLiteral("/libexec/harnix"));
    // The file gets a script header and the owner's execute permission. It is only looked up in
    // this test, never run.
    const auto makeExecutable = [](const QString& path) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QString bin = root.path() + QStringLiteral("/bin");
    // Neither folder holds the program yet, and the lookup answers with an empty string, not with
    // a path where nothing is.
    EXPECT_EQ(AppProfile::helperProgram(bin, QStringLiteral("TambrelOCRWorker")), QString());
    // The second place is worked out from the bin folder: for <root>/bin it is
    // <root>/libexec/harnix.
    makeExecutable(root.path() + QStringLiteral("/libexec/harnix/TambrelOCRWorker"));
    EXPECT_EQ(AppProfile::helperProgram(bin, QStringLiteral("TambrelOCRWorker")),
              root.path() + QStringLiteral("/libexec/harnix/TambrelOCRWorker"));
    // From here on both copies exist, and the one beside the program wins. The libexec copy has to
    // be checked before this one is made, as it is hidden afterwards.
    makeExecutable(bin + QStringLiteral("/TambrelOCRWorker"));
    EXPECT_EQ(AppProfile::helperProgram(bin, QStringLiteral("TambrelOCRWorker")),
              bin + QStringLiteral("/TambrelOCRWorker"));
}
