#include "Foundation/FolderTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tambrel {
namespace {

QString userName(uid_t uid)
{
    // getpwuid_r: the check may run beside other threads.
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QStringLiteral("uid ") + QString::number(uid);
}

// Whether `group` is the private group of `user`, as distributions with user private groups make
// one for every account (Debian, Ubuntu, Fedora; their umask 002 leaves new folders group-writable):
// the user's primary group, named after the user, listing no member but the user. Only the user can
// then write through it.
bool isPrivateGroupOf(gid_t group, uid_t user)
{
    struct passwd account;
    struct passwd* foundAccount = nullptr;
    char accountBuffer[4096];
    if (::getpwuid_r(user, &account, accountBuffer, sizeof accountBuffer, &foundAccount) != 0 ||
        foundAccount == nullptr || account.pw_gid != group) {
        return false;
    }
    // A group entry holds its member list: grow the buffer until it fits.
    std::vector<char> buffer(4096);
    struct group entry;
    struct group* found = nullptr;
    int error = 0;
    while ((error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 24)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr || std::strcmp(entry.gr_name, account.pw_name) != 0) {
        return false;
    }
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (std::strcmp(*member, account.pw_name) != 0) {
            return false;
        }
    }
    return true;
}

QString quoted(const QString& path)
{
    QString escaped = path;
    escaped.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + escaped + u'\'';
}

// The nearest existing folder at or above `folder`, with symbolic links resolved.
QString nearestExisting(const QString& folder)
{
    QString path = QDir::cleanPath(folder);
    while (!QFileInfo(path).isDir() && path != u"/" && !path.isEmpty()) {
        path = QFileInfo(path).path();
    }
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

} // namespace

QString UntrustedFolder::message(const QString& chooser) const
{
    const QString mine = userName(::geteuid());
    const QString named = QStringLiteral("the folder “") + folder + QStringLiteral("”");
    // A folder above Harnix's own that is not the user's is shared with others (or theirs): it is
    // not the user's to change, so Harnix's files have to go elsewhere.
    const QString elsewhere = QStringLiteral(". Keep Harnix's files in a folder of your own instead (set ") +
                              chooser + QStringLiteral(" to one), then start Harnix again.");
    if (reason == Reason::otherOwner) {
        if (above) {
            return named + QStringLiteral(", which holds Harnix's own, belongs to another user (") +
                   userName(owner) +
                   QStringLiteral("), who could read or replace the history and passwords kept there") +
                   elsewhere;
        }
        const QString makeMine =
            QStringLiteral("sudo chown -R ") + mine + QStringLiteral(": ") + quoted(folder);
        if (owner == 0) {
            // Most likely left by Harnix run once with sudo.
            return named +
                   QStringLiteral(" belongs to root, not to you (a run with sudo may have left it). "
                                  "Make it yours again (") +
                   makeMine + QStringLiteral("), then start Harnix again.");
        }
        return named + QStringLiteral(" belongs to another user (") + userName(owner) +
               QStringLiteral("), who could read or replace the history and passwords kept there. "
                              "Move it aside (sudo mv ") +
               quoted(folder) + u' ' + quoted(folder + QStringLiteral(".untrusted")) +
               QStringLiteral(") or, if what it holds is yours, make it yours (") + makeMine +
               QStringLiteral("), then start Harnix again.");
    }
    const QString changeable =
        QStringLiteral("other users can change ") + named + QStringLiteral(" (mode ") +
        QString::number(mode, 8).rightJustified(4, u'0') +
        QStringLiteral(") and could read or replace the history and passwords kept there");
    if (above && owner != ::geteuid()) {
        return changeable + elsewhere;
    }
    return changeable + QStringLiteral(". Make it private (chmod go-w ") + quoted(folder) +
           QStringLiteral("), then start Harnix again.");
}

std::optional<UntrustedFolder> FolderTrust::check(const QString& folder, const QString& home, uid_t user)
{
    const QString homeFolder = QFileInfo(home).canonicalFilePath();
    QString path = nearestExisting(folder);
    // Missing folders are made by Harnix itself, private; the nearest existing one is then only a
    // folder above.
    for (bool first = QFileInfo(folder).isDir();; first = false) {
        struct stat st;
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            // Vanished while being checked: nothing to judge.
            return std::nullopt;
        }
        const unsigned mode = st.st_mode & 07777;
        const bool ownedByRoot = st.st_uid == 0 && user != 0;
        if (st.st_uid != user && (first || !ownedByRoot)) {
            return UntrustedFolder{path, UntrustedFolder::Reason::otherOwner, st.st_uid, mode, !first};
        }
        const bool sharedSticky = !first && path != homeFolder && st.st_uid == 0 && (mode & S_ISVTX) != 0;
        const bool othersMayWrite =
            (mode & S_IWOTH) != 0 || ((mode & S_IWGRP) != 0 && !isPrivateGroupOf(st.st_gid, user));
        if (othersMayWrite && !sharedSticky) {
            return UntrustedFolder{path, UntrustedFolder::Reason::writableByOthers, st.st_uid, mode, !first};
        }
        // Above a folder of root nobody but root could change anything; root's own folders are
        // walked up to its home.
        if (path == homeFolder || path == u"/" || (!first && st.st_uid == 0 && user != 0)) {
            return std::nullopt;
        }
        path = QFileInfo(path).path();
    }
}

std::optional<UntrustedFolder> FolderTrust::check(const QString& folder)
{
    return check(folder, QDir::homePath(), ::geteuid());
}

} // namespace tambrel
