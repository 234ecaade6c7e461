#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Store/EncryptedArchiveStore.h"
#include "Store/KeyringRefusal.h"

#include <QString>

namespace tambrel {

// What the history store says about the key of the history: why the files stay closed, and what
// happened to the key file or keyring item while Harnix ran. `location` is the key file's path or
// the keyring item's name.
class ArchiveKeyMessages
{
public:
    // Why the keyring did not give the key: the one place a keyring failure is sorted by its cause.
    static KeyringRefusal keyringRefusal(const KeychainKeyStoreError& error);
    // What the keyring did when it did not give the key ("did not answer in time", "is locked or
    // refused", "answered in a way Harnix cannot read", ...): a clause after "The keyring".
    static QString keyringFailureClause(const KeychainKeyStoreError& error);
    // Shown in lastError when the keyring did not give the key of a write (`error`) and the changes
    // were kept sealed under the key in use beside the history (`kept`, the unsaved file), to be
    // written into it once the keyring gives that key again; the next write that gets it clears it.
    static QString keyringWaitMessage(const KeychainKeyStoreError& error, const QString& item,
                                      const QString& kept);
    // Shown in lastError when the mode's key file or keyring item, removed while Harnix ran, was
    // written back from the key in use (until seen, like the message of files set aside), and
    // while it could not be (until it is back).
    static QString keyRestoredMessage(ArchiveProtectionMode mode, const QString& location);
    // `copy`: where a copy of the key in use is kept meanwhile (empty when nowhere).
    static QString keyNotRestoredMessage(ArchiveProtectionMode mode, const QString& location,
                                         const QString& copy = QString());
    // Said as the process ends when the key of the history's mode existed only in memory (its key
    // file or keyring item could not be put back, and no copy of it could be kept).
    static QString keyLostAtQuitMessage(ArchiveProtectionMode mode, const QString& location);
    // Shown like keyRestoredMessage when what stood in the key's place (another key, a damaged or
    // unreadable file, a changed keyring item) was kept as `kept` and the key in use put back.
    static QString keyReplacedMessage(ArchiveProtectionMode mode, const QString& location,
                                      const QString& kept);
    // Shown like keyRestoredMessage when, at the start, the key file did not open the history and
    // the key kept as `kept` did, and was written back as the key file.
    static QString keyRecoveredMessage(const QString& location, const QString& kept);
    // Shown in lastError while the history's files cannot be opened and nothing was set aside (a
    // locked keyring, an unreadable key file, a busy database): what to do, by cause. It stays
    // until the files open.
    static QString notOpenMessage(const EncryptedArchiveStoreFailure& cause);
};

} // namespace tambrel
