#include "Foundation/SecureFiles.h"

#include "Foundation/Crypto.h"
#include "Foundation/HugePages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tambrel::SecureFiles {
namespace {

FileSystemError failure(const char* operation, const QString& path, int code = errno)
{
    return FileSystemError{operation, path, code};
}

// Closes a descriptor on every path out of a function.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    // Closes now and reports close's own failure (a deferred write error on some file systems).
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

QString temporarySibling(const QString& path, const QString& label)
{
    static std::atomic<quint64> counter{0};
    QString suffix;
    if (std::optional<QByteArray> random = Crypto::randomBytes(8)) {
        suffix = QString::fromLatin1(random->toHex());
    } else {
        suffix = QString::number(::getpid()) + u'-' + QString::number(counter.fetch_add(1));
    }
    const QFileInfo info(path);
    if (!label.isEmpty()) {
        return info.path() + u'/' + info.fileName() + u'.' + label + u'-' + suffix;
    }
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-") + suffix;
}

// ".<name>.tmp-" and the suffix temporarySibling gives: 16 hexadecimal digits, or the process id
// and a counter.
const QRegularExpression& hiddenTemporaryPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.tmp-(?:[0-9a-f]{16}|[0-9]+-[0-9]+)$"));
    return pattern;
}

} // namespace

QString folderOf(const QString& path)
{
    return QFileInfo(path).path();
}

Expected<Done, FileSystemError> syncFolder(const QString& folder)
{
    const Descriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return failure("open", folder);
    }
    // A file system that cannot flush folders says EINVAL; there is nothing more to do there.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return failure("fsync", folder);
    }
    return Done{};
}

namespace {

// Creates `folder` and the missing folders above it. Only the folder asked for (`isTarget`) must
// belong to this user when it exists already; the folders above it may be shared ones (/tmp).
Expected<Done, FileSystemError> createFolders(const QString& folder, bool isTarget)
{
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty() || clean == u"." || clean == u"/") {
        return Done{};
    }
    const QByteArray encoded = QFile::encodeName(clean);
    struct stat st;
    if (::stat(encoded.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            return failure("mkdir", clean, ENOTDIR);
        }
        // Whatever another user made is never taken for a private folder.
        if (isTarget && st.st_uid != ::geteuid()) {
            return failure(kOwnerCheck, clean, EPERM);
        }
        return Done{};
    }
    if (errno != ENOENT) {
        return failure("stat", clean);
    }
    auto parent = createFolders(folderOf(clean), false);
    if (!parent) {
        return parent.error();
    }
    if (::mkdir(encoded.constData(), kPrivateFolderMode) != 0) {
        // Another creator may have made it in the meantime; a folder of ours is all we need.
        if (errno == EEXIST && ::stat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (isTarget && st.st_uid != ::geteuid()) {
                return failure(kOwnerCheck, clean, EPERM);
            }
            return Done{};
        }
        return failure("mkdir", clean);
    }
    // mkdir applies the umask; the folder must be exactly 0700 whatever it is.
    if (::chmod(encoded.constData(), kPrivateFolderMode) != 0) {
        return failure("chmod", clean);
    }
    return Done{};
}

} // namespace

Expected<Done, FileSystemError> createPrivateFolders(const QString& folder)
{
    return createFolders(folder, true);
}

Expected<Done, FileSystemError> restrictToOwner(const QString& path)
{
    // O_PATH: a file whose owner may not read it is made private too; O_NOFOLLOW then gives the
    // link itself, which is refused below.
    const Descriptor fd(::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return failure("open", path);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        return failure("fstat", path);
    }
    if (S_ISLNK(st.st_mode)) {
        return failure("open", path, ELOOP);
    }
    if (st.st_uid != ::geteuid()) {
        return failure(kOwnerCheck, path, EPERM);
    }
    const mode_t mode = st.st_mode & 07777;
    if ((mode & 077) == 0) {
        return Done{};
    }
    // fchmod does not take an O_PATH descriptor; its /proc name reaches exactly the file opened.
    const QByteArray opened = "/proc/self/fd/" + QByteArray::number(fd.get());
    if (::chmod(opened.constData(), mode & ~static_cast<mode_t>(077)) != 0) {
        return failure("chmod", path);
    }
    return Done{};
}

Expected<Done, FileSystemError> restrictToOwner(int fd, const QString& path)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return failure("fstat", path);
    }
    if (st.st_uid != ::geteuid()) {
        return failure(kOwnerCheck, path, EPERM);
    }
    const mode_t mode = st.st_mode & 07777;
    if ((mode & 077) != 0 && ::fchmod(fd, mode & ~static_cast<mode_t>(077)) != 0) {
        return failure("fchmod", path);
    }
    return Done{};
}

Expected<WriteOutcome, FileSystemError> writeAtomically(const QString& path, QByteArrayView data,
                                                        WriteMode mode, const QString& temporaryLabel,
                                                        const std::atomic<bool>* stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    const QByteArray target = QFile::encodeName(path);
    QString temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporarySibling(path, temporaryLabel);
        fd = ::open(QFile::encodeName(temporary).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
        if (fd < 0 && errno != EEXIST) {
            return failure("open", temporary);
        }
    }
    if (fd < 0) {
        return failure("open", temporary, EEXIST);
    }
    const QByteArray temporaryEncoded = QFile::encodeName(temporary);
    Descriptor file(fd);
    // Every failure from here on removes the temporary file and leaves the path as it was.
    auto discard = [&](const char* operation, int code) {
        ::unlink(temporaryEncoded.constData());
        return failure(operation, temporary, code);
    };
    // The umask may have taken the owner's bits away; the file is exactly 0600 before any byte.
    if (::fchmod(file.get(), kPrivateFileMode) != 0) {
        return discard("fchmod", errno);
    }
    // In pieces, so that a caller that stops waiting is answered within one of them. For such a
    // caller each piece also starts on its way to the disk once written, and the one before it is
    // waited for: the flush below then has at most a piece left, instead of holding the caller for
    // the whole file (best effort: that flush is what makes the file durable).
    constexpr qsizetype piece = qsizetype(8) << 20;
    for (qsizetype offset = 0; offset < data.size(); offset += piece) {
        if (stopped()) {
            return discard("write", ECANCELED);
        }
        const qsizetype length = std::min(piece, data.size() - offset);
        if (!writeAll(file.get(), data.sliced(offset, length))) {
            return discard("write", errno);
        }
        if (stop && data.size() > piece) {
            (void)::sync_file_range(file.get(), offset, length, SYNC_FILE_RANGE_WRITE);
            if (offset >= piece) {
                (void)::sync_file_range(file.get(), offset - piece, piece,
                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                            SYNC_FILE_RANGE_WAIT_AFTER);
            }
        }
    }
    if (stopped()) {
        return discard("write", ECANCELED);
    }
    if (::fsync(file.get()) != 0) {
        return discard("fsync", errno);
    }
    if (file.close() != 0) {
        return discard("close", errno);
    }
    if (stopped()) {
        return discard("write", ECANCELED);
    }

    WriteOutcome outcome = WriteOutcome::written;
    if (mode == WriteMode::replaceExisting) {
        if (::rename(temporaryEncoded.constData(), target.constData()) != 0) {
            const int code = errno;
            ::unlink(temporaryEncoded.constData());
            return failure("rename", path, code);
        }
    } else if (auto moved = moveWithoutReplacing(temporary, path); !moved) {
        ::unlink(temporaryEncoded.constData());
        if (moved.error().code != EEXIST) {
            return failure("rename", path, moved.error().code);
        }
        outcome = WriteOutcome::keptExisting;
    }
    if (outcome == WriteOutcome::written) {
        auto synced = syncFolder(folderOf(path));
        if (!synced) {
            return synced.error();
        }
    }
    return outcome;
}

Expected<Done, FileSystemError> moveWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return Done{};
    }
    if (errno == EEXIST) {
        return failure("rename", to, EEXIST);
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return failure("rename", from);
    }
    // The file system does not know RENAME_NOREPLACE. A hard link (of a link itself, never of what
    // it points to) never replaces either; then the old name goes.
    if (::link(source.constData(), target.constData()) == 0) {
        if (::unlink(source.constData()) != 0) {
            const int code = errno;
            ::unlink(target.constData());
            return failure("unlink", from, code);
        }
        return Done{};
    }
    if (errno == EEXIST) {
        return failure("rename", to, EEXIST);
    }
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP && errno != ENOSYS) {
        return failure("link", from);
    }
    // A folder, or a file system without hard links: the name is seen free first.
    struct stat st;
    if (::lstat(target.constData(), &st) == 0) {
        return failure("rename", to, EEXIST);
    }
    if (::rename(source.constData(), target.constData()) != 0) {
        return failure("rename", from);
    }
    return Done{};
}

bool isHiddenTemporaryName(const QString& fileName)
{
    return hiddenTemporaryPattern().match(fileName).hasMatch();
}

QStringList removeStaleTemporaries(const QString& folder)
{
    QStringList removed;
    // The folder itself is not taken through a link either.
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return removed;
    }
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return removed;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isHiddenTemporaryName(name)) {
            continue;
        }
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        if (::unlinkat(fd, entry->d_name, 0) == 0) {
            removed.append(name);
        }
    }
    ::closedir(listing);
    return removed;
}

Expected<QByteArray, FileSystemError> readRegularFile(const QString& path, qsizetype spareCapacity,
                                                      const std::atomic<bool>* stop)
{
    const QByteArray encoded = QFile::encodeName(path);
    // A pipe or device is refused before it is opened: opening one may wait for a writer that
    // never comes, or act on the device.
    struct stat st;
    if (::stat(encoded.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return FileSystemError{"read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
    }
    // Without waiting, should the path have become something else since.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return FileSystemError{"open", path, errno};
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        ::close(fd);
        return FileSystemError{"read", path, code};
    }
    // A regular file: reads block as usual.
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Read into the result itself; past the size seen, a file that grows meanwhile is read on
    // through a small buffer.
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(st.st_size) + std::max<qsizetype>(spareCapacity, 0));
    bytes.resize(static_cast<qsizetype>(st.st_size));
    HugePages::advise(bytes.data(), static_cast<size_t>(bytes.size()));
    qsizetype filled = 0;
    // In pieces, so that a caller that stops waiting is answered within one of them.
    constexpr qsizetype piece = qsizetype(8) << 20;
    for (;;) {
        if (stop && stop->load()) {
            ::close(fd);
            return FileSystemError{"read", path, ECANCELED};
        }
        char more[4096];
        const bool atExpectedEnd = filled == bytes.size();
        char* target = atExpectedEnd ? more : bytes.data() + filled;
        const size_t room =
            atExpectedEnd ? sizeof more : static_cast<size_t>(std::min(piece, bytes.size() - filled));
        const ssize_t count = ::read(fd, target, room);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int code = errno;
            ::close(fd);
            return FileSystemError{"read", path, code};
        }
        if (count == 0) {
            break;
        }
        if (atExpectedEnd) {
            bytes.append(more, static_cast<qsizetype>(count));
        }
        filled += static_cast<qsizetype>(count);
    }
    ::close(fd);
    bytes.truncate(filled);
    return bytes;
}

bool writeAll(int fd, QByteArrayView data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, static_cast<size_t>(data.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace tambrel::SecureFiles
