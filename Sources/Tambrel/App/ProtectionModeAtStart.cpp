#include "App/ProtectionModeAtStart.h"

#include "PasswordManager/PasswordArchiveStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "Store/ProtectionChangeRecord.h"

#include <QFileInfo>

namespace tambrel {
namespace {

ArchiveProtectionMode otherThan(ArchiveProtectionMode mode)
{
    return mode == ArchiveProtectionMode::keychain ? ArchiveProtectionMode::localFile
                                                   : ArchiveProtectionMode::keychain;
}

bool exists(const QString& path)
{
    return QFileInfo(path).exists();
}

// Whether any of the history's files of `mode` is there.
bool holdsHistory(ArchiveProtectionMode mode, const EncryptedArchiveStore& history)
{
    return exists(history.archiveURL(mode)) || exists(history.overlayURL(mode)) ||
           (mode == ArchiveProtectionMode::keychain && exists(history.legacyKeychainArchiveURL));
}

// Whether a change from `from` into `target` has moved nothing yet. The vault moves first and the
// history only after it; a vault still in `from` never left it or was moved back after the history
// could not follow. Without a vault, the history tells: its move writes the target's archive before
// anything else, so without that archive nothing of it moved (unless all there is of it lies in the
// target already, where only finishing the change finds it).
bool movedNothing(ArchiveProtectionMode from, ArchiveProtectionMode target,
                  const EncryptedArchiveStore& history, const PasswordArchiveStore& vault)
{
    const bool targetArchive = exists(history.archiveURL(target));
    if (vault.exists(from)) {
        return holdsHistory(from, history) || !targetArchive;
    }
    if (vault.exists(target)) {
        return false;
    }
    return !targetArchive && (holdsHistory(from, history) || !holdsHistory(target, history));
}

} // namespace

bool ProtectionModeAtStart::holdsFiles(ArchiveProtectionMode mode, const EncryptedArchiveStore& history,
                                       const PasswordArchiveStore& vault)
{
    if (mode == ArchiveProtectionMode::localFile && !exists(history.localKeyURL)) {
        // Without its key nothing of this mode can be opened; following it would make a new key.
        return false;
    }
    return holdsHistory(mode, history) || vault.exists(mode);
}

ProtectionModeAtStart::Choice ProtectionModeAtStart::choose(ArchiveProtectionMode setting,
                                                            const EncryptedArchiveStore& history,
                                                            const PasswordArchiveStore& vault)
{
    const ProtectionChangeRecord::Reading record = ProtectionChangeRecord(history.directoryURL).read();
    if (record.state == ProtectionChangeRecord::State::underWay) {
        if (record.target != setting && movedNothing(setting, record.target, history, vault)) {
            // A change that failed leaves this when its record cannot be removed, and the user was
            // told that it did not happen: nothing is finished, nothing moves.
            Choice dropped{setting};
            dropped.record = RecordAction::drop;
            dropped.droppedTarget = record.target;
            return dropped;
        }
        return {record.target, false, true};
    }
    // A damaged record says nothing about a change: the files are opened as without one.
    Choice choice{setting};
    const ArchiveProtectionMode other = otherThan(setting);
    if (!holdsFiles(setting, history, vault) && holdsFiles(other, history, vault)) {
        choice = {other, true};
    }
    if (record.state == ProtectionChangeRecord::State::damaged) {
        choice.record = RecordAction::setAside;
    }
    return choice;
}

bool ProtectionModeAtStart::settled(ArchiveProtectionMode mode, const EncryptedArchiveStore& history,
                                    const PasswordArchiveStore& vault)
{
    const ArchiveProtectionMode other = otherThan(mode);
    if (vault.exists(other) && !vault.exists(mode)) {
        return false;
    }
    return exists(history.archiveURL(mode)) || !exists(history.archiveURL(other));
}

QString ProtectionModeAtStart::followedFilesMessage(ArchiveProtectionMode mode)
{
    return mode == ArchiveProtectionMode::keychain
               ? QStringLiteral("Harnix found your clipboard history protected by the Secret Service keyring "
                                "and opened it there, so keyring protection is on again. Nothing was moved.")
               : QStringLiteral("Harnix found your clipboard history protected by its key file and opened it "
                                "there, so keyring protection is off again. Nothing was moved.");
}

QString ProtectionModeAtStart::damagedRecordMessage(const std::optional<QString>& keptAs,
                                                    const QString& recordPath)
{
    if (keptAs) {
        return QStringLiteral("Harnix found a damaged note of a change of protection and kept it as “%1”. "
                              "Nothing was moved because of it.")
            .arg(EncryptedArchiveStore::shownPath(*keptAs));
    }
    return QStringLiteral("Harnix found a damaged note of a change of protection, “%1”, and could not set it "
                          "aside: remove it. Nothing was moved because of it.")
        .arg(EncryptedArchiveStore::shownPath(recordPath));
}

QString ProtectionModeAtStart::droppedChangeMessage(ArchiveProtectionMode target, ArchiveProtectionMode mode)
{
    const QString change = target == ArchiveProtectionMode::keychain ? QStringLiteral("keyring protection")
                                                                     : QStringLiteral("key file protection");
    const QString stay = mode == ArchiveProtectionMode::keychain
                             ? QStringLiteral("the Secret Service keyring")
                             : QStringLiteral("Harnix's key file");
    const QString again = target == ArchiveProtectionMode::keychain ? QStringLiteral("switch on")
                                                                    : QStringLiteral("switch off");
    return QStringLiteral("A change to %1 did not finish and had moved nothing, so your clipboard history "
                          "and passwords stay protected by %2. To make the change, %3 “Protect encryption "
                          "key with the Secret Service keyring” again in Settings → Privacy.")
        .arg(change, stay, again);
}

} // namespace tambrel
