#include "ClipboardStore.h"

#include "CapturedContentMetadata.h"
#include "CredentialDetector.h"
#include "PersistenceRetryPolicy.h"

#include <QLoggingCategory>

namespace tambrel {

Q_LOGGING_CATEGORY(lcHistoryStore, "com.pelgrove.Tambrel.history")

QString ClipboardStore::unreadableArchiveMessage()
{
    return QStringLiteral("Harnix protected an unreadable archive and started a fresh history.");
}

ClipboardStore::ClipboardStore(ArchiveProtectionMode protectionMode, bool persistenceEnabled,
                               std::shared_ptr<EncryptedArchiveStore> archive, const Clock& clock,
                               const Sleeper& sleeper, QObject* parent)
    : QObject(parent), m_archive(std::move(archive)), m_clock(clock), m_sleeper(sleeper),
      m_protectionMode(protectionMode), m_persistenceEnabled(persistenceEnabled),
      m_transferQueue(std::make_unique<SerialQueue>(QString::fromLatin1(transferQueueLabel))),
      m_saveQueue(std::make_unique<SerialQueue>(QString::fromLatin1(saveQueueLabel)))
{
    if (m_persistenceEnabled) {
        loadHistory();
    }
}

ClipboardStore::~ClipboardStore()
{
    // Run the queued jobs while every member they use still exists.
    m_saveQueue.reset();
    m_transferQueue.reset();
}

void ClipboardStore::loadHistory()
{
    auto loaded = m_archive->load(m_protectionMode);
    const ArchiveProtectionMode mode = m_protectionMode;
    const std::shared_ptr<EncryptedArchiveStore> archive = m_archive;
    // Clean-up an earlier migration could not finish is retried with the writes.
    m_saveQueue->async([archive, mode] { (void)archive->finishPendingCleanup(mode); });
    if (!loaded) {
        qCWarning(lcHistoryStore) << "The history could not be loaded:" << describeFailure(loaded.error());
        setLastError(unreadableArchiveMessage());
        return;
    }
    auto metadata = CapturedContentMetadata::upgrade(std::move(loaded->items));
    auto credentials = CredentialDetector::upgrade(std::move(metadata.items));
    m_engine = HistoryEngine(std::move(credentials.items));
    publishItems();
    setArchiveDiskBytes(m_archive->diskSize(m_protectionMode));
    if (metadata.changed || credentials.changed) {
        // A failure is dropped: the upgrade simply runs again at the next start.
        m_saveQueue->async([archive, mode, upgraded = m_items] {
            if (auto saved = archive->apply(upgraded, {}, mode); !saved) {
                qCDebug(lcHistoryStore)
                    << "Re-saving upgraded clips failed:" << describeFailure(saved.error());
            }
        });
    }
}

void ClipboardStore::setLastError(std::optional<QString> message)
{
    if (m_lastError == message) {
        return;
    }
    m_lastError = std::move(message);
    emit lastErrorChanged();
}

void ClipboardStore::publishItems()
{
    m_items = m_engine.items().toVector();
    emit itemsChanged();
}

void ClipboardStore::setArchiveDiskBytes(int64_t bytes)
{
    if (m_archiveDiskBytes == bytes) {
        return;
    }
    m_archiveDiskBytes = bytes;
    emit archiveDiskBytesChanged();
}

QSet<QUuid> ClipboardStore::currentIds() const
{
    QSet<QUuid> ids;
    ids.reserve(static_cast<qsizetype>(m_engine.items().size()));
    for (const ClipItem& item : m_engine.items()) {
        ids.insert(item.id);
    }
    return ids;
}

QUuid ClipboardStore::ingest(ClipItem clip, int64_t limit)
{
    const QSet<QUuid> before = currentIds();
    const QUuid stored = m_engine.ingest(std::move(clip), limit);
    publishAndPersist({stored}, before - currentIds());
    return stored;
}

std::optional<ClipItem> ClipboardStore::item(const QUuid& id) const
{
    for (const ClipItem& item : m_engine.items()) {
        if (item.id == id) {
            return item;
        }
    }
    return std::nullopt;
}

void ClipboardStore::markUsed(const ClipItem& clip)
{
    m_engine.markUsed(clip.id, m_clock.now());
    publishAndPersist({clip.id}, {});
}

void ClipboardStore::toggleFavorite(const QUuid& id)
{
    m_engine.toggleFavorite(id);
    publishAndPersist({id}, {});
}

void ClipboardStore::deleteItem(const QUuid& id)
{
    m_engine.deleteClip(id);
    publishAndPersist({}, {id});
}

void ClipboardStore::deleteItems(const QSet<QUuid>& ids)
{
    if (ids.isEmpty()) {
        return;
    }
    for (const QUuid& id : ids) {
        m_engine.deleteClip(id);
    }
    publishAndPersist({}, ids);
}

void ClipboardStore::clear(bool keepingFavorites)
{
    const QSet<QUuid> before = currentIds();
    m_engine.clear(keepingFavorites);
    publishAndPersist({}, before - currentIds());
}

void ClipboardStore::applyRetention(int64_t days)
{
    const QSet<QUuid> before = currentIds();
    m_engine.applyRetention(days, m_clock.now(), QTimeZone::systemTimeZone());
    publishAndPersist({}, before - currentIds());
}

void ClipboardStore::publishAndPersist(const QSet<QUuid>& upsertIDs, const QSet<QUuid>& deleting)
{
    publishItems();
    if (!m_persistenceEnabled) {
        setArchiveDiskBytes(0);
        return;
    }
    std::vector<ClipItem> upserts;
    if (!upsertIDs.isEmpty()) {
        for (const ClipItem& item : m_items) {
            if (upsertIDs.contains(item.id)) {
                upserts.push_back(item);
            }
        }
    }
    persist(std::move(upserts), deleting, m_protectionMode);
}

void ClipboardStore::persist(std::vector<ClipItem> upserts, QSet<QUuid> deleting, ArchiveProtectionMode mode)
{
    if (upserts.empty() && deleting.isEmpty()) {
        return;
    }
    m_saveQueue->async([this, upserts = std::move(upserts), deleting = std::move(deleting), mode]() mutable {
        runSaveJob(std::move(upserts), std::move(deleting), mode);
    });
}

bool ClipboardStore::writeWithRetries(const QHash<QUuid, ClipItem>& upserts, const QSet<QUuid>& deletions,
                                      ArchiveProtectionMode mode)
{
    const std::vector<ClipItem> rows(upserts.cbegin(), upserts.cend());
    return PersistenceRetryPolicy::run(m_sleeper, [&] {
        auto applied = m_archive->apply(rows, deletions, mode);
        if (!applied) {
            qCDebug(lcHistoryStore) << "History write attempt failed:" << describeFailure(applied.error());
        }
        return applied.ok();
    });
}

void ClipboardStore::runSaveJob(std::vector<ClipItem> upserts, QSet<QUuid> deleting,
                                ArchiveProtectionMode mode)
{
    QHash<QUuid, ClipItem> pendingUpserts = std::exchange(m_deferredUpserts, {});
    QSet<QUuid> pendingDeletions = std::exchange(m_deferredDeletions, {});
    // The last change of a clip decides: a deletion drops an earlier upsert, an upsert an earlier
    // deletion.
    for (const QUuid& id : deleting) {
        pendingUpserts.remove(id);
        pendingDeletions.insert(id);
    }
    for (ClipItem& clip : upserts) {
        pendingDeletions.remove(clip.id);
        const QUuid id = clip.id;
        pendingUpserts.insert(id, std::move(clip));
    }

    if (writeWithRetries(pendingUpserts, pendingDeletions, mode)) {
        const int64_t bytes = m_archive->diskSize(mode);
        postToReceiver(this, [this, bytes] {
            if (m_persistenceEnabled) {
                setArchiveDiskBytes(bytes);
            }
        });
        return;
    }
    m_deferredUpserts = std::move(pendingUpserts);
    m_deferredDeletions = std::move(pendingDeletions);
    qCCritical(lcHistoryStore)
        << "Harnix history persistence failed after automatic retries; pending changes "
           "remain queued in memory.";
}

void ClipboardStore::flushPersistence()
{
    if (!m_persistenceEnabled) {
        return;
    }
    const ArchiveProtectionMode mode = m_protectionMode;
    m_saveQueue->sync([this, mode] {
        if (m_deferredUpserts.isEmpty() && m_deferredDeletions.isEmpty()) {
            return;
        }
        if (writeWithRetries(m_deferredUpserts, m_deferredDeletions, mode)) {
            m_deferredUpserts.clear();
            m_deferredDeletions.clear();
            return;
        }
        qCCritical(lcHistoryStore) << "Harnix history persistence could not be flushed before termination.";
    });
}

} // namespace tambrel
