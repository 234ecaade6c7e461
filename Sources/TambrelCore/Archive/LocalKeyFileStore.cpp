#include "Archive/LocalKeyFileStore.h"

#include "Foundation/CoreDumps.h"
#include "Foundation/Crypto.h"
#include "Foundation/SecureFiles.h"

#include <QFile>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

namespace tambrel {
namespace {

using Failure = LocalKeyFileStoreFailure;

// The existing key, an error, or nothing when no file is at the path.
std::optional<Expected<QByteArray, Failure>> readExisting(const QString& path)
{
    // A symbolic link is never followed: whoever could plant it would choose the key.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return Expected<QByteArray, Failure>(Failure(FileSystemError{"open", path, errno}));
    }
    // One byte more than a key tells a long file from a key without reading all of it.
    QByteArray bytes(LocalKeyFileStore::keyByteCount + 1, Qt::Uninitialized);
    CoreDumps::exclude(bytes);
    qsizetype length = 0;
    int readError = 0;
    while (length < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + length, static_cast<size_t>(bytes.size() - length));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        length += n;
    }
    // Only a key of this user's own is used, and one others could read is made private again.
    std::optional<FileSystemError> notPrivate;
    if (readError == 0 && length == LocalKeyFileStore::keyByteCount) {
        if (auto restricted = SecureFiles::restrictToOwner(fd, path); !restricted) {
            notPrivate = restricted.error();
        }
    }
    ::close(fd);
    if (readError != 0) {
        Crypto::wipe(bytes);
        return Expected<QByteArray, Failure>(Failure(FileSystemError{"read", path, readError}));
    }
    if (length != LocalKeyFileStore::keyByteCount) {
        Crypto::wipe(bytes);
        return Expected<QByteArray, Failure>(Failure(LocalKeyFileStoreError::invalidKey()));
    }
    if (notPrivate) {
        Crypto::wipe(bytes);
        return Expected<QByteArray, Failure>(Failure(std::move(*notPrivate)));
    }
    bytes.truncate(length);
    return Expected<QByteArray, Failure>(std::move(bytes));
}

} // namespace

namespace {

// Publishes `key` at `at` unless an entry is there; returns the key the file holds afterwards.
// The caller keeps ownership of `key`.
Expected<QByteArray, Failure> publish(const QString& at, const QByteArray& key)
{
    const QString folder = SecureFiles::folderOf(at);
    if (auto created = SecureFiles::createPrivateFolders(folder); !created) {
        return Failure(created.error());
    }
    (void)SecureFiles::restrictToOwner(folder);
    auto written = SecureFiles::writeAtomically(at, key, SecureFiles::WriteMode::keepExisting);
    if (!written) {
        return Failure(written.error());
    }
    if (*written == SecureFiles::WriteOutcome::keptExisting) {
        // Another writer published first: its key is the one everything gets sealed under.
        if (auto winner = readExisting(at)) {
            return std::move(*winner);
        }
        // Something is there that cannot be opened as a file (a dangling symbolic link).
        return Failure(FileSystemError{"open", at, ENOENT});
    }
    QByteArray copy(key.constData(), key.size());
    CoreDumps::exclude(copy);
    return copy;
}

} // namespace

Expected<QByteArray, LocalKeyFileStoreFailure> LocalKeyFileStore::loadOrCreate(const QString& at)
{
    if (auto existing = readExisting(at)) {
        if (existing->ok()) {
            (void)SecureFiles::restrictToOwner(SecureFiles::folderOf(at));
        }
        return std::move(*existing);
    }

    QByteArray key(keyByteCount, Qt::Uninitialized);
    CoreDumps::exclude(key);
    const int status =
        RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(keyByteCount));
    if (status != 1) {
        Crypto::wipe(key);
        return Failure(LocalKeyFileStoreError::randomGenerationFailed(status));
    }
    auto published = publish(at, key);
    Crypto::wipe(key);
    return published;
}

Expected<QByteArray, LocalKeyFileStoreFailure> LocalKeyFileStore::load(const QString& at)
{
    if (auto existing = readExisting(at)) {
        if (existing->ok()) {
            (void)SecureFiles::restrictToOwner(SecureFiles::folderOf(at));
        }
        return std::move(*existing);
    }
    return Failure(FileSystemError{"open", at, ENOENT});
}

Expected<QByteArray, LocalKeyFileStoreFailure> LocalKeyFileStore::restore(const QString& at,
                                                                          const QByteArray& key)
{
    if (key.size() != keyByteCount) {
        return Failure(LocalKeyFileStoreError::invalidKey());
    }
    return publish(at, key);
}

namespace {

// Whether the file at `at` holds `key` now, read with the same checks as every key file.
Expected<SecureFiles::Done, Failure> readsBackAs(const QString& at, const QByteArray& key)
{
    auto found = readExisting(at);
    if (!found) {
        return Failure(FileSystemError{"open", at, ENOENT});
    }
    if (!*found) {
        return found->error();
    }
    const bool same = **found == key;
    Crypto::wipe(**found);
    if (!same) {
        return Failure(FileSystemError{"verify", at, EIO});
    }
    return SecureFiles::Done{};
}

} // namespace

Expected<SecureFiles::Done, LocalKeyFileStoreFailure>
LocalKeyFileStore::replace(const QString& at, const QByteArray& key, const QString& keptAs,
                           const QString& keyCopy, const ReplaceHooks& hooks)
{
    if (key.size() != keyByteCount) {
        return Failure(LocalKeyFileStoreError::invalidKey());
    }
    const QString folder = SecureFiles::folderOf(at);
    for (const QString& name : {keptAs, keyCopy}) {
        if (SecureFiles::folderOf(name) != folder) {
            return Failure(FileSystemError{"rename", name, EXDEV});
        }
    }
    if (auto created = SecureFiles::createPrivateFolders(folder); !created) {
        return Failure(created.error());
    }
    (void)SecureFiles::restrictToOwner(folder);
    const auto step = [&](std::string_view name) {
        if (hooks.step) {
            hooks.step(name);
        }
    };
    // A failure only weakens what survives a crash.
    const auto done = [&]() -> Expected<SecureFiles::Done, Failure> {
        (void)SecureFiles::syncFolder(folder);
        step("keyInPlace");
        return readsBackAs(at, key);
    };
    // The key goes to disk first, under the name the entry it replaces will have: should the
    // process stop before the exchange, the key is there all the same.
    auto written = SecureFiles::writeAtomically(keptAs, key, SecureFiles::WriteMode::keepExisting);
    if (!written) {
        return Failure(written.error());
    }
    if (*written == SecureFiles::WriteOutcome::keptExisting) {
        return Failure(FileSystemError{"open", keptAs, EEXIST});
    }
    step("keyWritten");
    const QByteArray from = QFile::encodeName(keptAs);
    const QByteArray to = QFile::encodeName(at);
    const int exchanged =
        hooks.exchange ? hooks.exchange(from, to)
                       : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
    if (exchanged == 0) {
        return done();
    }
    const int code = errno;
    if (code == ENOENT) {
        // The entry went meanwhile: the key takes its place, never replacing one that came since.
        if (auto moved = SecureFiles::moveWithoutReplacing(keptAs, at); !moved) {
            return Failure(moved.error());
        }
        return done();
    }
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) {
        // Our own copy of the key goes again; the entry stays where it is.
        (void)::unlink(from.constData());
        return Failure(FileSystemError{"rename", at, code});
    }
    // A file system that cannot exchange two entries: the key stays on disk under `keyCopy` while
    // the entry is moved aside and the key written in its place.
    if (auto moved = SecureFiles::moveWithoutReplacing(keptAs, keyCopy); !moved) {
        (void)::unlink(from.constData());
        return Failure(moved.error());
    }
    step("keyCopied");
    if (auto moved = SecureFiles::moveWithoutReplacing(at, keptAs); !moved) {
        // Nothing changed in the key's place; the copy is not needed.
        (void)::unlink(QFile::encodeName(keyCopy).constData());
        return Failure(moved.error());
    }
    step("entryKeptAside");
    written = SecureFiles::writeAtomically(at, key, SecureFiles::WriteMode::keepExisting);
    if (!written) {
        return Failure(written.error());
    }
    if (*written == SecureFiles::WriteOutcome::keptExisting) {
        // Another writer took the place meanwhile; the copy keeps the key.
        return Failure(FileSystemError{"open", at, EEXIST});
    }
    if (auto checked = done(); !checked) {
        return checked.error();
    }
    if (::unlink(QFile::encodeName(keyCopy).constData()) != 0 && errno != ENOENT) {
        return Failure(FileSystemError{"unlink", keyCopy, errno});
    }
    return SecureFiles::Done{};
}

bool LocalKeyFileStore::isMissing(const LocalKeyFileStoreFailure& failure)
{
    const auto* fs = std::get_if<FileSystemError>(&failure);
    return fs && fs->code == ENOENT && fs->operation == std::string_view("open");
}

} // namespace tambrel
