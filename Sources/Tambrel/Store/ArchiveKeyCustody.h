#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Foundation/Clock.h"
#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"
#include "Foundation/SecureFiles.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/KeychainKeyStore.h"
#include "Store/EncryptedArchiveStoreFailure.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace tambrel {

// The custody of the archive keys of both protection modes: the key file "Local Protection/
// archive.key" and the keyring item, shared by the history and the password vault.
//
// The first key obtained for a mode is its key in use: everything of that mode is sealed with it
// for the rest of the process. Whatever later stands in its stored place (nothing, another key, a
// damaged or unreadable file, a folder, a link, a changed keyring secret) is kept aside under a
// dated name, never deleted, and the key in use is put back; where it cannot be, writes go on under
// the key in use and the user is told.
//
// A first key is checked against the files sealed beside it, the smallest that tell first (a change
// row, the vault); the whole archive is read for it only when the opening of the history does not
// read it anyway. A key that opens none of them is the wrong key, not damage: in the key file's
// mode a key kept beside the files (a ".key" file in the key file's folder or the data folder) that
// opens them is put back in its place; when none does, the mode has no key in use
// (ArchiveWrongKeyError) and nothing is opened, moved or sealed. A key is created only for a mode
// with nothing sealed yet (ArchiveKeyMissingError otherwise).
//
// Threads: every call may come from any thread (the history's and the vault's save queues, the
// main thread at start) and is serialised; calls block on the keyring. Lifetime: the key provider
// and the clock outlive it.
class ArchiveKeyCustody
{
public:
    using Done = SecureFiles::Done;

    // The files sealed under one mode's key.
    struct SealedFiles
    {
        QStringList archives;    // whole sealed archives, read only when nothing smaller tells
        QStringList changeFiles; // change overlays: one sealed row tells
        QStringList vaults;      // the password vault, and its changes kept while the keyring could not take them
    };

    struct Places
    {
        QString dataFolder;
        QString keyFile;       // the key file of the local mode
        KeychainKeyStore item; // the keyring item of the keychain mode
        SealedFiles localFile;
        SealedFiles keychain;
    };

    enum class Notice
    {
        restored,    // the removed key file or item was written back from the key in use
        notRestored, // it could not be: writes go on under the key in use until it is back
        replaced,    // what stood in the key's place was kept aside and the key in use put back
        recovered,   // the key file did not open the history; a key kept beside it did, and was put back
    };
    // Called on the thread that asked for the key, while no other key call runs; it must not ask
    // for a key itself. `kept` names a file or item: for replaced, where what stood in the key's
    // place was kept (a path, or the item's account; empty for an empty item, which had nothing to
    // keep); for recovered, the key file that opened the history; for notRestored, the copy of the
    // key in use kept on disk (empty when there is none).
    using NoticeHandler = std::function<void(ArchiveProtectionMode mode, Notice notice, const QString& kept)>;

    ArchiveKeyCustody(Places places, ArchiveKeyProvider& keys, const Clock& clock);
    ~ArchiveKeyCustody();
    ArchiveKeyCustody(const ArchiveKeyCustody&) = delete;
    ArchiveKeyCustody& operator=(const ArchiveKeyCustody&) = delete;

    const Places& places() const { return m_places; }

    // The mode's key in use, checked against the files sealed under it; its stored copy is read
    // again and put back where it is not the key in use. A keyring that does not tell what its
    // item holds (locked) is an error. The caller wipes the key.
    [[nodiscard]] Expected<QByteArray, EncryptedArchiveStoreFailure> key(ArchiveProtectionMode mode);

    // The key for opening the mode's archive. `unconfirmed`: only that archive can tell whether
    // the key is the one that sealed the mode's files, so the opening is its check; the opener
    // then calls confirm() or, when it does not authenticate, reject(). Until then other callers
    // of key() have it checked against the archive themselves.
    struct OpeningKey
    {
        QByteArray key;
        bool unconfirmed = false;
    };
    [[nodiscard]] Expected<OpeningKey, EncryptedArchiveStoreFailure>
    keyForOpening(ArchiveProtectionMode mode);
    // The archive opened under `key`.
    void confirm(ArchiveProtectionMode mode, const QByteArray& key);
    // The archive `failed` did not authenticate under `key`. Nothing when the key opens another
    // of the mode's files all the same (the archive is damaged); else a kept key that opens them,
    // put back in the key file's place, to open them with; else the mode's key is wrong
    // (ArchiveWrongKeyError), and nothing is sealed under it.
    [[nodiscard]] Expected<std::optional<QByteArray>, EncryptedArchiveStoreFailure>
    reject(ArchiveProtectionMode mode, const QByteArray& key, const QString& failed);

    // Whether any file sealed under the mode's key exists.
    bool hasSealedFiles(ArchiveProtectionMode mode) const;

    // The mode's key in use as held, without asking the keyring or reading the key file: for
    // keeping changes sealed beside the history while the keyring cannot give the key (it does not
    // answer, waits on a prompt, or refuses). Nothing while there is no key in use or the opening
    // of the archive has not confirmed it yet. The caller wipes the key.
    std::optional<QByteArray> heldKey(ArchiveProtectionMode mode) const;

    // Whether the mode's key in use is nowhere on disk or in the keyring: its stored copy is gone
    // or replaced and could not be put back, and no copy of it could be kept. Quitting loses it.
    bool isKeyOnlyInMemory(ArchiveProtectionMode mode) const;

    // Notices reported before the first handler is set are kept and given to it; after a handler
    // is taken away, notices go unreported. Setting an empty handler waits for a notice being
    // reported; setting a handler never waits for a key call (which may wait on the keyring).
    void setNoticeHandler(NoticeHandler handler);

    // After the keyring refused the key, lets the next key call ask it again.
    void askKeyringAgain() { m_keys.askAgain(); }

    // The key file's key, for keeping it beside copies it sealed: the key in use, else what the
    // file holds; nothing when there is neither; the error of a file that cannot be read.
    using LocalKeyReader = std::function<Expected<std::optional<QByteArray>, FileSystemError>()>;
    // At the clean-up of a move to the keyring. Under the custody's lock (no write asking for the
    // key meanwhile finds it gone and writes it back): `prepare` is given the key file's key and
    // says whether the key file may go. It goes when it holds the key in use (with none in use this
    // run, any key); anything else in its place is kept aside as a write would keep it. Then the
    // key file's mode has no key in use. False when `prepare` held it back.
    [[nodiscard]] Expected<bool, FileSystemError>
    retireLocalKey(const std::function<bool(const LocalKeyReader&)>& prepare);
    // At the clean-up of a move to the key file, once nothing sealed with the keyring's key is
    // left: a secret in the item other than the key in use is kept under an account of its own,
    // the item is removed, and the keyring's mode has no key in use. The keyring's error when a
    // step failed.
    [[nodiscard]] std::optional<KeychainKeyStoreError> retireKeyringKey();

private:
    // What the files sealed under a mode's key say of a key.
    enum class Verdict
    {
        opens,       // at least one of them is sealed under it
        opensNone,   // every one that could tell is not
        archiveOnly, // only an archive could tell, and it was not read
        nothingTells // no file tells (none, or none readable)
    };
    struct Slot
    {
        QByteArray inUse;             // the key in use; empty until obtained
        bool awaitingRestore = false; // its stored copy is gone and could not be written back
        bool unconfirmed = false;     // only the archive's opening can tell whether it is the right key
        QSet<QByteArray> rejected;    // SHA-256 of each key found to open none of the files
    };

    Slot& slot(ArchiveProtectionMode mode)
    {
        return m_slots[mode == ArchiveProtectionMode::keychain ? 1 : 0];
    }
    const Slot& slot(ArchiveProtectionMode mode) const
    {
        return m_slots[mode == ArchiveProtectionMode::keychain ? 1 : 0];
    }
    const SealedFiles& sealed(ArchiveProtectionMode mode) const
    {
        return mode == ArchiveProtectionMode::keychain ? m_places.keychain : m_places.localFile;
    }
    QString location(ArchiveProtectionMode mode) const
    {
        return mode == ArchiveProtectionMode::keychain ? m_places.item.service : m_places.keyFile;
    }

    // Under m_mutex from here on.
    [[nodiscard]] Expected<QByteArray, EncryptedArchiveStoreFailure> keyLocked(ArchiveProtectionMode mode,
                                                                               bool forOpening);
    // The first key of each mode, which becomes its key in use.
    [[nodiscard]] std::optional<EncryptedArchiveStoreFailure> takeFirstKeychainKey();
    [[nodiscard]] std::optional<EncryptedArchiveStoreFailure> takeFirstLocalKey();
    // A keyring item that holds no key while nothing is sealed: what it holds is kept aside and a
    // new key stored in its place.
    [[nodiscard]] std::optional<EncryptedArchiveStoreFailure> replaceNoKeyInItem(QByteArray found);
    // The same for a key file that holds no key: kept aside as "archive-damaged-<stamp>.key".
    [[nodiscard]] std::optional<EncryptedArchiveStoreFailure> replaceNoKeyInFile();
    // Takes `found` as the mode's key in use as the sealed files' verdict allows; the failure of a
    // key that opens none of them.
    [[nodiscard]] std::optional<EncryptedArchiveStoreFailure> takeIfItOpens(ArchiveProtectionMode mode,
                                                                            QByteArray found);
    // The key in use opens none of the files: a kept key that does takes its place (key file's mode),
    // or the mode is left without a key in use.
    [[nodiscard]] std::optional<EncryptedArchiveStoreFailure> refuseKeyInUse(ArchiveProtectionMode mode);
    // A key kept in the key file's folder or the data folder that opens the key file's mode's
    // sealed files, newest first, other than `notThis`; taken as the key in use and put back.
    bool recoverKeptLocalKey(const QByteArray& notThis);
    // What the mode's sealed files say of `key`; archives are read only with `readArchives` or
    // when a smaller file said no. `failed` is an archive known not to open under it.
    Verdict verdict(ArchiveProtectionMode mode, const QByteArray& key, bool readArchives,
                    const QString& failed = QString()) const;
    // The read error of a sealed archive or vault of the mode that cannot be read; nothing when
    // each one there reads.
    [[nodiscard]] std::optional<EncryptedArchiveStoreFailure> unreadableSealedFile(ArchiveProtectionMode mode) const;
    void rememberRejected(ArchiveProtectionMode mode, const QByteArray& key);
    bool wasRejected(ArchiveProtectionMode mode, const QByteArray& key) const;

    // The stored key checked against the key in use, and put back where it is not.
    [[nodiscard]] std::optional<EncryptedArchiveStoreFailure> checkKeychainKey();
    void checkLocalKey();
    // Puts the key file's key in use in the key file's place; false when it could not be.
    // `replacedAs` gets where what stood there was kept (empty when nothing was there).
    bool putLocalKeyBack(QString* replacedAs);
    // Keeps a secret that stood in the keyring item's place under a free account of its own
    // (keptItemAccount), which `account` gets.
    [[nodiscard]] std::optional<KeychainKeyStoreError> keepItemAside(const QByteArray& secret,
                                                                     QString* account);
    // A secret in the keyring item other than the key in use is kept aside before the item goes.
    [[nodiscard]] std::optional<KeychainKeyStoreError> keepChangedItem();
    // Keeps a copy of the key file's key in use in the data folder when it cannot be put back;
    // the copy's path, or empty when that failed too.
    QString keepLocalKeyInUse();
    void forgetKeyInUse(ArchiveProtectionMode mode);
    void notify(ArchiveProtectionMode mode, Notice notice, const QString& kept = QString());

    // The dated name of a key file kept in `folder`, before its suffix: "<stem>-<what>-<stamp>".
    QString keptKeyBase(const QString& folder, const QString& stem, const QString& what) const;
    // A free dated name for a key file kept in `folder`: keptKeyBase and ".key".
    QString keptKeyURL(const QString& folder, const QString& stem, const QString& what) const;
    // A free account for a keyring secret kept aside: "primary-<what>-<stamp>", free only when the
    // keyring answers that no item has it.
    [[nodiscard]] Expected<QString, KeychainKeyStoreError> keptItemAccount(const QString& what);

    const Places m_places;
    ArchiveKeyProvider& m_keys;
    const Clock& m_clock;
    mutable std::mutex m_mutex;
    std::array<Slot, 2> m_slots;
    // The copy of the key file's key in use kept in the data folder this run (keptKeyURL).
    QString m_localKeyInUseCopy;
    // Guards the handler and the held notices; taken after m_mutex, never before it.
    mutable std::mutex m_noticeMutex;
    NoticeHandler m_notice;
    // Until the first handler is set, notices wait here for it.
    bool m_holdingNotices = true;
    std::vector<std::tuple<ArchiveProtectionMode, Notice, QString>> m_heldNotices;
};

} // namespace tambrel
