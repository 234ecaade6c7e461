#pragma once

#include "Archive/ArchiveProtectionMode.h"

#include <QString>

namespace tambrel {

class EncryptedArchiveStore;
class PasswordArchiveStore;

// Which protection mode a start opens the history and the vault in. A protection change under way
// (a ProtectionChangeRecord) is finished: its target is the mode, the stores move what is left in
// the other mode into it, and the setting follows. Without a record the setting names the mode,
// with one exception: when the mode it names holds no history and no vault while the other mode
// does, the setting is not what the user chose (a settings file reset to the defaults, a setting
// that could not be written): the files are opened where they are and the setting follows them.
// Nothing is moved then.
//
// Stateless rules over the files as they are now; main thread, before the stores open them.
class ProtectionModeAtStart
{
public:
    struct Choice
    {
        ArchiveProtectionMode mode;
        bool followsFiles = false;   // no change under way, and the setting named the other mode
        bool finishesChange = false; // a change under way into `mode`
    };

    static Choice choose(ArchiveProtectionMode setting, const EncryptedArchiveStore& history,
                         const PasswordArchiveStore& vault);

    // Whether a change into `mode` is over once both stores have opened in it: neither the vault
    // nor a history archive is left only in the other mode.
    static bool settled(ArchiveProtectionMode mode, const EncryptedArchiveStore& history,
                        const PasswordArchiveStore& vault);

    // The sentence that says the setting followed the files into `mode`.
    static QString followedFilesMessage(ArchiveProtectionMode mode);

    // Whether `mode` holds a history (archive, change overlay, or the earlier versions' archive
    // for the keyring) or a vault; the key file's mode only together with its key file.
    static bool holdsFiles(ArchiveProtectionMode mode, const EncryptedArchiveStore& history,
                           const PasswordArchiveStore& vault);
};

} // namespace tambrel
