/*
 * Writes, reads and removes a desktop autostart entry that launches this program at login. At
 * start-up, reconcile compares the wanted setting with the entry on disk and calls setEnabled only
 * when something has to change. Both the writing and the check for an up-to-date entry use
 * desktopEntry, so a change to that text makes existing entries stale, and they are rewritten at
 * the next reconciliation unless switched off by the desktop.
 */
#include "Shell/LaunchAtLoginManager.h"

#include "Foundation/SecureFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tambrel {
namespace {

// Characters that oblige an Exec argument of a desktop entry to be quoted.
bool isReserved(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

constexpr qint64 kMaximumEntrySize = 64 * 1024;

} // namespace

// m_filePath is built from m_folder, which works because members are initialised in the order of
// their declaration; m_folder must stay declared first.
LaunchAtLoginManager::LaunchAtLoginManager(QString autostartFolder, QString executablePath)
    : m_folder(std::move(autostartFolder)), m_filePath(m_folder + u'/' + QLatin1String(fileName)),
      m_executablePath(std::move(executablePath))
{
}

LaunchAtLoginManager LaunchAtLoginManager::standard()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return LaunchAtLoginManager(base + QStringLiteral("/autostart"), currentExecutablePath());
}

QString LaunchAtLoginManager::currentExecutablePath()
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString deleted = QStringLiteral(" (deleted)");
    // The suffix is cut only when no file has the full name, so a program really called "x
    // (deleted)" keeps its name, while a replaced /usr/bin/x is found again under its plain path.
    if (target.endsWith(deleted) && !QFileInfo::exists(target)) {
        target.chop(deleted.size());
    }
    return target;
}

LaunchAtLoginManager::EntryState LaunchAtLoginManager::entryState() const
{
    QFile file(m_filePath);
    // exists() follows links and is false for a dangling one; the isSymLink test makes such a link
    // count as present.
    if (!QFileInfo::exists(m_filePath) && !QFileInfo(m_filePath).isSymLink()) {
        return EntryState::absent;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Present but unreadable: it is there, and nothing says it was switched off.
        return EntryState::enabled;
    }
    const QByteArray contents = file.read(kMaximumEntrySize);
    return isSwitchedOff(contents) ? EntryState::disabledByDesktop : EntryState::enabled;
}

Expected<LaunchAtLoginManager::Done, FileSystemError> LaunchAtLoginManager::setEnabled(bool enabled) const
{
    if (!enabled) {
        if (!QFileInfo::exists(m_filePath) && !QFileInfo(m_filePath).isSymLink()) {
            return Done{};
        }
        // ENOENT is success: the entry may have gone between the check above and this call, and
        // absent is what was wanted.
        if (::unlink(QFile::encodeName(m_filePath).constData()) != 0 && errno != ENOENT) {
            return FileSystemError{"unlink", m_filePath, errno};
        }
        return Done{};
    }
    if (m_executablePath.isEmpty()) {
        // An empty path means the program could not be determined. Stopping here keeps an entry
        // with an empty command from being written.
        return FileSystemError{"readlink", QStringLiteral("/proc/self/exe"), ENOENT};
    }
    if (!QDir().mkpath(m_folder)) {
        // mkpath reports only true or false, and errno may be zero afterwards; EACCES then stands
        // in, so the error never carries a code that means success.
        return FileSystemError{"mkdir", m_folder, errno != 0 ? errno : EACCES};
    }
    auto written = SecureFiles::writeAtomically(m_filePath, desktopEntry(m_executablePath));
    if (!written.ok()) {
        return written.error();
    }
    // isCurrent demands exactly this mode, so the two must change together, or every start would
    // rewrite the entry.
    if (::chmod(QFile::encodeName(m_filePath).constData(), 0644) != 0) {
        return FileSystemError{"chmod", m_filePath, errno};
    }
    return Done{};
}

Expected<LaunchAtLoginManager::Reconciliation, FileSystemError>
LaunchAtLoginManager::reconcile(bool wanted) const
{
    const EntryState state = entryState();
    if (state == EntryState::absent && !wanted) {
        return Reconciliation::untouched;
    }
    // Must come before the rewrite below, which would switch the entry on again. With the setting
    // off, a disabled entry passes on and is removed like an enabled one.
    if (wanted && state == EntryState::disabledByDesktop) {
        return Reconciliation::keptDisabledByDesktop;
    }
    if (wanted && state == EntryState::enabled && isCurrent()) {
        return Reconciliation::alreadyCurrent;
    }
    auto done = setEnabled(wanted);
    if (!done.ok()) {
        return done.error();
    }
    return wanted ? Reconciliation::written : Reconciliation::removed;
}

bool LaunchAtLoginManager::isCurrent() const
{
    struct stat info
    {
    };
    // lstat does not follow links, so a symbolic link is never current, even when its target has
    // the right content. The mask includes the set-id and sticky bits, so those also count as a
    // difference.
    if (::lstat(QFile::encodeName(m_filePath).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & 07777) != 0644 || m_executablePath.isEmpty()) {
        return false;
    }
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // Compares byte for byte: a moved program or any edit to the entry makes it stale.
    return file.read(kMaximumEntrySize + 1) == desktopEntry(m_executablePath);
}

QByteArray LaunchAtLoginManager::desktopEntry(const QString& executablePath)
{
    QString entry;
    entry += QStringLiteral("[Desktop Entry]\n");
    entry += QStringLiteral("Type=Application\n");
    entry += QStringLiteral("Version=1.4\n");
    entry += QStringLiteral("Name=Harnix\n");
    entry += QStringLiteral("Comment=Clipboard history and password vault\n");
    entry += QStringLiteral("Exec=") + escapeExecArgument(executablePath) + u' ' +
             QLatin1String(backgroundArgument) + u'\n';
    entry += QStringLiteral("Icon=com.pelgrove.Tambrel\n");
    entry += QStringLiteral("Terminal=false\n");
    entry += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return entry.toUtf8();
}

QString LaunchAtLoginManager::escapeExecArgument(const QString& argument)
{
    // 1. The quoting rule of the Exec key.
    QString quoted;
    // The three steps must run in this order, since a reader undoes them in reverse. A backslash
    // in the argument is doubled by the quoting and doubled again by the file's escapes, so a\b
    // ends as "a\\\\b" with four. Likewise $x becomes "\$x" and then "\\$x". A percent sign alone
    // needs no quotes.
    const bool needsQuotes = argument.isEmpty() || std::any_of(argument.begin(), argument.end(), isReserved);
    if (needsQuotes) {
        quoted += u'"';
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
                quoted += u'\\';
            }
            quoted += c;
        }
        quoted += u'"';
    } else {
        quoted = argument;
    }
    // 2. A literal percent sign is not a field code.
    quoted.replace(u'%', QStringLiteral("%%"));
    // 3. The escapes of every string value in the file.
    QString escaped;
    escaped.reserve(quoted.size() + 8);
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case u'\\':
            escaped += QStringLiteral("\\\\");
            break;
        case u'\n':
            escaped += QStringLiteral("\\n");
            break;
        case u'\r':
            escaped += QStringLiteral("\\r");
            break;
        case u'\t':
            escaped += QStringLiteral("\\t");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

bool LaunchAtLoginManager::isSwitchedOff(const QByteArray& contents)
{
    bool inMainGroup = false;
    for (QByteArray line : contents.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[')) {
            // Any other group header ends the main group, so the same keys in an action's group
            // are ignored.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // The first line that says off decides; a later line cannot switch the entry on again.
        // Both values are matched exactly, including case.
        if (key == "Hidden" && value == "true") {
            return true;
        }
        if (key == "X-GNOME-Autostart-enabled" && value == "false") {
            return true;
        }
    }
    return false;
}

} // namespace tambrel
