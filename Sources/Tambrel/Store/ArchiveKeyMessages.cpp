/*
 * Turns the outcomes of key handling into the sentences shown to the user, keeping no state
 * between calls. Keyring errors are first reduced to a KeyringRefusal, and the longer texts choose
 * their wording and advice from that, so one error is described the same way wherever it appears.
 * Most other texts fork on the protection mode: a keyring item is shown by the name given, a key
 * file by its path through shownPath. The texts promise what the key custody does (write a key
 * back, keep a copy, ask again), so a change of behaviour there needs a matching change here.
 */
#include "Store/ArchiveKeyMessages.h"

#include "Foundation/SecureFiles.h"

namespace tambrel {

namespace {

// What becomes of clips copied while the history's files stay closed for the keyring: they are
// written when the files open, also at the quit when the keyring gives the key then.
QString keptUntilOpenSentence()
{
    // Opens with "Until then", so it only reads correctly after a sentence that says when the
    // history opens or is asked for again. Each keyring branch of notOpenMessage appends it in
    // that position.
    return QStringLiteral("Until then, new clips are kept only in memory and saved when it opens; if Harnix "
                          "quits while the keyring still holds the key back, they are lost.");
}

} // namespace

// Reduces a keyring error to the few cases the texts tell apart. Two parts of the error decide it:
// its kind first, then its status.
KeyringRefusal ArchiveKeyMessages::keyringRefusal(const KeychainKeyStoreError& error)
{
    // Tested before the status because the failure lies in making a new key, not in an answer of
    // the keyring; left to the switch, it would be worded as something the keyring did.
    if (error.kind == KeychainKeyStoreError::Kind::randomGenerationFailed) {
        return KeyringRefusal::noRandom;
    }
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a status is added. A status without a case of its own ends as unreadable, like
    // failed.
    switch (error.status) {
    case SecretItemStoreErrorKind::timedOut:
        return KeyringRefusal::waiting;
    case SecretItemStoreErrorKind::locked:
        return KeyringRefusal::locked;
    case SecretItemStoreErrorKind::unavailable:
        return KeyringRefusal::notRunning;
    case SecretItemStoreErrorKind::notFound:
        return KeyringRefusal::noKey;
    case SecretItemStoreErrorKind::failed:
        break;
    }
    return KeyringRefusal::unreadable;
}

// Gives a verb phrase without subject or full stop, to be set after "the keyring". For unreadable,
// keyringWaitMessage gets "The keyring answered in a way Harnix cannot read when Harnix asked it
// for the key…". A new clause has to fit that frame, and the one in notOpenMessage as well.
QString ArchiveKeyMessages::keyringFailureClause(const KeychainKeyStoreError& error)
{
    switch (keyringRefusal(error)) {
    case KeyringRefusal::noRandom:
        return QStringLiteral("could not be given a new key (the random source failed)");
    case KeyringRefusal::waiting:
        // Most often its unlock prompt is up and nobody answered it yet.
        return QStringLiteral("did not give the key yet (Harnix waits for it to be unlocked)");
    case KeyringRefusal::locked:
        return QStringLiteral("is locked or refused the key");
    case KeyringRefusal::notRunning:
        return QStringLiteral("is not running on this session");
    case KeyringRefusal::noKey:
        return QStringLiteral("does not hold the key");
    case KeyringRefusal::unreadable:
        break;
    }
    return QStringLiteral("answered in a way Harnix cannot read");
}

// For a history that is already in use while the keyring withholds its key at a save;
// notOpenMessage covers a history that has not opened. The text states that the changes are
// already sealed in `kept`, so it is true only once the caller has written them there.
QString ArchiveKeyMessages::keyringWaitMessage(const KeychainKeyStoreError& error, const QString& item,
                                               const QString& kept)
{
    // Built once because all three texts below contain it. It is finished before it is passed on,
    // and arg() with several strings replaces all the markers in one pass, so a "%1" or "%2" that
    // happens to be part of the path in `kept` is not filled in again.
    const QString notLost = QStringLiteral(
                                "Your changes are not lost: Harnix keeps them sealed under the key it holds in "
                                "“%1” and writes them into the history as soon as the keyring gives that key.")
                                .arg(kept);
    switch (keyringRefusal(error)) {
    case KeyringRefusal::waiting:
        // The keyring's unlock prompt is up, or the keyring is slow: it has not refused.
        return QStringLiteral("Harnix is waiting for the keyring to be unlocked to save your clipboard history "
                              "(item “%1”). %2 Answer the keyring's prompt if it shows one.")
            .arg(item, notLost);
    case KeyringRefusal::locked:
        // Refused: Harnix does not put the prompt up again by itself; an unlock anywhere ends the wait.
        return QStringLiteral("The keyring is locked or refused the key when Harnix asked it for the key of "
                              "your clipboard history (item “%1”). %2 Unlock the keyring and Harnix writes "
                              "them then.")
            .arg(item, notLost);
    // Reached for noRandom, notRunning, noKey and unreadable. Waiting for an unlock would not help
    // in these cases, so the text names what happened and points to the keyring service itself.
    default:
        break;
    }
    return QStringLiteral("The keyring %1 when Harnix asked it for the key of your clipboard history (item "
                          "“%2”). %3 Check that the desktop's own keyring is running and that no other program "
                          "answers in its place; Harnix asks again with the next change.")
        .arg(keyringFailureClause(error), item, notLost);
}

QString ArchiveKeyMessages::keyRestoredMessage(ArchiveProtectionMode mode, const QString& location)
{
    // In this mode `location` names a keyring item, not a file, so it is shown as given and does
    // not go through shownPath.
    if (mode == ArchiveProtectionMode::keychain) {
        return QStringLiteral(
                   "The key of your clipboard history had been removed from the keyring (item “%1”); "
                   "Harnix stored it there again. Keep it: the saved history and passwords cannot "
                   "be opened without it.")
            .arg(location);
    }
    return QStringLiteral(
               "The key file of your clipboard history “%1” had been removed; Harnix wrote it back. "
               "Keep it: the saved history and passwords cannot be opened without it.")
        .arg(EncryptedArchiveStore::shownPath(location));
}

// Three outcomes, told apart by mode and `copy`. With a copy on disk the next start can still open
// the history; in the other two the key has to be back in its place before quitting, and the text
// says so.
QString ArchiveKeyMessages::keyNotRestoredMessage(ArchiveProtectionMode mode, const QString& location,
                                                  const QString& copy)
{
    // `copy` is not used here: the custody keeps a copy on disk only of the key file's key.
    if (mode == ArchiveProtectionMode::keychain) {
        return QStringLiteral(
                   "The key of your clipboard history was removed from the keyring or changed there (item "
                   "“%1”) and Harnix could not store it there again. It must be restored before Harnix "
                   "quits, or the saved history and passwords cannot be opened again: Harnix keeps saving "
                   "under the key it holds and stores it again with the next change the keyring "
                   "accepts.")
            .arg(location);
    }
    // Both markers occur twice and arg() fills every occurrence. The order of the arguments
    // matters: %1 is the key file and %2 the copy, and swapped they would tell the user to
    // overwrite the good copy with whatever stands in the key file's place.
    if (!copy.isEmpty()) {
        return QStringLiteral(
                   "The key file of your clipboard history “%1” was removed, replaced or cannot be read, "
                   "and Harnix could not write it back. Harnix keeps saving under the key it holds, a "
                   "copy of which it keeps as “%2”; the next start opens the history with that copy. "
                   "Restore the key file by copying “%2” to “%1”, or make its folder writable and "
                   "Harnix writes it back with the next change.")
            .arg(EncryptedArchiveStore::shownPath(location), EncryptedArchiveStore::shownPath(copy));
    }
    // The key file's folder lies in the data folder, where a copy would have been kept.
    const QString dataFolder = SecureFiles::folderOf(SecureFiles::folderOf(location));
    return QStringLiteral(
               "The key file of your clipboard history “%1” was removed, replaced or cannot be read, and "
               "Harnix could neither write it back nor keep a copy of it: the key now exists only in "
               "Harnix's memory. Harnix keeps saving under it. Before you quit Harnix, make “%2” "
               "writable again (Harnix then writes the key back with the next change), or export the "
               "history in Settings → History to keep its clips: once Harnix quits without it, the saved "
               "history and passwords can no longer be opened.")
        .arg(EncryptedArchiveStore::shownPath(location), EncryptedArchiveStore::shownPath(dataFolder));
}

// The final form of the warning in keyNotRestoredMessage, for the state that isKeyOnlyInMemory
// reports when it still holds at the quit. It is in the past tense and offers no remedy, since the
// key went with the process.
QString ArchiveKeyMessages::keyLostAtQuitMessage(ArchiveProtectionMode mode, const QString& location)
{
    if (mode == ArchiveProtectionMode::keychain) {
        return QStringLiteral(
                   "Harnix quit holding the only copy of the key of your clipboard history: it could not "
                   "be stored in the keyring again (item “%1”), so the saved history and passwords can no "
                   "longer be opened.")
            .arg(location);
    }
    return QStringLiteral(
               "Harnix quit holding the only copy of the key of your clipboard history: the key file “%1” "
               "could not be written back and no copy of it could be kept, so the saved history and "
               "passwords can no longer be opened.")
        .arg(EncryptedArchiveStore::shownPath(location));
}

QString ArchiveKeyMessages::keyReplacedMessage(ArchiveProtectionMode mode, const QString& location,
                                               const QString& kept)
{
    if (mode == ArchiveProtectionMode::keychain) {
        // An empty `kept` means the item held an empty secret, so nothing was set aside and there
        // is no second item to name.
        if (kept.isEmpty()) {
            return QStringLiteral(
                       "The key of your clipboard history had been emptied in the keyring (item “%1”); "
                       "Harnix stored it there again. Keep it: the saved history and passwords cannot "
                       "be opened without it.")
                .arg(location);
        }
        return QStringLiteral(
                   "The key of your clipboard history had been changed in the keyring (item “%1”); "
                   "Harnix kept what the item held as the item “%2” of the same service and stored the "
                   "key there again. Keep it: the saved history and passwords cannot be opened without "
                   "it.")
            .arg(location, kept);
    }
    // Here `kept` is printed without a test for empty, so the caller has to pass the path where
    // the replaced file now lies.
    return QStringLiteral(
               "The key file of your clipboard history “%1” had been replaced by something that is not "
               "its key; Harnix kept that as “%2” and wrote the key back. Keep it: the saved history "
               "and passwords cannot be opened without it.")
        .arg(EncryptedArchiveStore::shownPath(location), EncryptedArchiveStore::shownPath(kept));
}

// Takes no mode because only the key file's mode searches for kept keys. `location` is the key
// file that failed and `kept` the one that opened the history.
QString ArchiveKeyMessages::keyRecoveredMessage(const QString& location, const QString& kept)
{
    return QStringLiteral(
               "The key file of your clipboard history “%1” did not open it; the key kept as “%2” did, "
               "and Harnix wrote it back as the key file (what stood there is kept beside it). Keep it: "
               "the saved history and passwords cannot be opened without it.")
        .arg(EncryptedArchiveStore::shownPath(location), EncryptedArchiveStore::shownPath(kept));
}

// Explains why the history is closed and what would open it. `cause` holds one alternative at a
// time, so the order of the tests does not affect the result; an alternative without a branch gets
// the general text at the end.
QString ArchiveKeyMessages::notOpenMessage(const EncryptedArchiveStoreFailure& cause)
{
    if (const auto* wrong = std::get_if<ArchiveWrongKeyError>(&cause)) {
        // Ends with a full stop because it is the first whole sentence of the message.
        const QString what =
            wrong->mode == ArchiveProtectionMode::keychain
                ? QStringLiteral(
                      "The saved clipboard history stays closed: its key in the keyring (item “%1”) "
                      "does not open it.")
                      .arg(wrong->location)
                : QStringLiteral(
                      "The saved clipboard history stays closed: its key file “%1” does not open it.")
                      .arg(EncryptedArchiveStore::shownPath(wrong->location));
        // Has no full stop, since "and the history opens when shown again" follows it. The item
        // name quoted for the keyring follows the pattern "primary-<what>-<stamp>" of
        // keptItemAccount and has to change with it.
        const QString restore =
            wrong->mode == ArchiveProtectionMode::keychain
                ? QStringLiteral("Put the key that sealed them back into that keyring item (from a backup of "
                                 "your keyring, or from an item “primary-other-key-…” of the same service "
                                 "that Harnix kept aside earlier: those are not tried by themselves)")
                : QStringLiteral(
                      "Put back the key file that sealed them (from a backup, or from the computer "
                      "the files came from)");
        // Keys kept beside the files are searched in the key file's mode only (keyring items
        // cannot be listed).
        const QString keptKeys = wrong->mode == ArchiveProtectionMode::keychain
                                     ? QString()
                                     : QStringLiteral(", and no key kept beside them opens them either");
        // The call to arg() belongs to the literal alone, not to the sum, so `what`, already
        // filled in, is not searched for markers again. With the keyring `keptKeys` is empty and
        // the text runs straight on: "sealed under another key; nothing was changed".
        return what +
               QStringLiteral(" The history and passwords beside it were sealed under another key%1; "
                              "nothing was changed or set aside, and new clips are kept only in memory. "
                              "%2 and the history opens when shown again; or, to start afresh, quit "
                              "Harnix and move the history's files (history*.tmbrl, history-*.sqlite3) "
                              "and the vault (passwords-*.tmbrl) out of “%3”.")
                   .arg(keptKeys, restore, EncryptedArchiveStore::shownPath(wrong->folder));
    }
    // Kept apart from the wrong key because there is no key to try at all. The text explains why
    // no new one was made: files sealed under the lost key would not open with it.
    if (const auto* missing = std::get_if<ArchiveKeyMissingError>(&cause)) {
        if (missing->mode == ArchiveProtectionMode::keychain) {
            return QStringLiteral(
                       "The saved clipboard history stays closed: its key is missing from the keyring "
                       "(item “%1”), and a new key would lock the saved history and passwords away "
                       "for good. Nothing was changed; restore the keyring item and the history "
                       "opens when shown again.")
                .arg(missing->location);
        }
        return QStringLiteral("The saved clipboard history stays closed: its key file “%1” is missing, and a "
                              "new key would lock the saved history and passwords away for good. Nothing was "
                              "changed; put the key file back and the history opens when shown again.")
            .arg(EncryptedArchiveStore::shownPath(missing->location));
    }
    if (const auto* keyring = std::get_if<KeychainKeyStoreError>(&cause)) {
        const KeyringRefusal refusal = keyringRefusal(*keyring);
        // Locked and waiting get their own texts because an unlock ends both. Locked comes after a
        // refusal, so Unlock… is offered; while waiting, a prompt may already be up and the user
        // is asked to answer it.
        if (refusal == KeyringRefusal::locked) {
            return QStringLiteral(
                       "The saved clipboard history stays closed because its key is not available "
                       "yet (is the keyring locked?). It opens when the keyring is unlocked (or choose "
                       "Unlock\u2026). %1")
                .arg(keptUntilOpenSentence());
        }
        if (refusal == KeyringRefusal::waiting) {
            // Most often the keyring's unlock prompt is up: nothing refused the key yet.
            return QStringLiteral("The saved clipboard history stays closed while Harnix waits for the keyring "
                                  "to be unlocked (answer its prompt if it shows one). It opens as soon as the "
                                  "keyring is unlocked. %1")
                .arg(keptUntilOpenSentence());
        }
        // Not a lock: what the keyring did instead.
        return QStringLiteral("The saved clipboard history stays closed because the keyring %1 when "
                              "Harnix asked it for the history's key. Harnix asks again when the history "
                              "is shown (or choose Unlock\u2026). %2")
            .arg(keyringFailureClause(*keyring), keptUntilOpenSentence());
    }
    // The key file could not be read, which says nothing about whether its key is right, so the
    // text asks for no repair and announces another try.
    if (std::holds_alternative<LocalKeyFileStoreFailure>(cause)) {
        return QStringLiteral("The saved clipboard history stays closed because its key file could not be "
                              "read. Harnix will try again when the history is shown; new clips are kept.");
    }
    return QStringLiteral("The saved clipboard history could not be opened yet. Harnix will try again when "
                          "the history is shown; new clips are kept.");
}

} // namespace tambrel
