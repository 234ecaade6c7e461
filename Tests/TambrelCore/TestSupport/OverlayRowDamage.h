#pragma once

#include "Foundation/UuidText.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUuid>

#include <sqlite3.h>

namespace tambrel {

// Flips one bit in the middle of the sealed payload of the overlay row of `id`, as damage on
// disk does; the database itself stays well formed. Whether the row was there and changed.
inline bool damageOverlayRow(const QString& overlay, const QUuid& id)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(overlay).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const QByteArray idText = UuidText::format(id).toUtf8();
    QByteArray payload;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT payload FROM changes WHERE id = ?", -1, &select, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(select, 1, idText.constData(), static_cast<int>(idText.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(select) == SQLITE_ROW) {
            payload = QByteArray(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                                 sqlite3_column_bytes(select, 0));
        }
    }
    sqlite3_finalize(select);
    bool changed = false;
    sqlite3_stmt* update = nullptr;
    if (!payload.isEmpty() &&
        sqlite3_prepare_v2(db, "UPDATE changes SET payload = ? WHERE id = ?", -1, &update, nullptr) == SQLITE_OK) {
        payload[payload.size() / 2] = static_cast<char>(payload[payload.size() / 2] ^ 0x10);
        sqlite3_bind_blob(update, 1, payload.constData(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 2, idText.constData(), static_cast<int>(idText.size()), SQLITE_TRANSIENT);
        changed = sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1;
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
    return changed;
}

} // namespace tambrel
