#include "Foundation/FolderTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// Whether an account other than `user` has `group` as its primary group: it then writes through
// the group without being listed among its members. An account database that cannot be read to the
// end counts as such an account.
bool isPrimaryGroupOfAnother(gid_t group, uid_t user)
{
    // getpwent_r walks one position shared by the whole process.
    static std::mutex walk;
    const std::lock_guard<std::mutex> walking(walk);
    ::setpwent();
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(4096);
    bool another = false;
    for (;;) {
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ENOENT || (error == 0 && found == nullptr)) {
            break;
        }
        if (error != 0) {
            another = true;
            break;
        }
        if (entry.pw_gid == group && entry.pw_uid != user) {
            another = true;
            break;
        }
    }
    ::endpwent();
    return another;
}

// Whether `group` is the private group of `user`, as distributions with user private groups make
// one for every account (Debian, Ubuntu, Fedora; their umask 002 leaves new folders group-writable):
// the user's primary group, named after the user, listing no member but the user, and no other
// account's primary group. Only the user can then write through it.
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
    return !isPrimaryGroupOfAnother(group, user);
}

// Who may write in a folder through its POSIX access control list, read from the
// "system.posix_acl_access" attribute (acl(5); the kernel's posix_acl_xattr.h: a little-endian
// version 2 header, then entries of a 16-bit tag, 16-bit permissions and 32-bit id).
struct AccessListWriters
{
    bool present = false;             // the folder has an extended access list
    bool understood = true;           // false: one is there but could not be read or made sense of
    bool owningGroupMayWrite = false; // the owning group's entry, after the mask
    std::vector<uid_t> users;         // named users that may write, after the mask
    std::vector<gid_t> groups;        // named groups that may write, after the mask
};

AccessListWriters accessListWriters(const QString& folder)
{
    constexpr uint32_t version = 2;
    constexpr uint16_t userTag = 0x02;
    constexpr uint16_t owningGroupTag = 0x04;
    constexpr uint16_t groupTag = 0x08;
    constexpr uint16_t maskTag = 0x10;
    constexpr uint16_t writePermission = 0x02;
    constexpr size_t headerSize = 4;
    constexpr size_t entrySize = 8;

    AccessListWriters writers;
    const QByteArray path = QFile::encodeName(folder);
    std::vector<unsigned char> value;
    for (int attempt = 0;; ++attempt) {
        const ssize_t size = ::getxattr(path.constData(), "system.posix_acl_access", nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) {
            return writers; // only the mode bits
        }
        writers.present = true;
        if (size < 0) {
            writers.understood = false;
            return writers;
        }
        value.resize(static_cast<size_t>(size));
        const ssize_t read =
            ::getxattr(path.constData(), "system.posix_acl_access", value.data(), value.size());
        if (read >= 0) {
            value.resize(static_cast<size_t>(read));
            break;
        }
        // ERANGE: the list grew between the two calls.
        if (errno != ERANGE || attempt >= 3) {
            writers.understood = false;
            return writers;
        }
    }
    if (value.size() < headerSize || (value.size() - headerSize) % entrySize != 0 ||
        qFromLittleEndian<uint32_t>(value.data()) != version) {
        writers.understood = false;
        return writers;
    }
    uint16_t mask = 0x07; // without a mask entry nothing is masked
    for (size_t at = headerSize; at < value.size(); at += entrySize) {
        if (qFromLittleEndian<uint16_t>(value.data() + at) == maskTag) {
            mask = qFromLittleEndian<uint16_t>(value.data() + at + 2);
        }
    }
    for (size_t at = headerSize; at < value.size(); at += entrySize) {
        const uint16_t tag = qFromLittleEndian<uint16_t>(value.data() + at);
        const bool mayWrite =
            (qFromLittleEndian<uint16_t>(value.data() + at + 2) & mask & writePermission) != 0;
        const uint32_t id = qFromLittleEndian<uint32_t>(value.data() + at + 4);
        if (!mayWrite) {
            continue;
        }
        if (tag == userTag) {
            writers.users.push_back(static_cast<uid_t>(id));
        } else if (tag == groupTag) {
            writers.groups.push_back(static_cast<gid_t>(id));
        } else if (tag == owningGroupTag) {
            writers.owningGroupMayWrite = true;
        }
    }
    return writers;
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
    if (reason == Reason::writableThroughAccessList) {
        const QString listed = QStringLiteral("an access control list on ") + named +
                               QStringLiteral(" lets other users change it, who could read or replace "
                                              "the history and passwords kept there");
        if (above && owner != ::geteuid()) {
            return listed + elsewhere;
        }
        return listed + QStringLiteral(". Remove the list (setfacl -b ") + quoted(folder) +
               QStringLiteral("), then start Harnix again.");
    }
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
        // With an access list the mode's group bits are its mask; the owning group's own entry says
        // what that group may do.
        const AccessListWriters listed = sharedSticky ? AccessListWriters{} : accessListWriters(path);
        const bool owningGroupMayWrite = listed.present ? listed.owningGroupMayWrite : (mode & S_IWGRP) != 0;
        const bool othersMayWrite =
            (mode & S_IWOTH) != 0 || (owningGroupMayWrite && !isPrivateGroupOf(st.st_gid, user));
        if (othersMayWrite && !sharedSticky) {
            return UntrustedFolder{path, UntrustedFolder::Reason::writableByOthers, st.st_uid, mode, !first};
        }
        const bool listLetsOthersWrite =
            !listed.understood ||
            std::any_of(listed.users.begin(), listed.users.end(), [user](uid_t id) { return id != user; }) ||
            std::any_of(listed.groups.begin(), listed.groups.end(),
                        [user](gid_t id) { return !isPrivateGroupOf(id, user); });
        if (listLetsOthersWrite) {
            return UntrustedFolder{path, UntrustedFolder::Reason::writableThroughAccessList, st.st_uid, mode,
                                   !first};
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
