/*
 * Turns the command line into a profile and derives from it the places and names that keep one run
 * apart from another: data, settings, lock, socket, key entry and login item. fromArguments()
 * fills the fields; the other methods work out their answer on each call and store nothing.
 * Several of them depend on qaDataFolder, which is set only when the QA flag comes with an
 * absolute folder, while loginItem() looks at the flag alone.
 */
#include "App/AppProfile.h"

#include "Keychain/KeychainKeyStore.h"
#include "Shell/AppPreferences.h"
#include "Store/EncryptedArchiveStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tambrel {

AppProfile AppProfile::fromArguments(const QStringList& arguments)
{
    AppProfile profile;
    profile.arguments = arguments;
    // The first argument is the program's own name, so it is not searched for options.
    const QStringList options = arguments.mid(1);
    profile.isBackgroundLaunch = options.contains(QStringLiteral("--background"));
    profile.isQAProfile = options.contains(QStringLiteral("--qa-profile"));
    if (profile.isQAProfile) {
        const std::optional<QString> folder = AppPreferences::argumentValue(options, u"--qa-data-dir");
        if (folder && !folder->isEmpty() && QDir::isAbsolutePath(*folder)) {
            // Cleaning makes different spellings of a folder agree: "/tmp/a/../b" becomes
            // "/tmp/b", and the suffixes derived from it then match too.
            profile.qaDataFolder = QDir::cleanPath(*folder);
        }
    }
    return profile;
}

QString AppProfile::dataFolder() const
{
    return qaDataFolder ? *qaDataFolder : EncryptedArchiveStore::defaultDirectory();
}

QString AppProfile::archiveKeyService() const
{
    const QString standard = KeychainKeyStore::archiveKey().service;
    if (!qaDataFolder) {
        return standard;
    }
    return standard + QStringLiteral(".qa.") + AppPreferences::stableDomainSuffix(*qaDataFolder);
}

QString AppProfile::archiveKeyLabel(const QString& account) const
{
    QString label = QStringLiteral("Harnix clipboard history and passwords key");
    if (account != KeychainKeyStore::archiveKey().account) {
        label += QStringLiteral(" (kept aside as %1)").arg(account);
    }
    if (qaDataFolder) {
        label += QStringLiteral(", test run");
    }
    return label;
}

QString AppProfile::instanceSocketPath() const
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only a runtime folder that is the user's alone: in a shared one another user could take the
    // socket's name first.
    struct stat st;
    // lstat does not follow a symbolic link, so a link fails the directory test. The mode must be
    // exactly 0700, with the set-id and sticky bits counted: 0750 and 01700 both fall back to the
    // data folder.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) ||
        ::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        folder = dataFolder();
    }
    // Taken from the data folder even when the socket goes in the runtime folder, so runs with
    // different data can share that folder under separate socket names.
    const QString suffix = AppPreferences::stableDomainSuffix(dataFolder());
    const QString path =
        folder + QStringLiteral("/com.pelgrove.Tambrel.") + suffix + QStringLiteral(".socket");
    // A local socket's path must fit in sockaddr_un, with its terminating zero.
    if (QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path))) {
        return path;
    }
    // Reached when the encoded path is too long: Linux gives sun_path 108 bytes, so 107 is the
    // longest that passes above.
    return shortSocketFolder() + u'/' + suffix + QStringLiteral(".socket");
}

QString AppProfile::shortSocketFolder()
{
    return QStringLiteral("/tmp/harnix-") + QString::number(::geteuid());
}

QString AppProfile::settingsFolder() const
{
    return qaDataFolder ? *qaDataFolder + QStringLiteral("/settings")
                        : AppPreferences::standardSettingsFolder();
}

QString AppProfile::instanceLockPath() const
{
    return dataFolder() + QStringLiteral("/Harnix.lock");
}

LaunchAtLoginManager AppProfile::loginItem() const
{
    if (isQAProfile) {
        return LaunchAtLoginManager(dataFolder() + QStringLiteral("/autostart"),
                                    LaunchAtLoginManager::currentExecutablePath());
    }
    return LaunchAtLoginManager::standard();
}

bool AppProfile::isBuildFolder(const QString& programFolder)
{
    const QFileInfo helper(programFolder + QStringLiteral("/TambrelOCRWorker"));
    return helper.isFile() && helper.isExecutable();
}

QString AppProfile::helperProgram(const QString& programFolder, const QString& name)
{
    // Order matters, since the first executable file wins: for a program in /usr/bin, that folder
    // comes before /usr/libexec/harnix. An empty string means neither has the helper.
    const QStringList candidates = {
        programFolder + u'/' + name,
        QDir::cleanPath(programFolder + QStringLiteral("/../libexec/harnix/") + name)};
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) {
            return info.absoluteFilePath();
        }
    }
    return QString();
}

} // namespace tambrel
