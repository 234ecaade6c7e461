/*
 * Writes clip changes to the overlay's SQLite file and reads them back, and puts damaged rows,
 * locks, links and wrong files in its way. An upsert row holds one clip as a sealed archive of its
 * own, a deletion is a row without payload. The fixture gives each test an empty temporary folder
 * and builds a new overlay object for each call, so state passes between calls through the file
 * alone. RawDatabase goes round the overlay to the same table, to plant rows the overlay would not
 * write or to keep a lock or the journal files in place while the overlay works.
 */
#include "Archive/EncryptedHistoryOverlay.h"

#include "Foundation/UuidText.h"
#include "TestSupport/OverlayRowCount.h"
#include "TestSupport/SampleClips.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

const QByteArray kKey(32, '\x11');
// As long as kKey and so a valid key: rows sealed under one must fail authentication under the
// other, not be refused for the key's length.
const QByteArray kOtherKey(32, '\x22');

using Changes = EncryptedHistoryOverlay::Changes;
using Failure = EncryptedHistoryOverlayFailure;

// A raw connection for the tests: writes rows the way another program (or damage) might, and
// holds locks or journal files open.
class RawDatabase
{
public:
    // Creates the file when it is absent, but not its folder, which must exist. The table is made
    // only if it is not there yet, so the same constructor serves an empty path and a database the
    // overlay has already written. EXPECT is used because gtest's ASSERT macros cannot be used in
    // a constructor.
    explicit RawDatabase(const QString& path)
    {
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                  SQLITE_OK);
        // The journal mode is stored in the database file, so a file created here is in WAL mode
        // for later connections too.
        exec("PRAGMA journal_mode=WAL");
        exec("CREATE TABLE IF NOT EXISTS changes (id TEXT PRIMARY KEY NOT NULL, deleted INTEGER NOT NULL, "
             "payload "
             "BLOB) WITHOUT ROWID");
    }
    // When the last connection to a WAL database closes, SQLite copies the journal into the main
    // file and deletes -wal and -shm. A test that needs those files must therefore keep its
    // RawDatabase alive.
    ~RawDatabase() { sqlite3_close(m_db); }

    void exec(const char* sql)
    {
        EXPECT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }

    // payload: a blob, or NULL when absent; asText stores it as TEXT instead.
    void insert(const QString& id, int deleted, const std::optional<QByteArray>& payload, bool asText = false)
    {
        // OR REPLACE lets a test overwrite a row that has the same id. The id is stored exactly as
        // given, in any case and even if it is no UUID.
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_db,
                                     "INSERT OR REPLACE INTO changes(id, deleted, payload) VALUES(?, ?, ?)",
                                     -1, &s, nullptr),
                  SQLITE_OK);
        const QByteArray idText = id.toUtf8();
        sqlite3_bind_text(s, 1, idText.constData(), static_cast<int>(idText.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, deleted);
        if (!payload) {
            sqlite3_bind_null(s, 3);
        } else if (asText) {
            // The payload column is declared BLOB, which makes SQLite convert nothing, so the
            // value stays TEXT and the overlay meets a payload of the wrong type.
            sqlite3_bind_text(s, 3, payload->constData(), static_cast<int>(payload->size()),
                              SQLITE_TRANSIENT);
        } else if (payload->isEmpty()) {
            sqlite3_bind_zeroblob(s, 3, 0); // a zero-length blob, not NULL
        } else {
            sqlite3_bind_blob(s, 3, payload->constData(), static_cast<int>(payload->size()),
                              SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }

    // Returns the first column of the first row, or -1 when there is no row or the statement
    // cannot be prepared, so a failure cannot pass for a count of 0.
    int count(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr), SQLITE_OK);
        const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
        sqlite3_finalize(s);
        return n;
    }

private:
    sqlite3* m_db = nullptr;
};

// Makes payloads that apply would not write: with no clip or two, under another key, or with a
// schema version that cannot be opened. With one clip and the defaults it makes a regular one.
QByteArray sealed(std::vector<ClipItem> items, const QByteArray& key = kKey, int64_t schema = 2)
{
    BrelArchive archive;
    archive.schemaVersion = schema;
    archive.items = std::move(items);
    auto box = BrelCipher::seal(archive, key);
    EXPECT_TRUE(box.ok());
    return box.ok() ? *box : QByteArray();
}

// A failed load is recorded and then stands as empty changes, so the test goes on and its
// comparisons fail as well.
Changes loadOrDie(const EncryptedHistoryOverlay& overlay, const QByteArray& key = kKey)
{
    auto changes = overlay.load(key);
    EXPECT_TRUE(changes.ok());
    return changes.ok() ? *changes : Changes{};
}

void applyOrDie(const EncryptedHistoryOverlay& overlay, const std::vector<ClipItem>& upserts,
                const QSet<QUuid>& deleting)
{
    // ASSERT works here because the function returns void, but it leaves only this helper: the
    // calling test continues after a failure.
    auto applied = overlay.apply(upserts, deleting, kKey);
    ASSERT_TRUE(applied.ok());
}

// Takes a copy and sorts it. The tests apply it to both sides of a comparison so that they do not
// depend on the order in which load returns the rows.
std::vector<ClipItem> sortedById(std::vector<ClipItem> clips)
{
    std::sort(clips.begin(), clips.end(), [](const ClipItem& a, const ClipItem& b) { return a.id < b.id; });
    return clips;
}

// Checks the alternative before calling std::get, which would throw if the failure came from the
// cipher or the file system.
bool isOverlayError(const Failure& failure, EncryptedHistoryOverlayError::Case kind)
{
    return std::holds_alternative<EncryptedHistoryOverlayError>(failure) &&
           std::get<EncryptedHistoryOverlayError>(failure).kind == kind;
}

class EncryptedHistoryOverlayTest : public ::testing::Test
{
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no test works on paths below
    // an invalid folder.
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    // Two levels below the temporary folder, and neither exists at first. A test that writes
    // without the overlay has to create them itself.
    QString folder() const { return m_root.filePath(QStringLiteral("overlays/localFile")); }
    QString url() const { return folder() + QStringLiteral("/history-overlay.sqlite"); }
    // A new object for each call: whatever a later call sees must have come from the file and not
    // from anything an object remembered.
    EncryptedHistoryOverlay overlay() const { return EncryptedHistoryOverlay(url()); }

    QTemporaryDir m_root;
};

} // namespace

TEST_F(EncryptedHistoryOverlayTest, NothingToReadOrWriteCreatesNothing)
{
    const Changes changes = loadOrDie(overlay());
    EXPECT_TRUE(changes.upserts.empty());
    EXPECT_TRUE(changes.deletions.isEmpty());
    applyOrDie(overlay(), {}, {});
    // The upper of the two folders is checked, so neither the load nor the empty apply may have
    // created even that.
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath(QStringLiteral("overlays"))));
    EXPECT_EQ(overlay().diskSize(), 0);
    EXPECT_TRUE(overlay().remove().ok());
}

// The answer has three values: true or false when there are sealed rows to try the key on, and no
// value when there are none. An empty file counts as the latter and must not be turned into a
// database by asking.
TEST_F(EncryptedHistoryOverlayTest, WhichKeySealedTheRowsIsToldWithoutChangingTheFile)
{
    // Nothing to tell: no file, or the empty file a first write the disk refused leaves (it stays
    // empty, not made into a database).
    EXPECT_EQ(overlay().sealedUnder(kKey), std::nullopt);
    ASSERT_TRUE(QDir().mkpath(folder()));
    {
        QFile empty(url());
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(overlay().sealedUnder(kKey), std::nullopt);
    EXPECT_EQ(QFileInfo(url()).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(url() + QStringLiteral("-wal")));
    // Clears the way, so that the write below starts from no file at all.
    ASSERT_TRUE(QFile::remove(url()));

    applyOrDie(overlay(), {textClip(QStringLiteral("sealed"))}, {});
    EXPECT_EQ(overlay().sealedUnder(kKey), std::optional(true));
    EXPECT_EQ(overlay().sealedUnder(kOtherKey), std::optional(false));
}

// The speed measurements count the rows beside the running program from before its first write. A
// count that looked at the empty file that write starts from sees the rows once they are written,
// also when the first attempt failed because a reader held the file then.
TEST_F(EncryptedHistoryOverlayTest, ARowCountPolledFromBeforeTheFirstWriteSeesItsRows)
{
    // One object is kept for the whole test, unlike the overlay, because what is tested is that a
    // counter which has already looked at an absent and an empty file still notices the rows
    // later.
    OverlayRowCount rows(url());
    EXPECT_EQ(rows.count(), -1);
    ASSERT_TRUE(QDir().mkpath(folder()));
    {
        QFile empty(url());
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(rows.count(), -1);

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(url()).constData(), &reader, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    // BEGIN alone takes no lock. The SELECT takes the shared lock and the open transaction keeps
    // it until the COMMIT below, so the write in between cannot complete.
    EXPECT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(overlay().apply({textClip(QStringLiteral("first"))}, {}, kKey).ok());
    EXPECT_EQ(rows.count(), -1);
    EXPECT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);

    applyOrDie(overlay(), {textClip(QStringLiteral("first"))}, {});
    // 1 and not 2: the attempt that failed under the reader's lock left no row behind.
    EXPECT_EQ(rows.count(), 1);
    applyOrDie(overlay(), {textClip(QStringLiteral("second"))}, {});
    EXPECT_EQ(rows.count(), 2);
}

TEST_F(EncryptedHistoryOverlayTest, KeepsTheLastChangeOfEveryClip)
{
    const ClipItem a = textClip(QStringLiteral("first"));
    const ClipItem b = imageClip(QByteArray("\x89PNG\r\n\x1a\n", 8));
    const ClipItem c = textClip(QStringLiteral("to be deleted"));
    const QUuid neverSeen = QUuid::createUuid();
    // The overlay holds no row for neverSeen, yet its deletion has to be stored, as the expected
    // deletions at the end show.
    applyOrDie(overlay(), {a, b, c}, {neverSeen});

    ClipItem aFavourite = a;
    aFavourite.isFavorite = true;
    ClipItem aUsedAgain = aFavourite;
    aUsedAgain.lastUsedAt += 60;
    // A later clip with the same id in one call wins; an id both upserted and deleted stays.
    applyOrDie(overlay(), {aFavourite, aUsedAgain, b}, {c.id, b.id});

    const Changes changes = loadOrDie(overlay());
    EXPECT_EQ(sortedById(changes.upserts), sortedById({aUsedAgain, b}));
    EXPECT_EQ(changes.deletions, (QSet<QUuid>{c.id, neverSeen}));
    EXPECT_GT(overlay().diskSize(), 0);
}

// Reads the table with plain SQL, because a round trip through apply and load would not notice a
// change of the stored format that both of them share.
TEST_F(EncryptedHistoryOverlayTest, StoresUpperCaseIdsAndSealedSingleClipArchives)
{
    const ClipItem clip = textClip(QStringLiteral("secret-ish"));
    const QUuid gone = QUuid::createUuid();
    applyOrDie(overlay(), {clip}, {gone});

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(url()).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // Ordering by deleted makes the rows predictable: the clip with 0 comes first, the tombstone
    // with 1 second.
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT id, deleted, payload FROM changes ORDER BY deleted", -1, &s, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
              UuidText::format(clip.id));
    EXPECT_EQ(sqlite3_column_int(s, 1), 0);
    // Copies the bytes out, since SQLite's pointer is valid only until the next step on the
    // statement.
    const QByteArray payload(static_cast<const char*>(sqlite3_column_blob(s, 2)), sqlite3_column_bytes(s, 2));
    // The payload opens with the cipher used for history files, so a row is a complete archive
    // that happens to hold one clip.
    auto archive = BrelCipher::open(payload, kKey);
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(archive->schemaVersion, 2);
    EXPECT_EQ(archive->items, std::vector<ClipItem>{clip});
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
              UuidText::format(gone));
    EXPECT_EQ(sqlite3_column_int(s, 1), 1);
    EXPECT_EQ(sqlite3_column_type(s, 2), SQLITE_NULL);
    // No third row: each of the two changes took exactly one.
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// Each case puts a single row into a new database. The id counts as a UUID in either letter case
// but not with braces; any deleted value other than 0 makes a deletion, whatever the payload; and
// an upsert needs a blob that opens under the key and holds exactly the clip the id names.
TEST_F(EncryptedHistoryOverlayTest, ReadsRowsWrittenElsewhereAndLeavesOutRowsThatHoldNoChange)
{
    const ClipItem clip = textClip(QStringLiteral("hello"));
    const ClipItem other = textClip(QStringLiteral("other"));
    const QString lowerId = UuidText::format(clip.id).toLower();
    const QString upperId = UuidText::format(clip.id);
    enum class Expect
    {
        upsert,
        deletion,
        leftOut, // no valid change under the key: listed as unreadable, the load goes on
    };
    const struct
    {
        const char* name;
        QString id;
        int deleted;
        std::optional<QByteArray> payload;
        bool asText;
        Expect expect;
    } cases[] = {
        {"lower-case id", lowerId, 0, sealed({clip}), false, Expect::upsert},
        {"tombstone", upperId, 1, std::nullopt, false, Expect::deletion},
        {"lower-case tombstone", lowerId, 1, std::nullopt, false, Expect::deletion},
        {"tombstone with a payload", upperId, 1, sealed({clip}), false, Expect::deletion},
        {"deleted other than 1", upperId, -7, std::nullopt, false, Expect::deletion},
        {"empty payload", upperId, 0, QByteArray(), false, Expect::leftOut},
        {"null payload", upperId, 0, std::nullopt, false, Expect::leftOut},
        {"payload stored as text", upperId, 0, sealed({clip}), true, Expect::leftOut},
        {"two clips", upperId, 0, sealed({clip, other}), false, Expect::leftOut},
        {"no clip", upperId, 0, sealed({}), false, Expect::leftOut},
        {"another clip's id", upperId, 0, sealed({other}), false, Expect::leftOut},
        {"id with braces", QStringLiteral("{") + upperId + QStringLiteral("}"), 0, sealed({clip}), false,
         Expect::leftOut},
        {"id that is no UUID", QStringLiteral("not-a-uuid"), 1, std::nullopt, false, Expect::leftOut},
        {"sealed under another key", upperId, 0, sealed({clip}, kOtherKey), false, Expect::leftOut},
        {"truncated payload", upperId, 0, sealed({clip}).left(27), false, Expect::leftOut},
        {"unknown schema", upperId, 0, sealed({clip}, kKey, 3), false, Expect::leftOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(overlay().remove().ok());
        // SQLite creates a database file but not its folder, and on the first turn nothing has
        // made the folder yet.
        ASSERT_TRUE(QDir().mkpath(folder()));
        // The temporary object is destroyed at the end of this statement, which closes the
        // connection, so the overlay loads with no other connection open.
        RawDatabase(url()).insert(c.id, c.deleted, c.payload, c.asText);
        auto loaded = overlay().load(kKey);
        switch (c.expect) {
        case Expect::upsert:
            ASSERT_TRUE(loaded.ok());
            EXPECT_EQ(loaded->upserts, std::vector<ClipItem>{clip});
            EXPECT_TRUE(loaded->deletions.isEmpty());
            break;
        case Expect::deletion:
            ASSERT_TRUE(loaded.ok());
            EXPECT_TRUE(loaded->upserts.empty());
            EXPECT_EQ(loaded->deletions, QSet<QUuid>{clip.id});
            break;
        case Expect::leftOut:
            ASSERT_TRUE(loaded.ok());
            EXPECT_TRUE(loaded->upserts.empty());
            EXPECT_TRUE(loaded->deletions.isEmpty());
            ASSERT_EQ(loaded->unreadable.size(), 1u);
            // The id is kept as the bytes that were stored. A value such as "not-a-uuid" has no
            // QUuid to stand for it, and a lower-case or braced id would no longer match its row
            // if it were written out again.
            EXPECT_EQ(loaded->unreadable.front().id, c.id.toUtf8());
            // Removed by the id it was read with, whatever that id is.
            ASSERT_TRUE(overlay().removeRows(loaded->unreadable).ok());
            EXPECT_EQ(RawDatabase(url()).count("SELECT count(*) FROM changes"), 0);
            break;
        }
        if (c.expect != Expect::leftOut) {
            EXPECT_TRUE(loaded->unreadable.empty());
        }
    }
}

// Twenty clips and one deletion are good. Two rows are bad in different ways: one opens but holds
// a clip with another id, the other does not authenticate. Load must return the good ones and list
// the two.
TEST_F(EncryptedHistoryOverlayTest, OneBadRowAmongGoodOnesCostsOnlyItself)
{
    std::vector<ClipItem> clips;
    for (int i = 0; i < 20; ++i) {
        clips.push_back(textClip(QStringLiteral("clip %1").arg(i)));
    }
    const QUuid deleted = QUuid::createUuid();
    applyOrDie(overlay(), clips, {deleted});
    // One row holding another clip, and one whose sealed payload lost a bit on disk: the smallest
    // row and the first by id, so that it is the first one any reader meets.
    RawDatabase(url()).insert(UuidText::format(QUuid::createUuid()), 0, sealed({textClip(QStringLiteral("x"))}));
    const QString flippedId = QStringLiteral("00000000-0000-4000-8000-000000000001");
    ClipItem small = textClip(QStringLiteral("s"));
    small.id = *UuidText::parse(flippedId);
    QByteArray flipped = sealed({small});
    // The middle byte lies in the ciphertext, since the nonce takes only the first 12 bytes and
    // the tag the last 16.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x04);
    RawDatabase(url()).insert(flippedId, 0, flipped);

    auto loaded = overlay().load(kKey);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(sortedById(loaded->upserts), sortedById(clips));
    EXPECT_EQ(loaded->deletions, QSet<QUuid>{deleted});
    ASSERT_EQ(loaded->unreadable.size(), 2u);
    // A damaged row does not make the key that opens the others wrong.
    EXPECT_EQ(overlay().sealedUnder(kKey), std::optional(true));
    // A wrong key and a damaged row fail in the same way, so the answer has to rest on more than
    // the first row: here that row opens under neither key, and the other rows decide.
    EXPECT_EQ(overlay().sealedUnder(kOtherKey), std::optional(false));

    // Removed, the rows are gone and the others stay.
    ASSERT_TRUE(overlay().removeRows(loaded->unreadable).ok());
    auto again = overlay().load(kKey);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(sortedById(again->upserts), sortedById(clips));
    EXPECT_TRUE(again->unreadable.empty());

    // Under another key no upsert row opens: each is left out, the tombstone still reads.
    auto wrongKey = overlay().load(kOtherKey);
    ASSERT_TRUE(wrongKey.ok());
    EXPECT_TRUE(wrongKey->upserts.empty());
    // Twenty, one for each clip. The deletion is not among them because it has nothing sealed and
    // reads under any key.
    EXPECT_EQ(wrongKey->unreadable.size(), clips.size());
    // A key that is no key fails the load instead.
    EXPECT_FALSE(overlay().load(QByteArray(5, 'k')).ok());
}

TEST_F(EncryptedHistoryOverlayTest, AFailedApplyLeavesTheDatabaseAsItWas)
{
    const ClipItem kept = textClip(QStringLiteral("kept"));
    applyOrDie(overlay(), {kept}, {});

    // Tombstones are written before the clips are sealed: a sealing failure must roll them back.
    const QUuid tombstone = QUuid::createUuid();
    // The 31-byte key is refused only when the clip is sealed. By then kept has been marked as
    // deleted inside the transaction, so without the rollback the load at the end would find it
    // gone.
    auto badKey =
        overlay().apply({textClip(QStringLiteral("new"))}, {tombstone, kept.id}, QByteArray(31, 'k'));
    ASSERT_FALSE(badKey.ok());
    ASSERT_TRUE(std::holds_alternative<BrelCipherFailure>(badKey.error()));
    // Two variants are nested: the overlay's failure holds the cipher's failure, which in turn
    // holds the BrelCipherError.
    EXPECT_EQ(std::get<BrelCipherError>(std::get<BrelCipherFailure>(badKey.error())),
              BrelCipherError::invalidKey());

    // Another writer holds the lock: the write fails at once with SQLite's message.
    {
        RawDatabase other(url());
        // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
        // write and block nobody.
        other.exec("BEGIN IMMEDIATE");
        auto busy = overlay().apply({textClip(QStringLiteral("blocked"))}, {tombstone}, kKey);
        ASSERT_FALSE(busy.ok());
        ASSERT_TRUE(isOverlayError(busy.error(), EncryptedHistoryOverlayError::Case::database));
        EXPECT_EQ(std::get<EncryptedHistoryOverlayError>(busy.error()).message,
                  QStringLiteral("database is locked"));
        other.exec("ROLLBACK");
    }

    const Changes changes = loadOrDie(overlay());
    // Only the first clip remains: neither the refused key nor the lock let a clip or a tombstone
    // through.
    EXPECT_EQ(changes.upserts, std::vector<ClipItem>{kept});
    EXPECT_TRUE(changes.deletions.isEmpty());
}

TEST_F(EncryptedHistoryOverlayTest, DatabaseFilesArePrivateWhateverTheUmaskOrTheirOldMode)
{
    // With a umask of 0 no permission bits are taken away, so private modes can only come from the
    // overlay setting them itself.
    const ScopedUmask permissive(0);
    applyOrDie(overlay(), {textClip(QStringLiteral("a"))}, {});
    EXPECT_EQ(modeOf(url()), 0600);
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(m_root.filePath(QStringLiteral("overlays"))), 0700);

    const QStringList files = {url(), url() + QStringLiteral("-wal"), url() + QStringLiteral("-shm")};
    // Loosens the database and both journal files to 0644, as if they had been left so earlier. It
    // is called before the apply and again before the load, since each has to tighten the modes on
    // its own.
    auto makeReadable = [&] {
        for (const QString& file : files) {
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0) << file.toStdString();
        }
    };
    // A reader that stays open keeps the journal files in place, so their modes can be seen.
    RawDatabase reader(url());
    ASSERT_EQ(reader.count("SELECT count(*) FROM changes"), 1);
    makeReadable();
    applyOrDie(overlay(), {textClip(QStringLiteral("b"))}, {});
    for (const QString& file : files) {
        EXPECT_EQ(modeOf(file), 0600) << file.toStdString();
    }
    makeReadable();
    // A load only reads rows, yet it too must leave the three files at 0600.
    EXPECT_EQ(loadOrDie(overlay()).upserts.size(), 2u);
    for (const QString& file : files) {
        EXPECT_EQ(modeOf(file), 0600) << file.toStdString();
    }
}

// Goes through three obstacles: a file that is no database, a folder in the database's place, and
// a file in the folder's place. The first two reach SQLite and give a database error, while the
// third stops earlier, at creating the folder, and gives a FileSystemError.
TEST_F(EncryptedHistoryOverlayTest, DatabaseFailuresCarrySQLitesMessage)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Not a database at all.
    ASSERT_TRUE(writeFile(url(), QByteArray(4096, 'z')));
    auto garbageLoad = overlay().load(kKey);
    auto garbageApply = overlay().apply({textClip(QStringLiteral("a"))}, {}, kKey);
    // Both results must be known to have failed before error() is read from them in the next loop.
    for (const bool ok : {garbageLoad.ok(), garbageApply.ok()}) {
        ASSERT_FALSE(ok);
    }
    for (const Failure& failure : {garbageLoad.error(), garbageApply.error()}) {
        ASSERT_TRUE(isOverlayError(failure, EncryptedHistoryOverlayError::Case::database));
        EXPECT_EQ(std::get<EncryptedHistoryOverlayError>(failure).message,
                  QStringLiteral("file is not a database"));
    }
    // Neither call may replace or empty a file that it cannot read as a database.
    EXPECT_EQ(readFile(url()), QByteArray(4096, 'z'));

    // A folder where the database should be.
    ASSERT_TRUE(QFile::remove(url()));
    ASSERT_TRUE(QDir().mkpath(url()));
    auto load = overlay().load(kKey);
    ASSERT_FALSE(load.ok());
    EXPECT_TRUE(isOverlayError(load.error(), EncryptedHistoryOverlayError::Case::database));
    auto apply = overlay().apply({textClip(QStringLiteral("a"))}, {}, kKey);
    ASSERT_FALSE(apply.ok());
    EXPECT_TRUE(isOverlayError(apply.error(), EncryptedHistoryOverlayError::Case::database));

    // A file where the folder should be: the file system's error.
    const EncryptedHistoryOverlay blocked(m_root.filePath(QStringLiteral("plain/overlay.sqlite")));
    ASSERT_TRUE(writeFile(m_root.filePath(QStringLiteral("plain")), "x"));
    auto noFolder = blocked.apply({textClip(QStringLiteral("a"))}, {}, kKey);
    ASSERT_FALSE(noFolder.ok());
    ASSERT_TRUE(std::holds_alternative<FileSystemError>(noFolder.error()));
    // ENOTDIR because a component of the path, "plain", is a regular file.
    EXPECT_EQ(std::get<FileSystemError>(noFolder.error()).code, ENOTDIR);
}

TEST_F(EncryptedHistoryOverlayTest, RemoveDeletesTheDatabaseAndItsJournalFiles)
{
    applyOrDie(overlay(), {textClip(QStringLiteral("a"))}, {QUuid::createUuid()});
    {
        RawDatabase reader(url());
        // One row for the clip and one for the deletion. The open connection keeps the journal
        // files there for remove to find.
        ASSERT_EQ(reader.count("SELECT count(*) FROM changes"), 2);
        ASSERT_TRUE(QFileInfo::exists(url() + QStringLiteral("-wal")));
        ASSERT_TRUE(QFileInfo::exists(url() + QStringLiteral("-shm")));
        ASSERT_TRUE(overlay().remove().ok());
        EXPECT_EQ(overlay().diskSize(), 0);
    }
    // Checked after the reader has closed, so closing it must not have brought any of the files
    // back.
    EXPECT_TRUE(QDir(folder()).isEmpty());

    // A journal that cannot be deleted stops the removal there.
    ASSERT_TRUE(writeFile(url(), "db"));
    // A folder that is not empty cannot be deleted as a file, so the removal fails at -wal.
    ASSERT_TRUE(QDir().mkpath(url() + QStringLiteral("-wal/inner")));
    ASSERT_TRUE(writeFile(url() + QStringLiteral("-shm"), "shm"));
    auto removed = overlay().remove();
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().path, url() + QStringLiteral("-wal"));
    // The files go in the order database, -wal, -shm: the database is already gone, -wal is the
    // path in the error, and -shm was not reached.
    EXPECT_FALSE(QFileInfo::exists(url()));
    EXPECT_TRUE(QFileInfo::exists(url() + QStringLiteral("-shm")));
}

TEST_F(EncryptedHistoryOverlayTest, NeverReadsOrWritesThroughAPlantedLinkOrAnotherUsersFile)
{
    // Another account plants a link from one of the database files to a file it can read.
    const QString stolen = m_root.filePath(QStringLiteral("stolen"));
    // The empty suffix stands for the database file itself. In the first turn the link therefore
    // sits where no database exists yet, in the other two beside a working one.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        SCOPED_TRACE(suffix.toStdString());
        ASSERT_TRUE(overlay().remove().ok());
        ASSERT_TRUE(QDir().mkpath(folder()));
        if (!suffix.isEmpty()) {
            // For the journal files a real database must come first. Any journal left at that path
            // is then unlinked, since a link cannot be made over an existing file.
            applyOrDie(overlay(), {textClip(QStringLiteral("before"))}, {});
            ::unlink(QFile::encodeName(url() + suffix).constData());
        }
        ASSERT_TRUE(writeFile(stolen, {}));
        ASSERT_EQ(::chmod(QFile::encodeName(stolen).constData(), 0644), 0);
        ASSERT_TRUE(QFile::link(stolen, url() + suffix));

        auto applied = overlay().apply({textClip(QStringLiteral("secret"))}, {}, kKey);
        ASSERT_FALSE(applied.ok());
        // ELOOP is what open() reports for a symbolic link when it is told not to follow one. The
        // path in the error is the link's, not its target's.
        EXPECT_EQ(std::get<FileSystemError>(applied.error()),
                  (FileSystemError{"open", url() + suffix, ELOOP}));
        auto loaded = overlay().load(kKey);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(std::get<FileSystemError>(loaded.error()),
                  (FileSystemError{"open", url() + suffix, ELOOP}));
        // The target must stay empty and keep its mode: neither the clip's data nor a change to
        // 0600 may pass through the link.
        EXPECT_EQ(readFile(stolen), QByteArray());
        EXPECT_EQ(modeOf(stolen), 0644);
        ::unlink(QFile::encodeName(url() + suffix).constData());
    }

    // Giving a file to another user takes root. The checks on links above have already run by this
    // point, so only the ownership part is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a database of another user needs root to make";
    }
    ASSERT_TRUE(overlay().remove().ok());
    applyOrDie(overlay(), {textClip(QStringLiteral("mine"))}, {});
    // A group of -1 leaves the group unchanged, so only the owner differs.
    ASSERT_EQ(::chown(QFile::encodeName(url()).constData(), 54321, static_cast<gid_t>(-1)), 0);
    // Root may open the file whoever owns it, so the system itself would not refuse here. The
    // error has to come from a comparison of the owner, which the operation name in it shows.
    const FileSystemError notMine{SecureFiles::kOwnerCheck, url(), EPERM};
    auto applied = overlay().apply({textClip(QStringLiteral("more"))}, {}, kKey);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(std::get<FileSystemError>(applied.error()), notMine);
    auto loaded = overlay().load(kKey);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(std::get<FileSystemError>(loaded.error()), notMine);
}

