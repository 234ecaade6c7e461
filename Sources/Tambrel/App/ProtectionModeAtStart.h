#pragma once

#include "Archive/ArchiveProtectionMode.h"

#include <QString>

#include <optional>

namespace tambrel {

class EncryptedArchiveStore;
class PasswordArchiveStore;

// Which protection mode a start opens the history and the vault in. A protection change under way
// (a ProtectionChangeRecord) is finished: its target is the mode, the stores move what is left in
// the other mode into it, and the setting follows. Unless the change moved nothing: the vault moves
// first, so a vault still in the setting's mode (with the history there too) never left or was
// moved back; without a vault, the history still in the setting's mode with no archive of the
// target's written yet. That is also what a change that failed leaves when its record could not be
// removed. Then nothing is finished and the record is dropped. Without a record the setting names
// the mode, with one exception: when the mode it names holds no history and no vault while the
// other mode does, the setting is not what the user chose (a settings file reset to the defaults, a
// setting that could not be written): the files are opened where they are and the setting follows
// them. Nothing is moved then. A damaged record is no record: it is set aside and moves nothing.
//
// Stateless rules over the files as they are now; main thread, before the stores open them.
class ProtectionModeAtStart
{
public:
    // What the start does with what stands at the record's name before the stores open the files.
    enum class RecordAction
    {
        keep,     // nothing there, or the record of the change being finished
        setAside, // damaged: no change is under way
        drop,     // a change into `droppedTarget` that moved nothing: removed, not finished
    };

    struct Choice
    {
        ArchiveProtectionMode mode;
        bool followsFiles = false;   // no change under way, and the setting named the other mode
        bool finishesChange = false; // a change under way into `mode`
        RecordAction record = RecordAction::keep;
        ArchiveProtectionMode droppedTarget = ArchiveProtectionMode::localFile; // only for drop
    };

    static Choice choose(ArchiveProtectionMode setting, const EncryptedArchiveStore& history,
                         const PasswordArchiveStore& vault);

    // Whether a change into `mode` is over once both stores have opened in it: neither the vault
    // nor a history archive is left only in the other mode.
    static bool settled(ArchiveProtectionMode mode, const EncryptedArchiveStore& history,
                        const PasswordArchiveStore& vault);

    // The sentence that says the setting followed the files into `mode`.
    static QString followedFilesMessage(ArchiveProtectionMode mode);
    // The sentence that says a damaged record was kept as `keptAs`, or, without it, stands at
    // `recordPath` still, and that it moved nothing.
    static QString damagedRecordMessage(const std::optional<QString>& keptAs, const QString& recordPath);
    // The sentence that says a change into `target` was dropped with nothing moved, the files
    // staying in `mode`, and how to make the change again.
    static QString droppedChangeMessage(ArchiveProtectionMode target, ArchiveProtectionMode mode);

    // Whether `mode` holds a history (archive, change overlay, or the earlier versions' archive
    // for the keyring) or a vault; the key file's mode only together with its key file.
    static bool holdsFiles(ArchiveProtectionMode mode, const EncryptedArchiveStore& history,
                           const PasswordArchiveStore& vault);
};

} // namespace tambrel
