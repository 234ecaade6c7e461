#pragma once

#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"
#include "Foundation/SecureFiles.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>

namespace tambrel {

struct LocalKeyFileStoreError
{
    enum class Case
    {
        randomGenerationFailed, // the secure random source failed; `status` is what it returned
        invalidKey,             // an existing key file does not hold exactly 32 bytes
    };

    Case kind = Case::invalidKey;
    int32_t status = 0;

    static LocalKeyFileStoreError randomGenerationFailed(int32_t status)
    {
        return {Case::randomGenerationFailed, status};
    }
    static LocalKeyFileStoreError invalidKey() { return {Case::invalidKey, 0}; }

    bool operator==(const LocalKeyFileStoreError&) const = default;
};

using LocalKeyFileStoreFailure = std::variant<LocalKeyFileStoreError, FileSystemError>;

// Keeps a 32-byte archive key in a file of its own: exactly the raw key bytes, mode 0600, in a
// folder of mode 0700. The history and the password vault share one key file and reach it from
// different threads, so creation is safe among racing callers: the file is created 0600 from its
// first byte and published only where no file is yet; a creator that loses the race returns the
// winner's key. An existing key file is never overwritten, not even one of the wrong length.
// Stateless; may be called from any thread.
struct LocalKeyFileStore
{
    static constexpr qsizetype keyByteCount = 32;

    // The key in the file at `at`, created with fresh random bytes when no file is there. A
    // symbolic link at `at` is not followed (ELOOP) and a key file of another user fails the owner
    // check: either could hand over a key someone else knows. Group or other permissions found on
    // the file are removed, and failing to remove them is an error; those of its folder are
    // removed where possible. The key's memory is left out of core dumps. The caller owns the
    // returned key and wipes it when done.
    [[nodiscard]] static Expected<QByteArray, LocalKeyFileStoreFailure> loadOrCreate(const QString& at);

    // The key in the file at `at`, with the same checks as loadOrCreate, but never a new one: a
    // missing file fails with the FileSystemError of its opening (ENOENT, see isMissing).
    [[nodiscard]] static Expected<QByteArray, LocalKeyFileStoreFailure> load(const QString& at);

    // Writes `key` (32 bytes) back to `at` where its file has gone, the way loadOrCreate creates
    // one: private folders, a file 0600 from its first byte, never through a link and never over an
    // entry that is there. Returns the key now at `at`: `key`, or what another writer put there
    // first.
    [[nodiscard]] static Expected<QByteArray, LocalKeyFileStoreFailure> restore(const QString& at,
                                                                                const QByteArray& key);

    // What replace() does to the file system, for tests: `exchange` stands in for the exchange of
    // two entries (renameat2 with RENAME_EXCHANGE; 0, or -1 with errno set), and `step` is told
    // each step done ("keyWritten", "keyCopied", "entryKeptAside", "keyInPlace").
    struct ReplaceHooks
    {
        std::function<int(const QByteArray& from, const QByteArray& to)> exchange;
        std::function<void(std::string_view step)> step;
    };

    // Puts `key` (32 bytes) in the place of whatever entry is at `at` (another key, a damaged or
    // unreadable file, a folder, a symbolic link) and moves that entry to `keptAs`, a free name
    // in the same folder; nothing is deleted or overwritten. The key is written to `keptAs` first
    // (privately, never through a link) and the two entries are then exchanged in one step. Where
    // the file system cannot exchange entries (EINVAL, as NFS answers), the key written is moved
    // to `keyCopy` (a free name in the same folder), the entry to `keptAs`, and the key written
    // at `at`; the copy goes only once `at` reads back as the key. So a stop at any moment leaves
    // the key on disk, and a failure after the entry moved leaves the copy where it is. Done only
    // once `at` holds the key.
    [[nodiscard]] static Expected<SecureFiles::Done, LocalKeyFileStoreFailure>
    replace(const QString& at, const QByteArray& key, const QString& keptAs, const QString& keyCopy,
            const ReplaceHooks& hooks = {});

    // Whether a failure says that there is no key file at all.
    static bool isMissing(const LocalKeyFileStoreFailure& failure);
};

} // namespace tambrel
