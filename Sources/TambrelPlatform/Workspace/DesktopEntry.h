#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tambrel {

// How an application names itself on a freedesktop desktop: its desktop-file id (the file name
// of its .desktop entry without the extension, or its Flatpak id) and the entry's Name.
// Stateless; callable from any thread.
class DesktopEntry
{
public:
    // The desktop-file path and id a process was started with, from its environment block
    // (NUL-separated "KEY=value" entries, as in /proc/<pid>/environ). The launcher's variable
    // counts only when it names this process (its _PID variable equals `pid`): children inherit
    // it, and a program started from a terminal is not the terminal.
    struct Launch
    {
        QString id;
        std::optional<QString> desktopFilePath; // when the launcher named the file
    };
    [[nodiscard]] static std::optional<Launch> launchFromEnvironment(const QByteArray& environment,
                                                                     int64_t pid);

    // The keys of the [Desktop Entry] group with their raw values; localized keys such as
    // "Name[de]" stay apart from "Name", and the first occurrence of a key counts.
    [[nodiscard]] static QHash<QByteArray, QByteArray> mainGroup(const QByteArray& contents);

    // The unlocalized Name of the [Desktop Entry] group; nothing when absent or empty.
    [[nodiscard]] static std::optional<QString> name(const QByteArray& contents);

    // The id of a desktop file: its file name without ".desktop".
    [[nodiscard]] static QString idForPath(const QString& path);

    // Where the entry with `id` lives: the first "applications/<id>.desktop" found under the
    // data folders (XDG_DATA_HOME, then XDG_DATA_DIRS, with their standard defaults).
    [[nodiscard]] static std::optional<QString> locate(const QString& id);
    [[nodiscard]] static QStringList dataFolders();

    // The entry a Wayland application id names: "applications/<id>.desktop" as locate() finds it,
    // else the first entry whose id equals it but for case, or whose StartupWMClass equals it (an
    // application whose windows carry another id than its entry's file name). Reads the disk.
    [[nodiscard]] static std::optional<QString> locateForAppId(const QString& appId);

    // The start of a regular file, at most `maxReadSize` bytes. The paths come from other processes
    // (their environment, their window ids), so a FIFO or a device there must neither block the
    // caller nor be read at all; anything else gives nothing.
    static constexpr qint64 maxReadSize = 256 * 1024;
    [[nodiscard]] static QByteArray readFile(const QString& path);

    // The class part of a WM_CLASS value ("instance\0class\0"), or the instance when no class.
    [[nodiscard]] static std::optional<QString> windowClass(const QByteArray& wmClass);
};

} // namespace tambrel
