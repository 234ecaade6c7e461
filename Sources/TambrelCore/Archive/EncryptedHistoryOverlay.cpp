#include "Archive/EncryptedHistoryOverlay.h"

#include "Foundation/Crypto.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UuidText.h"

#include <QFile>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tambrel {
namespace {

using Failure = EncryptedHistoryOverlayFailure;
using SecureFiles::Done;

constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS changes (id TEXT PRIMARY KEY NOT NULL, "
                                     "deleted INTEGER NOT NULL, payload BLOB) "
                                     "WITHOUT ROWID";
constexpr const char* kSelectChanges = "SELECT id, deleted, payload FROM changes";
// The upsert rows' sealed clips, smallest first: one that opens tells which key the rows are
// sealed under.
constexpr const char* kSelectSealedRows =
    "SELECT payload FROM changes WHERE deleted = 0 AND length(payload) > 0 ORDER BY length(payload)";
constexpr const char* kInsertChange = "INSERT OR REPLACE INTO changes(id, deleted, payload) VALUES(?, ?, ?)";
constexpr const char* kDeleteChange = "DELETE FROM changes WHERE id = ?";

std::array<QString, 3> databaseFiles(const QString& url)
{
    return {url, url + QStringLiteral("-wal"), url + QStringLiteral("-shm")};
}

// Makes each existing database file private, never through a symbolic link; failures are ignored
// (the next write tries again, and the database file itself is checked before every open).
void protectDatabaseFiles(const QString& url)
{
    for (const QString& file : databaseFiles(url)) {
        (void)SecureFiles::restrictToOwner(file);
    }
}

EncryptedHistoryOverlayError databaseError(sqlite3* db)
{
    return EncryptedHistoryOverlayError::database(QString::fromUtf8(sqlite3_errmsg(db)));
}

// One open connection, closed when it goes out of scope (statements must be finalized first).
class Connection
{
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return m_db; }

    void close()
    {
        if (m_db) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }

    // Opens the database read-write in serialized mode, creating it when `create`, and switches
    // it to the write-ahead journal with full synchronous commits.
    [[nodiscard]] Expected<Done, EncryptedHistoryOverlayError> open(const QString& url, bool create)
    {
        // NOFOLLOW: a link planted in place of the database is refused, not written through.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW |
                          (create ? SQLITE_OPEN_CREATE : 0);
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(QFile::encodeName(url).constData(), &db, flags, nullptr);
        if (rc != SQLITE_OK || !db) {
            QString message = QStringLiteral("open failed");
            if (rc != SQLITE_OK && db) {
                message = QString::fromUtf8(sqlite3_errmsg(db));
            }
            if (db) {
                sqlite3_close(db);
            }
            return EncryptedHistoryOverlayError::database(message);
        }
        m_db = db;
        for (const char* statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", kCreateTable}) {
            if (auto done = execute(statement); !done) {
                close();
                return done.error();
            }
        }
        return Done{};
    }

    [[nodiscard]] Expected<Done, EncryptedHistoryOverlayError> execute(const char* statement)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, statement, nullptr, nullptr, &message) != SQLITE_OK) {
            const QString text = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
            sqlite3_free(message);
            return EncryptedHistoryOverlayError::database(text);
        }
        return Done{};
    }

private:
    sqlite3* m_db = nullptr;
};

// A prepared statement, finalized when it goes out of scope (before its connection closes).
class Statement
{
public:
    Statement() = default;
    ~Statement() { finalize(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return m_statement; }

    [[nodiscard]] bool prepare(sqlite3* db, const char* sql)
    {
        return sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) == SQLITE_OK && m_statement;
    }

    void finalize()
    {
        if (m_statement) {
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// Checks the database file and its companions before SQLite opens them: none may be a symbolic
// link (SQLite would read and write through it) or another user's, and each is made private. With
// `create`, a missing database file is first created empty and 0600, so that SQLite (which gives
// the journal and shared-memory files the database file's mode) never makes a readable file, not
// even for a moment; an empty file is a valid empty database. A missing database file fails with
// ENOENT; missing companions are fine.
Expected<Done, FileSystemError> preparePrivateDatabaseFiles(const QString& url, bool create)
{
    if (create) {
        const int fd =
            ::open(QFile::encodeName(url).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   SecureFiles::kPrivateFileMode);
        if (fd < 0 && errno != EEXIST) {
            return FileSystemError{"open", url, errno};
        }
        if (fd >= 0) {
            const bool ok = ::fchmod(fd, SecureFiles::kPrivateFileMode) == 0;
            const int code = errno;
            ::close(fd);
            if (!ok) {
                return FileSystemError{"fchmod", url, code};
            }
        }
    }
    for (const QString& file : databaseFiles(url)) {
        if (auto restricted = SecureFiles::restrictToOwner(file);
            !restricted && (restricted.error().code != ENOENT || file == url)) {
            return restricted;
        }
    }
    return Done{};
}

// Whether the database holds nothing at all: its file is an empty regular file of this user and
// its write-ahead journal is missing or empty. Such a file is what an interrupted first write
// leaves; SQLite would have to write to it before reading.
bool holdsNothing(const QString& url)
{
    struct stat st;
    if (::lstat(QFile::encodeName(url).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
        st.st_uid != ::geteuid()) {
        return false;
    }
    const QString journal = url + QStringLiteral("-wal");
    if (::lstat(QFile::encodeName(journal).constData(), &st) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(st.st_mode) && st.st_size == 0;
}

// Whether a sealer's failure says the key itself is unusable rather than the row.
bool isKeyFailure(const BrelCipherFailure& failure)
{
    const auto* own = std::get_if<BrelCipherError>(&failure);
    return own && own->kind == BrelCipherError::Case::invalidKey;
}

// Reads one row into `changes`. A row that holds no valid change under the key is listed in
// `changes.unreadable`; only a key that is no key fails.
Expected<Done, Failure> readRow(sqlite3_stmt* row, QByteArrayView keyData,
                                EncryptedHistoryOverlay::Changes& changes)
{
    // The type is read before the value, which reading may convert.
    const int idType = sqlite3_column_type(row, 0);
    EncryptedHistoryOverlay::UnreadableRow stored;
    stored.idIsBlob = idType == SQLITE_BLOB;
    const auto* idBytes = static_cast<const char*>(sqlite3_column_blob(row, 0));
    stored.id = QByteArray(idBytes, idBytes ? sqlite3_column_bytes(row, 0) : 0);
    const auto unreadable = [&]() -> Expected<Done, Failure> {
        changes.unreadable.push_back(std::move(stored));
        return Done{};
    };
    if (idType == SQLITE_NULL) {
        return unreadable();
    }
    const std::optional<QUuid> id = UuidText::parse(UnicodeText::fromUtf8(stored.id));
    if (!id) {
        return unreadable();
    }
    if (sqlite3_column_int64(row, 1) != 0) {
        changes.deletions.insert(*id);
        return Done{};
    }
    if (sqlite3_column_type(row, 2) != SQLITE_BLOB) {
        return unreadable();
    }
    const auto* payload = static_cast<const char*>(sqlite3_column_blob(row, 2));
    const int payloadSize = sqlite3_column_bytes(row, 2);
    if (!payload || payloadSize <= 0) {
        return unreadable();
    }
    Expected<BrelArchive, BrelCipherFailure> archive =
        BrelCipher::open(QByteArrayView(payload, payloadSize), keyData);
    if (!archive) {
        if (isKeyFailure(archive.error())) {
            return Failure(archive.error());
        }
        return unreadable();
    }
    if (archive->items.size() != 1 || archive->items.front().id != *id) {
        return unreadable();
    }
    changes.upserts.push_back(std::move(archive->items.front()));
    return Done{};
}

Expected<Done, Failure> writeChanges(sqlite3* db, const std::vector<ClipItem>& upserts,
                                     const QSet<QUuid>& deleting, QByteArrayView keyData)
{
    Statement insert;
    if (!insert.prepare(db, kInsertChange)) {
        return Failure(databaseError(db));
    }
    auto stepRow = [&](const QUuid& id, int deleted, QByteArrayView payload) -> Expected<Done, Failure> {
        sqlite3_stmt* s = insert.get();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        const QByteArray idText = UuidText::format(id).toUtf8();
        if (sqlite3_bind_text(s, 1, idText.constData(), static_cast<int>(idText.size()), SQLITE_TRANSIENT) !=
                SQLITE_OK ||
            sqlite3_bind_int(s, 2, deleted) != SQLITE_OK ||
            (deleted ? sqlite3_bind_null(s, 3)
                     : sqlite3_bind_blob64(s, 3, payload.data(), static_cast<sqlite3_uint64>(payload.size()),
                                           SQLITE_TRANSIENT)) != SQLITE_OK ||
            sqlite3_step(s) != SQLITE_DONE) {
            return Failure(databaseError(db));
        }
        return Done{};
    };

    QSet<QUuid> upsertIds;
    for (const ClipItem& clip : upserts) {
        upsertIds.insert(clip.id);
    }
    for (const QUuid& id : deleting) {
        if (upsertIds.contains(id)) {
            continue;
        }
        if (auto done = stepRow(id, 1, {}); !done) {
            return done;
        }
    }
    for (const ClipItem& clip : upserts) {
        BrelArchive single;
        single.schemaVersion = 2;
        single.items.push_back(clip);
        Expected<QByteArray, BrelCipherFailure> sealed = BrelCipher::seal(single, keyData);
        if (!sealed) {
            return Failure(sealed.error());
        }
        if (auto done = stepRow(clip.id, 0, *sealed); !done) {
            return done;
        }
    }
    return Done{};
}

} // namespace

Expected<EncryptedHistoryOverlay::Changes, Failure>
EncryptedHistoryOverlay::load(QByteArrayView keyData) const
{
    if (auto files = preparePrivateDatabaseFiles(url, false); !files) {
        if (files.error().code == ENOENT && files.error().path == url) {
            return Changes{};
        }
        return Failure(files.error());
    }
    if (holdsNothing(url)) {
        return Changes{};
    }
    Changes changes;
    Expected<Done, Failure> result = [&]() -> Expected<Done, Failure> {
        Connection connection;
        if (auto opened = connection.open(url, false); !opened) {
            return Failure(opened.error());
        }
        Statement select;
        if (!select.prepare(connection.get(), kSelectChanges)) {
            return Failure(databaseError(connection.get()));
        }
        for (;;) {
            const int rc = sqlite3_step(select.get());
            if (rc == SQLITE_DONE) {
                return Done{};
            }
            if (rc != SQLITE_ROW) {
                return Failure(databaseError(connection.get()));
            }
            if (auto row = readRow(select.get(), keyData, changes); !row) {
                return row;
            }
        }
    }();
    protectDatabaseFiles(url);
    if (!result) {
        return result.error();
    }
    return changes;
}

std::optional<bool> EncryptedHistoryOverlay::sealedUnder(QByteArrayView keyData) const
{
    // An empty file (a first write the disk refused) tells nothing and is left as it is.
    if (holdsNothing(url)) {
        return std::nullopt;
    }
    if (auto files = preparePrivateDatabaseFiles(url, false); !files) {
        return std::nullopt;
    }
    std::optional<bool> answer;
    {
        Connection connection;
        if (!connection.open(url, false)) {
            return std::nullopt;
        }
        Statement select;
        if (select.prepare(connection.get(), kSelectSealedRows)) {
            // A row damaged on disk does not authenticate under any key: the key is wrong only
            // when no row opens under it.
            while (sqlite3_step(select.get()) == SQLITE_ROW) {
                if (sqlite3_column_type(select.get(), 0) != SQLITE_BLOB) {
                    continue;
                }
                const auto* payload = static_cast<const char*>(sqlite3_column_blob(select.get(), 0));
                const int length = sqlite3_column_bytes(select.get(), 0);
                answer = Crypto::aesGcmAuthentic(keyData, QByteArrayView(payload, length));
                if (*answer) {
                    break;
                }
            }
        }
    }
    protectDatabaseFiles(url);
    return answer;
}

Expected<Done, Failure> EncryptedHistoryOverlay::removeRows(const std::vector<UnreadableRow>& rows) const
{
    if (rows.empty()) {
        return Done{};
    }
    if (auto files = preparePrivateDatabaseFiles(url, false); !files) {
        return Failure(files.error());
    }
    Expected<Done, Failure> result = [&]() -> Expected<Done, Failure> {
        Connection connection;
        if (auto opened = connection.open(url, false); !opened) {
            return Failure(opened.error());
        }
        if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) {
            return Failure(begun.error());
        }
        Expected<Done, Failure> removed = [&]() -> Expected<Done, Failure> {
            Statement remove;
            if (!remove.prepare(connection.get(), kDeleteChange)) {
                return Failure(databaseError(connection.get()));
            }
            for (const UnreadableRow& row : rows) {
                sqlite3_stmt* s = remove.get();
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
                const int bound =
                    row.idIsBlob ? sqlite3_bind_blob(s, 1, row.id.constData(), static_cast<int>(row.id.size()),
                                                     SQLITE_TRANSIENT)
                                 : sqlite3_bind_text(s, 1, row.id.constData(), static_cast<int>(row.id.size()),
                                                     SQLITE_TRANSIENT);
                if (bound != SQLITE_OK || sqlite3_step(s) != SQLITE_DONE) {
                    return Failure(databaseError(connection.get()));
                }
            }
            return Done{};
        }();
        if (removed) {
            if (auto committed = connection.execute("COMMIT"); committed) {
                return Done{};
            } else {
                removed = Failure(committed.error());
            }
        }
        (void)connection.execute("ROLLBACK");
        return removed;
    }();
    protectDatabaseFiles(url);
    return result;
}

Expected<Done, Failure> EncryptedHistoryOverlay::apply(const std::vector<ClipItem>& upserts,
                                                       const QSet<QUuid>& deleting,
                                                       QByteArrayView keyData) const
{
    if (upserts.empty() && deleting.isEmpty()) {
        return Done{};
    }
    if (auto folder = SecureFiles::createPrivateFolders(SecureFiles::folderOf(url)); !folder) {
        return Failure(folder.error());
    }
    if (auto files = preparePrivateDatabaseFiles(url, true); !files) {
        return Failure(files.error());
    }
    Expected<Done, Failure> result = [&]() -> Expected<Done, Failure> {
        Connection connection;
        if (auto opened = connection.open(url, true); !opened) {
            return Failure(opened.error());
        }
        if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) {
            return Failure(begun.error());
        }
        Expected<Done, Failure> written = writeChanges(connection.get(), upserts, deleting, keyData);
        if (written) {
            if (auto committed = connection.execute("COMMIT"); committed) {
                return Done{};
            } else {
                written = Failure(committed.error());
            }
        }
        // Back to what the database held before the call; the first error is the one reported.
        (void)connection.execute("ROLLBACK");
        return written;
    }();
    if (!result) {
        // A first write that a full or read-only disk refused leaves an empty file: it goes, so
        // that nobody takes it for kept changes.
        (void)removeIfEmpty();
    }
    protectDatabaseFiles(url);
    return result;
}

bool EncryptedHistoryOverlay::removeIfEmpty() const
{
    if (!holdsNothing(url)) {
        return false;
    }
    return remove().ok();
}

Expected<Done, FileSystemError> EncryptedHistoryOverlay::remove() const
{
    for (const QString& file : databaseFiles(url)) {
        if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT) {
            return FileSystemError{"unlink", file, errno};
        }
    }
    return Done{};
}

int64_t EncryptedHistoryOverlay::diskSize() const
{
    int64_t total = 0;
    for (const QString& file : databaseFiles(url)) {
        struct stat st;
        if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
            total += static_cast<int64_t>(st.st_size);
        }
    }
    return total;
}

} // namespace tambrel
