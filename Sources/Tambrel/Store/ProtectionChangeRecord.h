#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"
#include "Foundation/SecureFiles.h"

#include <QString>

#include <optional>

namespace tambrel {

// The note that a change of archive protection is under way: the file "history-protection-change"
// in the data folder, holding the raw value of the mode the files are being moved to. The change
// writes it before its first move and removes it once the protection setting names the mode that
// holds the files. Only a start that finds it may finish a move that stopped half-way; without it,
// files found in the other mode are opened where they are and nothing is moved (a settings file
// that was reset must never take the history out of the keyring).
//
// Stateless: every call reads or writes the disk. Called on the main thread (the change's steps
// and the start-up) and on the history's save queue (its start-up reading), which only reads.
class ProtectionChangeRecord
{
public:
    explicit ProtectionChangeRecord(const QString& directory);

    const QString& url() const { return m_url; }
    bool exists() const;
    // The recorded target; nothing when there is no record or it names no mode.
    std::optional<ArchiveProtectionMode> target() const;

    // Records a change to `target` (atomically, 0600), replacing an earlier record.
    [[nodiscard]] Expected<SecureFiles::Done, FileSystemError> write(ArchiveProtectionMode target) const;
    // Removes the record; a missing one is fine.
    [[nodiscard]] Expected<SecureFiles::Done, FileSystemError> remove() const;

private:
    QString m_url;
};

} // namespace tambrel
