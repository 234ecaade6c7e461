#pragma once

#include "ArchiveProtectionMode.h"
#include "ClipItem.h"
#include "Clock.h"
#include "EncryptedArchiveStore.h"
#include "HistoryEngine.h"
#include "SerialQueue.h"
#include "Sleeper.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tambrel {

// The one object that changes the clip history. It keeps the history in a HistoryEngine,
// publishes the sorted list and a few status values to the windows at once, and writes every
// change later on its serial save queue as sealed rows of the current mode's change overlay, with
// three attempts; changes whose writes failed wait in memory and go out with the next write.
//
// Threads: every public member is called on the main thread, and signals are emitted there.
// The save queue alone touches the deferred changes and writes the file set; its results come
// back to the main thread as queued calls to this object.
// Lifetime: made once by the shell at launch, lives until the process ends. The destructor runs
// the save jobs still queued before the object goes. The clock and the sleeper must outlive it.
class ClipboardStore : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* saveQueueLabel = "com.pelgrove.Tambrel.save";
    static constexpr const char* transferQueueLabel = "com.pelgrove.Tambrel.history-transfer";
    // Shown in lastError when the history could not be loaded at start-up.
    static QString unreadableArchiveMessage();

    // With persistence on, loads the mode's history synchronously from `archive`.
    ClipboardStore(ArchiveProtectionMode protectionMode, bool persistenceEnabled,
                   std::shared_ptr<EncryptedArchiveStore> archive, const Clock& clock = SystemClock::shared(),
                   const Sleeper& sleeper = ThreadSleeper::shared(), QObject* parent = nullptr);
    ~ClipboardStore() override;

    // The history in history order; always equal to the engine's clips after an operation.
    const std::vector<ClipItem>& items() const { return m_items; }
    // The application's one-line status message; this store sets it only when the history could
    // not be loaded at start-up. The shell also shows its own failures here.
    const std::optional<QString>& lastError() const { return m_lastError; }
    void setLastError(std::optional<QString> message);
    bool isChangingProtection() const { return m_isChangingProtection; }
    bool isTransferringHistory() const { return m_isTransferringHistory; }
    // Bytes on disk of the current mode's archive and overlay; 0 without persistence.
    int64_t archiveDiskBytes() const { return m_archiveDiskBytes; }

    HistoryEngine& engine() { return m_engine; }
    const EncryptedArchiveStore& archive() const { return *m_archive; }
    ArchiveProtectionMode protectionMode() const { return m_protectionMode; }
    bool persistenceEnabled() const { return m_persistenceEnabled; }

    // Takes in a captured clip; returns the id of the stored clip (the existing one for content
    // already stored). Clips pruned by the limit are written as deletions in the same write.
    QUuid ingest(ClipItem clip, int64_t limit);
    std::optional<ClipItem> item(const QUuid& id) const;
    void markUsed(const ClipItem& clip);
    void toggleFavorite(const QUuid& id);
    void deleteItem(const QUuid& id);
    // Deletes every given id, present or not; nothing at all for an empty set.
    void deleteItems(const QSet<QUuid>& ids);
    void clear(bool keepingFavorites);
    void applyRetention(int64_t days);

    // The last synchronous write at termination: waits for every queued save job, then writes
    // what still waits in memory, with three attempts.
    void flushPersistence();

    // Publishes the engine's clips and queues the write of the given changes. Ids of upserts no
    // longer in the history are skipped.
    void publishAndPersist(const QSet<QUuid>& upsertIDs, const QSet<QUuid>& deleting);
    // Hands one change to the save queue; the caller does not wait.
    void persist(std::vector<ClipItem> upserts, QSet<QUuid> deleting, ArchiveProtectionMode mode);

signals:
    void itemsChanged();
    void lastErrorChanged();
    void archiveDiskBytesChanged();
    void isChangingProtectionChanged();
    void isTransferringHistoryChanged();

private:
    void loadHistory();
    void publishItems();
    void setArchiveDiskBytes(int64_t bytes);
    QSet<QUuid> currentIds() const;
    // On the save queue: writes the pending changes with three attempts; false when all failed.
    bool writeWithRetries(const QHash<QUuid, ClipItem>& upserts, const QSet<QUuid>& deletions,
                          ArchiveProtectionMode mode);
    // On the save queue.
    void runSaveJob(std::vector<ClipItem> upserts, QSet<QUuid> deleting, ArchiveProtectionMode mode);

    std::vector<ClipItem> m_items;
    std::optional<QString> m_lastError;
    bool m_isChangingProtection = false;
    bool m_isTransferringHistory = false;
    int64_t m_archiveDiskBytes = 0;
    HistoryEngine m_engine;
    std::shared_ptr<EncryptedArchiveStore> m_archive;
    const Clock& m_clock;
    const Sleeper& m_sleeper;
    // Touched only on the save queue.
    QHash<QUuid, ClipItem> m_deferredUpserts;
    QSet<QUuid> m_deferredDeletions;
    ArchiveProtectionMode m_protectionMode;
    bool m_persistenceEnabled;
    // Declared last so that they are destroyed first: their jobs still see every member above.
    std::unique_ptr<SerialQueue> m_transferQueue;
    std::unique_ptr<SerialQueue> m_saveQueue;
};

} // namespace tambrel
