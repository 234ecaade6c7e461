/*
 * Turns what is known of a program, be it an environment block, an application id or a window's
 * class, into a desktop-file id, a path or a display name. Searches go through dataFolders() in
 * order, so an entry in the user's own folder hides a system one with the same id. File contents
 * pass from readFile() to mainGroup(), which parses them into keys that name() and
 * locateForAppId() look up. Failures come back as an empty value or nothing.
 */
#include "Workspace/DesktopEntry.h"

#include "Foundation/UnicodeText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tambrel {

std::optional<DesktopEntry::Launch> DesktopEntry::launchFromEnvironment(const QByteArray& environment,
                                                                        int64_t pid)
{
    std::optional<QByteArray> desktopFile;
    std::optional<QByteArray> desktopFilePid;
    std::optional<QByteArray> flatpakId;
    for (const QByteArray& entry : environment.split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        // Skips entries without '=' or with an empty key. Only the first '=' separates, so a value
        // may hold more of them; of a repeated variable the last one counts.
        if (equals <= 0)
            continue;
        const QByteArray key = entry.left(equals);
        const QByteArray value = entry.mid(equals + 1);
        if (key == "GIO_LAUNCHED_DESKTOP_FILE")
            desktopFile = value;
        else if (key == "GIO_LAUNCHED_DESKTOP_FILE_PID")
            desktopFilePid = value;
        else if (key == "FLATPAK_ID")
            flatpakId = value;
    }
    // toLongLong() gives 0 for text that is no number, so without `pid > 0` a malformed variable
    // would match pid 0. A path not ending in ".desktop" yields no id and falls through to the
    // Flatpak id.
    if (desktopFile && desktopFilePid && desktopFilePid->toLongLong() == pid && pid > 0) {
        const QString path = UnicodeText::fromUtf8(*desktopFile);
        const QString id = idForPath(path);
        if (!id.isEmpty())
            return Launch{id, path};
    }
    if (flatpakId && !flatpakId->isEmpty())
        return Launch{UnicodeText::fromUtf8(*flatpakId), std::nullopt};
    return std::nullopt;
}

QHash<QByteArray, QByteArray> DesktopEntry::mainGroup(const QByteArray& contents)
{
    QHash<QByteArray, QByteArray> keys;
    bool inMainGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.startsWith('#'))
            continue;
        // A blank line has no '=' (-1) and is dropped here too. "Name = A=B" gives the key "Name"
        // and the value "A=B".
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        if (!key.isEmpty() && !keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

std::optional<QString> DesktopEntry::name(const QByteArray& contents)
{
    const QString value = UnicodeText::fromUtf8(mainGroup(contents).value("Name"));
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString DesktopEntry::idForPath(const QString& path)
{
    const QString fileName = QFileInfo(path).fileName();
    if (!fileName.endsWith(QLatin1String(".desktop")))
        return {};
    // ".desktop" is 8 characters long: "/x/org.demo.desktop" gives "org.demo".
    return fileName.chopped(8);
}

QStringList DesktopEntry::dataFolders()
{
    QStringList folders;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    folders << (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : home);
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts))
        folders << dir;
    return folders;
}

std::optional<QString> DesktopEntry::locate(const QString& id)
{
    // A slash would let the id name a file outside the "applications" folder.
    if (id.isEmpty() || id.contains(u'/'))
        return std::nullopt;
    for (const QString& folder : dataFolders()) {
        const QString path = folder + QStringLiteral("/applications/") + id + QStringLiteral(".desktop");
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

std::optional<QString> DesktopEntry::locateForAppId(const QString& appId)
{
    if (const std::optional<QString> exact = locate(appId))
        return exact;
    // locate() gives nothing for an unusable id as well as for one not found, so the unusable ones
    // are sorted out again before the scan.
    if (appId.isEmpty() || appId.contains(u'/'))
        return std::nullopt;
    for (const QString& folder : dataFolders()) {
        QDirIterator entries(folder + QStringLiteral("/applications"), {QStringLiteral("*.desktop")}, QDir::Files);
        while (entries.hasNext()) {
            const QString path = entries.next();
            // The id is compared first because it needs no file read. Both tests run on one entry
            // before the next, so a StartupWMClass match may win over an id match further on.
            if (idForPath(path).compare(appId, Qt::CaseInsensitive) == 0)
                return path;
            const QByteArray windowClass = mainGroup(readFile(path)).value("StartupWMClass");
            if (!windowClass.isEmpty() && UnicodeText::fromUtf8(windowClass) == appId)
                return path;
        }
    }
    return std::nullopt;
}

QByteArray DesktopEntry::readFile(const QString& path)
{
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray data;
    struct stat info;
    // Checks the open descriptor, not the path, so the file tested is the very one read.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[16 * 1024];
        while (data.size() < maxReadSize) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            // Short reads can leave less than a full buffer of room, so the last piece is cut to
            // end exactly at the limit. A read error keeps what came before it.
            data.append(buffer, std::min<qint64>(got, maxReadSize - data.size()));
        }
    }
    ::close(fd);
    return data;
}

std::optional<QString> DesktopEntry::windowClass(const QByteArray& wmClass)
{
    // "a\0B\0" splits into "a", "B" and an empty last part, so the class is at index 1.
    const QList<QByteArray> parts = wmClass.split('\0');
    if (parts.size() >= 2 && !parts[1].isEmpty())
        return UnicodeText::fromUtf8(parts[1]);
    if (!parts.isEmpty() && !parts[0].isEmpty())
        return UnicodeText::fromUtf8(parts[0]);
    return std::nullopt;
}

} // namespace tambrel
