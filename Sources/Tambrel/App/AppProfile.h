#pragma once

#include "Shell/LaunchAtLoginManager.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tambrel {

// What the command line decides for this run, and where this run keeps its files.
//
// "--background": start without showing the history panel (at login). "--qa-profile" with
// "--qa-data-dir <folder>": a test run whose settings, history folder and secret-service item all
// belong to that folder, so that it never reads or changes the user's own. (The command line lets
// "--qa-profile" through only with an absolute folder; given other arguments, "--qa-profile"
// without one keeps the login item untouched but uses the standard places.) A plain value; any
// thread.
struct AppProfile
{
    QStringList arguments; // the process's arguments, the program path first
    bool isBackgroundLaunch = false;
    bool isQAProfile = false;
    // The test folder given with "--qa-data-dir" (absolute, cleaned), only with "--qa-profile".
    std::optional<QString> qaDataFolder;
    // Started from the build folder rather than an installation (set by the program from where
    // it lies): the login item is then off until the user switches it on.
    bool runsFromBuildFolder = false;

    [[nodiscard]] static AppProfile fromArguments(const QStringList& arguments);

    // The history folder: the test folder, else "$XDG_DATA_HOME/com.pelgrove.Tambrel".
    [[nodiscard]] QString dataFolder() const;
    // The secret-service service name of the archive key: the standard one, or for a test folder
    // the standard one followed by ".qa.<suffix of the folder>".
    [[nodiscard]] QString archiveKeyService() const;
    // The name a keyring manager shows for an item of archiveKeyService() under `account`: the key
    // of the clipboard history and passwords, one kept aside named by its account, and a test run's
    // marked as such.
    [[nodiscard]] QString archiveKeyLabel(const QString& account) const;
    // The settings folder: "<test folder>/settings" for a test run with a test folder, so that it
    // never reads or writes the user's settings; else AppPreferences::standardSettingsFolder().
    [[nodiscard]] QString settingsFolder() const;
    // The socket through which a second launch reaches this run: in $XDG_RUNTIME_DIR when that is
    // a folder of the user's with mode 0700 (else the data folder), named after the data folder,
    // so test runs and the user's run never meet. A path too long for a local socket (a long home
    // without a runtime folder) is replaced by one in shortSocketFolder().
    [[nodiscard]] QString instanceSocketPath() const;
    // "/tmp/harnix-<user id>": the folder of sockets whose usual path does not fit. SingleInstance
    // makes it private and checks it before use.
    [[nodiscard]] static QString shortSocketFolder();
    // The lock that keeps a second copy away from the data folder.
    [[nodiscard]] QString instanceLockPath() const;

    // The login item this run may change: the user's autostart entry, or for a test run one in
    // "<data folder>/autostart", so that a test never touches the user's.
    [[nodiscard]] LaunchAtLoginManager loginItem() const;

    // Whether the program in `programFolder` runs from its build folder: its helper programs lie
    // beside it there, while an installation keeps them in "../libexec/harnix/".
    [[nodiscard]] static bool isBuildFolder(const QString& programFolder);

    // A helper program of the installation: beside the running program (the build tree), else in
    // "../libexec/harnix/" relative to it (an installation). Absolute; empty when neither exists.
    [[nodiscard]] static QString helperProgram(const QString& programFolder, const QString& name);
};

} // namespace tambrel
