#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Foundation/Clock.h"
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
// Only an ordinary file that names a mode is a record: anything else at its name (text that names
// no mode, a folder, a link, a pipe or a device) is damaged, says nothing about a change and is
// never waited on; the start sets it aside.
//
// Stateless: every call reads or writes the disk. Called on the main thread (the change's steps
// and the start-up) and on the history's and the vault's save queues, which only read.
class ProtectionChangeRecord
{
public:
    enum class State
    {
        none,     // nothing at its name
        underWay, // a record of a change into `target`
        damaged,  // something that is no record (`problem` says why)
    };

    struct Reading
    {
        State state = State::none;
        ArchiveProtectionMode target = ArchiveProtectionMode::localFile; // only for underWay
        QString problem; // only for damaged: one line for the log
    };

    explicit ProtectionChangeRecord(const QString& directory);

    const QString& url() const { return m_url; }

    Reading read() const;
    // The recorded target; nothing when there is no record or it is damaged.
    std::optional<ArchiveProtectionMode> target() const;

    // Records a change to `target` (atomically, 0600), replacing an earlier record.
    [[nodiscard]] Expected<SecureFiles::Done, FileSystemError> write(ArchiveProtectionMode target) const;
    // Removes the record; a missing one is fine.
    [[nodiscard]] Expected<SecureFiles::Done, FileSystemError> remove() const;
    // Moves whatever stands at its name, unread, to "history-protection-change.corrupt-<UTC date and
    // time, ':' as '-'>" ("-2", "-3"… added when that is taken), never replacing anything; returns
    // the new path.
    [[nodiscard]] Expected<QString, FileSystemError>
    setAside(const Clock& clock = SystemClock::shared()) const;

private:
    QString m_url;
};

} // namespace tambrel
