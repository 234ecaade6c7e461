#pragma once

#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"

#include <QByteArray>
#include <QString>

#include <variant>

namespace tambrel {

// Starting Harnix when the user logs in, through an XDG autostart entry:
// "$XDG_CONFIG_HOME/autostart/com.pelgrove.Tambrel.desktop", whose Exec line starts this very
// program (its path read from /proc/self/exe, never from the first argument) with "--background".
// The desktop's session manager reads the entry at the next login; nothing is started now.
//
// The entry is written whole and atomically, then given mode 0644. Desktops switch an entry off
// without removing it ("Hidden=true", or GNOME's "X-GNOME-Autostart-enabled=false"); such an entry
// counts as the user's "off" and is never switched back on by the start-up reconciliation, only by
// an explicit setEnabled(true) (the settings switch).
//
// Holds only its two paths; every call reads the disk afresh. Main thread only.
class LaunchAtLoginManager
{
public:
    using Done = std::monostate;

    static constexpr const char* fileName = "com.pelgrove.Tambrel.desktop";
    static constexpr const char* backgroundArgument = "--background";

    enum class EntryState
    {
        absent,            // no entry
        enabled,           // an entry the session manager will start
        disabledByDesktop, // an entry switched off in the desktop's own settings
    };

    // What the start-up reconciliation did.
    enum class Reconciliation
    {
        untouched,             // nothing to do
        written,               // the entry was (re)written for the current program
        removed,               // the entry was removed
        keptDisabledByDesktop, // wanted on, but the desktop's switch is off: left as it is
    };

    // `autostartFolder`: the folder of the entry; `executablePath`: the program the entry starts.
    LaunchAtLoginManager(QString autostartFolder, QString executablePath);
    // "$XDG_CONFIG_HOME/autostart" (~/.config when unset or relative) and this process's program.
    [[nodiscard]] static LaunchAtLoginManager standard();

    // The program this process runs, from /proc/self/exe (a path the kernel marks as deleted,
    // because the package was upgraded while running, gives the path the new program has); empty
    // when it cannot be read.
    [[nodiscard]] static QString currentExecutablePath();

    [[nodiscard]] const QString& filePath() const { return m_filePath; }
    [[nodiscard]] const QString& executablePath() const { return m_executablePath; }

    [[nodiscard]] EntryState entryState() const;

    // true: creates the folder when missing, writes the entry (switched on) and sets mode 0644;
    // a failure of the last step leaves the written entry. false: removes the entry; an absent
    // entry is success.
    [[nodiscard]] Expected<Done, FileSystemError> setEnabled(bool enabled) const;

    // Brings the entry in line with the launch-at-login setting at start-up: nothing when there
    // is no entry and none is wanted; with the setting on, the entry is rewritten (so it names
    // the current program) unless the desktop switched it off; with the setting off, it is
    // removed.
    [[nodiscard]] Expected<Reconciliation, FileSystemError> reconcile(bool wanted) const;

    // The entry's content for `executablePath`.
    [[nodiscard]] static QByteArray desktopEntry(const QString& executablePath);
    // One Exec argument as written in a desktop file: quoted when it holds a reserved character
    // (with '"', '`', '$' and '\' escaped inside the quotes), '%' doubled, and then the file's
    // string escapes applied ('\' doubled, line breaks and tabs as \n, \r, \t).
    [[nodiscard]] static QString escapeExecArgument(const QString& argument);
    // Whether the entry's [Desktop Entry] group says it is switched off.
    [[nodiscard]] static bool isSwitchedOff(const QByteArray& contents);

private:
    QString m_folder;
    QString m_filePath;
    QString m_executablePath;
};

} // namespace tambrel
