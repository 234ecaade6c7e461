#pragma once

#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <variant>

// Private, crash-safe files: folders of mode 0700, files of mode 0600 from their first byte, and
// whole-file writes that either land completely or not at all. All functions are stateless and
// may be called from any thread; callers serialise writes to one path.
namespace tambrel::SecureFiles {

using Done = std::monostate;

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// The operation named by the error of a file or folder that belongs to another user (with EPERM).
inline constexpr const char* kOwnerCheck = "owner check of";

// Creates the folder and every missing folder above it, each new one with mode 0700 (whatever the
// umask). Existing folders keep their mode. Fails when a path component is not a folder, or when
// the folder itself already exists and belongs to another user.
[[nodiscard]] Expected<Done, FileSystemError> createPrivateFolders(const QString& folder);

// Clears the group and other permission bits of an existing file or folder; the owner's bits stay.
// A symbolic link is not followed (it fails with ELOOP), and a file or folder of another user
// fails the owner check.
[[nodiscard]] Expected<Done, FileSystemError> restrictToOwner(const QString& path);

// The same for a file or folder already open: fails the owner check when another user owns it,
// else clears its group and other bits through the descriptor. `path` only names it in errors.
[[nodiscard]] Expected<Done, FileSystemError> restrictToOwner(int fd, const QString& path);

enum class WriteMode
{
    replaceExisting, // the new file takes the place of whatever is at the path
    keepExisting,    // an existing file at the path is left alone and the new bytes are dropped
};

enum class WriteOutcome
{
    written,
    keptExisting, // only with WriteMode::keepExisting: something already was at the path
};

// Writes `data` as the whole content of the file at `path`: a temporary file beside it is
// created with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600, written, flushed to disk, then moved
// into place and the folder flushed. Readers see the old file or the new one, never a mix. The
// folder must exist. On failure the temporary file is removed and the path is unchanged, except
// when only the final flush of the folder fails ("fsync" on the folder): the new file is then in
// place but may not survive a crash.
// With keepExisting the move never replaces an existing entry (also not a dangling symbolic
// link), which makes the write a safe "create once" among racing writers.
// The temporary file is hidden, ".<name>.tmp-<random>", unless `temporaryLabel` is given: then it
// is "<name>.<label>-<random>", a name that tells whoever finds it after a crash what it is (for
// files written where the user keeps them).
// With `stop`, the bytes go out in pieces of a few MiB, each sent on to the disk as the next is
// written, and the write is given up (the temporary file removed, the path as it was, failing with
// ECANCELED) once `stop` is true before the file is moved into place: the caller waits at most
// about a piece's write, never the flush of the whole file.
[[nodiscard]] Expected<WriteOutcome, FileSystemError>
writeAtomically(const QString& path, QByteArrayView data, WriteMode mode = WriteMode::replaceExisting,
                const QString& temporaryLabel = {}, const std::atomic<bool>* stop = nullptr);

// Whether `fileName` is the name of a hidden temporary file of writeAtomically.
bool isHiddenTemporaryName(const QString& fileName);

// Removes the hidden temporary files that writes stopped by a crash or a kill left in `folder`:
// only regular files of this user named as isHiddenTemporaryName says, never through a symbolic
// link (a link named so is left alone, as is everything else). For a folder no other writer uses
// at the time. Returns the names removed; a folder that cannot be read removes nothing.
QStringList removeStaleTemporaries(const QString& folder);

// Moves the entry at `from` (a file, a folder, a link, anything) to `to`, never replacing an entry
// there, not even a dangling link: EEXIST (named `to`) when one is. A file system that cannot refuse
// in the rename itself (EINVAL from RENAME_NOREPLACE, as NFS answers) gets a hard link and the old
// name's removal, which never replace either; an entry that cannot be linked (a folder) is moved
// once the name is seen free. The one way entries are moved aside or into a place without
// replacing.
[[nodiscard]] Expected<Done, FileSystemError> moveWithoutReplacing(const QString& from, const QString& to);

// Writes all of `data` to the descriptor, retrying after interruptions; false on any other error
// (errno tells which).
bool writeAll(int fd, QByteArrayView data);

// The folder part of a path ("." for a bare name).
QString folderOf(const QString& path);

// Flushes the folder's entry list so that a rename or link in it survives a crash. A file system
// that cannot flush folders (EINVAL) counts as done.
[[nodiscard]] Expected<Done, FileSystemError> syncFolder(const QString& folder);

// The whole content of a regular file, read straight into the result. A folder is refused with
// EISDIR and any other file that is not a regular one (a pipe, a socket, a device), also through
// a link, with EINVAL, at once: it is never waited on. With `spareCapacity`, the result has at
// least that many bytes of capacity past its end unless the file grew while it was read. With
// `stop`, read between pieces of a few MiB, the read is given up with ECANCELED once it is true.
[[nodiscard]] Expected<QByteArray, FileSystemError>
readRegularFile(const QString& path, qsizetype spareCapacity = 0, const std::atomic<bool>* stop = nullptr);

} // namespace tambrel::SecureFiles
