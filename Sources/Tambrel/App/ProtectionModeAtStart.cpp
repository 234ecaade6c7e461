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

} // namespace

bool ProtectionModeAtStart::holdsFiles(ArchiveProtectionMode mode, const EncryptedArchiveStore& history,
                                       const PasswordArchiveStore& vault)
{
    if (mode == ArchiveProtectionMode::localFile && !exists(history.localKeyURL)) {
        // Without its key nothing of this mode can be opened; following it would make a new key.
        return false;
    }
    return exists(history.archiveURL(mode)) || exists(history.overlayURL(mode)) ||
           (mode == ArchiveProtectionMode::keychain && exists(history.legacyKeychainArchiveURL)) ||
           vault.exists(mode);
}

ProtectionModeAtStart::Choice ProtectionModeAtStart::choose(ArchiveProtectionMode setting,
                                                            const EncryptedArchiveStore& history,
                                                            const PasswordArchiveStore& vault)
{
    const ProtectionChangeRecord record(history.directoryURL);
    if (record.exists()) {
        // A record that names no mode still says that a change was under way: the files are
        // brought to the mode the setting names rather than opened where they happen to be.
        return {record.target().value_or(setting), false, true};
    }
    const ArchiveProtectionMode other = otherThan(setting);
    if (!holdsFiles(setting, history, vault) && holdsFiles(other, history, vault)) {
        return {other, true};
    }
    return {setting, false};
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

} // namespace tambrel
