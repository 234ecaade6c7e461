#pragma once

#include "Archive/BrelCipher.h"
#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"
#include "Foundation/SecureFiles.h"
#include "History/ClipItem.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tambrel {

struct EncryptedHistoryOverlayError
{
    enum class Case
    {
        // A database step failed; `message` is SQLite's English message, or "open failed" when
        // opening gave no connection.
        database,
        invalidRecord, // a row does not hold a valid change
    };

    Case kind = Case::invalidRecord;
    QString message;

    static EncryptedHistoryOverlayError database(QString message)
    {
        return {Case::database, std::move(message)};
    }
    static EncryptedHistoryOverlayError invalidRecord() { return {Case::invalidRecord, QString()}; }

    bool operator==(const EncryptedHistoryOverlayError&) const = default;
};

// The overlay's own errors, the sealer's errors passed on unchanged, or a file-system error.
using EncryptedHistoryOverlayFailure =
    std::variant<EncryptedHistoryOverlayError, BrelCipherFailure, FileSystemError>;

// The change log beside a sealed history archive: an SQLite database (write-ahead journal, full
// synchronous commits) with one table "changes" holding one row per changed clip id: a tombstone
// (deleted = 1, payload NULL) or an upsert whose payload is a sealed archive of exactly that clip.
// Ids are stored as upper-case UUID text; lower-case ids are read too.
//
// A plain value: no connection stays open between calls, every call opens and closes its own.
// The database file and its "-wal" and "-shm" companions are kept at mode 0600 and their folder is
// created 0700. None of them is opened through a symbolic link, and a database file of another
// user fails the owner check before SQLite opens it. Calls on one location must be serialised by
// the owner (the save queue); a second writer holding the lock makes apply fail at once with
// SQLite's busy message.
struct EncryptedHistoryOverlay
{
    // A row that holds no valid change under the key: its id as stored, to remove it by.
    struct UnreadableRow
    {
        QByteArray id;
        bool idIsBlob = false; // stored as a BLOB rather than as text
    };

    struct Changes
    {
        std::vector<ClipItem> upserts; // in the order the rows were read
        QSet<QUuid> deletions;
        // Rows left out: an id that is no UUID, an upsert whose payload is missing, does not
        // open under the key or does not hold exactly the row's clip.
        std::vector<UnreadableRow> unreadable;
    };

    QString url; // the database file; companions are url + "-wal" and url + "-shm"
    BrelCipher cipher;

    explicit EncryptedHistoryOverlay(QString url) : url(std::move(url)) {}

    // Every change in the database; empty changes (and nothing created) when no file exists or
    // the database file is empty with no journal content (nothing is written then either).
    // A row that is no valid change under the key is left out and listed in `unreadable`; every
    // other row is read. A database that cannot be read, or a key that is no key, fails the load.
    [[nodiscard]] Expected<Changes, EncryptedHistoryOverlayFailure> load(QByteArrayView keyData) const;

    // Removes the given rows in one transaction (all of them or none); rows already gone are fine.
    [[nodiscard]] Expected<SecureFiles::Done, EncryptedHistoryOverlayFailure>
    removeRows(const std::vector<UnreadableRow>& rows) const;

    // Writes tombstones for `deleting` (ids also in `upserts` excepted), then every clip of
    // `upserts` sealed on its own, in one transaction: either all of it commits or the database
    // keeps what it held. Nothing at all is created when both are empty, and a failed call leaves
    // no empty database behind (removeIfEmpty).
    [[nodiscard]] Expected<SecureFiles::Done, EncryptedHistoryOverlayFailure>
    apply(const std::vector<ClipItem>& upserts, const QSet<QUuid>& deleting, QByteArrayView keyData) const;

    // Whether the rows are sealed under `keyData`: true as soon as one upsert row authenticates
    // under it (smallest first, nothing of it kept), false when none does (a damaged row does not
    // make the right key wrong); nothing when it cannot be told (no file, no upsert row, a
    // database that does not open). Changes no row; an empty file is left as it is.
    [[nodiscard]] std::optional<bool> sealedUnder(QByteArrayView keyData) const;

    // Deletes the database file, then "-wal", then "-shm"; missing files are fine. Stops at the
    // first failure.
    [[nodiscard]] Expected<SecureFiles::Done, FileSystemError> remove() const;

    // Removes the database files when they hold nothing: an empty database file (as a write on a
    // full or read-only disk leaves it) whose "-wal" is missing or empty. Any other state, a
    // symbolic link or another user's file included, is left as it is. Returns whether the
    // database was removed.
    bool removeIfEmpty() const;

    // Bytes of the three files together; a missing or unreadable file counts 0.
    int64_t diskSize() const;
};

} // namespace tambrel
