#pragma once

#include "Capture/MainThreadScheduler.h"
#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"
#include "Foundation/SerialQueue.h"
#include "HistoryWindow/HistoryFilter.h"
#include "HistoryWindow/HistorySearchIndex.h"
#include "Store/HistoryChange.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tambrel {

class ClipboardStore;
class PasswordManagerStore;

// The search, filter and selection state of the history panel: one for the life of the process,
// kept between showings of the panel until resetInteraction().
//
// It turns the store's clips, the vault's logins and suggestions, the typed query and the filter
// into the visible clips, the matching password entries and the list rows. Typing is debounced
// (100 ms, repeated equal queries dropped); the first search (the model is made as the panel first
// opens), a reset, and filter, store and vault changes search at once. The search runs on the
// serial queue "com.pelgrove.Tambrel.search" over a snapshot of the history whose folded search
// texts the queue keeps, so only new or changed clips are folded (all of them by the first
// search). The store's changes are applied to
// the last snapshot: the next one shares every chunk of clips they did not touch, so a capture
// beside a large history copies a chunk or two. A result is applied on the main
// thread only when no newer search has been started since; selectedItem() answers for the live
// query while a search is in flight. The selection stays on its clip while the clip is listed; when
// a change of the history takes it away (a deletion), it goes to the clip that followed it, else to
// the one before, as in a list view; a new query or filter selects the first clip.
//
// Thread: main thread for every member and signal; the queue touches only the search index.
// Lifetime: the store and the scheduler must outlive the model; the password manager may go first. The
// destructor waits for the search queue.
class HistoryViewModel final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* searchQueueLabel = "com.pelgrove.Tambrel.search";
    static constexpr double queryDebounceSeconds = 0.1;

    // Follows the store's clips and the password manager's logins and suggestions (it keeps no
    // reference to the password manager, only its signals).
    HistoryViewModel(ClipboardStore& store, PasswordManagerStore& passwords, MainThreadScheduler& scheduler,
                     QObject* parent = nullptr);
    ~HistoryViewModel() override;

    [[nodiscard]] const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    [[nodiscard]] const QString& passwordQuery() const { return m_passwordQuery; }
    void setPasswordQuery(const QString& query);
    [[nodiscard]] HistoryFilter filter() const { return m_filter; }
    void setFilter(HistoryFilter filter);
    [[nodiscard]] const std::optional<QUuid>& selectedID() const { return m_selectedID; }
    void setSelectedID(const std::optional<QUuid>& id);
    [[nodiscard]] int64_t selectionNavigationSequence() const { return m_selectionNavigationSequence; }

    // The outputs and what they were computed for.
    [[nodiscard]] const QString& appliedQuery() const { return m_appliedQuery; }
    [[nodiscard]] HistoryFilter appliedFilter() const { return m_appliedFilter; }
    [[nodiscard]] const HistoryClipList& visibleItems() const { return m_outcome.clips; }
    [[nodiscard]] const PasswordSearchResults& passwordSearchResults() const { return m_outcome.passwords; }
    [[nodiscard]] const std::vector<HistoryListEntry>& visibleEntries() const { return m_outcome.entries; }
    // The login or suggestion of a row, or null for a clip row.
    [[nodiscard]] const HistorySearchEntry* passwordEntry(const HistoryListEntry& entry) const
    {
        return entry.passwordIndex ? &m_outcome.passwordEntries[*entry.passwordIndex] : nullptr;
    }

    // The clip Return acts on: the selected visible clip while the outputs belong to the live
    // query and filter; otherwise the first clip of the history that the live filter and query
    // admit, found at once.
    [[nodiscard]] std::optional<ClipItem> selectedItem() const;
    // The selected clip among the shown outputs, whatever the live query (for what the footer
    // shows while a search is in flight).
    [[nodiscard]] std::optional<ClipItem> selectedVisibleItem() const;
    // Moves the selection within the visible clips, clamped to the list; counts the move.
    void moveSelection(int offset);
    // Whether the active query (the password query under the Password Manager filter) holds more
    // than white space.
    [[nodiscard]] bool hasActiveSearch() const;
    // Empties the password query and the query, selects All and clears the selection, and searches
    // the whole history at once.
    void resetInteraction();

    // Whether the outputs are not yet those of the live query, filter and history: from the
    // model's making until its first search lands, through the typing pause, and while a search
    // is in flight. An empty output while searching says nothing about the history.
    [[nodiscard]] bool isSearching() const
    {
        return m_snapshotPending || m_appliedToken != m_latestToken || !outputsFollowLiveQuery();
    }

signals:
    void queryChanged(const QString& query);
    void passwordQueryChanged(const QString& query);
    void filterChanged(HistoryFilter filter);
    void selectedIDChanged(const std::optional<QUuid>& id);
    void selectionNavigationSequenceChanged(int64_t sequence);
    // New outputs were applied (visible clips, password results, rows, applied query).
    void resultsChanged();

private:
    // Whether outputs were applied and were searched for the live query and filter.
    [[nodiscard]] bool outputsFollowLiveQuery() const
    {
        return m_appliedToken != 0 && m_appliedQuery == m_query && m_appliedFilter == m_filter;
    }
    void storeChanged(const HistoryChange& change);
    // The snapshot with the pending store changes applied.
    HistoryClipList::Snapshot nextSnapshot() const;
    void takeSnapshot();
    void setPasswordEntries(std::vector<PasswordRecord> records, std::vector<PasswordSuggestion> suggestions);
    void debounceQuery();
    void startSearch();
    void applyOutcome(uint64_t token, HistorySearchOutcome outcome);

    ClipboardStore& m_store;
    MainThreadScheduler& m_scheduler;

    QString m_query;
    QString m_passwordQuery;
    HistoryFilter m_filter = HistoryFilter::all;
    std::optional<QUuid> m_selectedID;
    int64_t m_selectionNavigationSequence = 0;
    QString m_appliedQuery;
    HistoryFilter m_appliedFilter = HistoryFilter::all;
    HistorySearchOutcome m_outcome;

    // Inputs of the next search.
    HistoryClipList::Snapshot m_snapshot;
    bool m_snapshotPending = false; // the store changed; the snapshot is taken on the next turn
    HistoryChange m_pendingChange;  // the store's changes since the snapshot
    std::shared_ptr<const std::vector<PasswordRecord>> m_records;
    std::shared_ptr<const std::vector<PasswordSuggestion>> m_suggestions;
    QString m_debouncedQuery; // the query last searched for
    uint64_t m_debounceToken = 0;
    // Written on the main thread; the queue reads it to skip a search that a newer one replaced.
    std::atomic<uint64_t> m_latestToken = 0;
    uint64_t m_appliedToken = 0;

    // Touched only on the search queue (mutable: selectedItem() asks it through the queue).
    mutable HistorySearchIndex m_index;
    // Declared last so it is drained first: its jobs use the index and post to this object.
    std::unique_ptr<SerialQueue> m_searchQueue;
};

} // namespace tambrel
