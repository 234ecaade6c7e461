#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>

namespace tambrel {

// Counts the rows of a history overlay, read-only, beside the program that writes it, as often as
// asked: one connection is kept once a count has succeeded.
//
// The overlay's first write creates its file empty, then switches it to the write-ahead journal,
// which needs the file to itself for a moment: a reader on the empty file makes that attempt fail
// (the store tries again), and a connection opened on the empty file may never see the rows written
// afterwards. So the file is opened once SQLite has written to it, and a connection whose count
// failed is opened afresh the next time.
class OverlayRowCount
{
public:
    explicit OverlayRowCount(const QString& overlay) : m_path(QFile::encodeName(overlay)) {}
    ~OverlayRowCount() { sqlite3_close(m_db); }
    OverlayRowCount(const OverlayRowCount&) = delete;
    OverlayRowCount& operator=(const OverlayRowCount&) = delete;

    // The number of rows; -1 while the overlay is missing, empty or cannot be read.
    int64_t count()
    {
        if (!m_db) {
            struct stat st;
            if (::stat(m_path.constData(), &st) != 0 || st.st_size == 0 ||
                sqlite3_open_v2(m_path.constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                close();
                return -1;
            }
            sqlite3_busy_timeout(m_db, 100);
        }
        sqlite3_stmt* statement = nullptr;
        int64_t rows = -1;
        if (sqlite3_prepare_v2(m_db, "SELECT count(*) FROM changes", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        if (rows < 0) {
            close();
        }
        return rows;
    }

private:
    void close()
    {
        sqlite3_close(m_db);
        m_db = nullptr;
    }

    QByteArray m_path;
    sqlite3* m_db = nullptr;
};

} // namespace tambrel
