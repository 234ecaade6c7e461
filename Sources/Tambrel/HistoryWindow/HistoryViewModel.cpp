#include "HistoryWindow/HistoryViewModel.h"

#include "PasswordManager/PasswordManagerStore.h"
#include "Shell/FocusNavigation.h"
#include "Store/ClipboardStore.h"

#include <QSet>

#include <utility>

namespace tambrel {

namespace {

// The clip selected in `after` once the selected clip `left` is no longer among them. When the list
// changed under the same search (the clip was deleted, or no longer matches), the selection goes to
// its neighbour as list views do: the next clip of `before` that is still listed, else the previous
// one. After a new query or filter, and without a neighbour, it is the first clip.
std::optional<QUuid> selectionAfterLeaving(const HistoryClipList& before, const HistoryClipList& after,
                                           const std::optional<QUuid>& left, bool sameSearch)
{
    if (after.empty()) {
        return std::nullopt;
    }
    const std::optional<size_t> place = left && sameSearch ? before.indexOf(*left) : std::nullopt;
    if (place) {
        QSet<QUuid> listed;
        listed.reserve(qsizetype(after.size()));
        for (size_t index = 0; index < after.size(); ++index) {
            listed.insert(after[index].id);
        }
        if (const auto neighbour = FocusNavigation::neighbourAfterRemoval(
                before.size(), *place, [&](size_t index) { return listed.contains(before[index].id); })) {
            return before[*neighbour].id;
        }
    }
    return after.front().id;
}

} // namespace

HistoryViewModel::HistoryViewModel(ClipboardStore& store, PasswordManagerStore& passwords,
                                   MainThreadScheduler& scheduler, QObject* parent)
    : QObject(parent), m_store(store), m_scheduler(scheduler),
      m_searchQueue(std::make_unique<SerialQueue>(QString::fromLatin1(searchQueueLabel)))
{
    connect(&m_store, &ClipboardStore::itemsChanged, this, &HistoryViewModel::storeChanged);
    const auto passwordsChanged = [this, &passwords] {
        setPasswordEntries(passwords.records(), passwords.suggestions());
    };
    connect(&passwords, &PasswordManagerStore::recordsChanged, this, passwordsChanged);
    connect(&passwords, &PasswordManagerStore::suggestionsChanged, this, passwordsChanged);
    m_records = std::make_shared<const std::vector<PasswordRecord>>(passwords.records());
    m_suggestions = std::make_shared<const std::vector<PasswordSuggestion>>(passwords.suggestions());
    // The panel opens on these outputs: the first search waits for no typing pause.
    m_snapshotPending = true;
    m_pendingChange.replaced = true;
    takeSnapshot();
}

HistoryViewModel::~HistoryViewModel()
{
    m_searchQueue.reset();
}

void HistoryViewModel::storeChanged(const HistoryChange& change)
{
    // A burst of changes (an import, recognition results) costs one snapshot, on the next turn.
    m_pendingChange.add(change);
    if (m_snapshotPending) {
        return;
    }
    m_snapshotPending = true;
    QMetaObject::invokeMethod(this, &HistoryViewModel::takeSnapshot, Qt::QueuedConnection);
}

HistoryClipList::Snapshot HistoryViewModel::nextSnapshot() const
{
    const HistoryEngine::Items items = m_store.engine().items();
    const HistoryChange& change = m_pendingChange;
    if (!change.replaced && m_snapshot) {
        // The clips that came in, moved or changed go in at their new positions; the others keep
        // their order, so they fill the remaining places in it. Chunks the change does not touch
        // are shared with the last snapshot.
        std::vector<std::pair<size_t, HistoryClipList::Clip>> placed;
        for (const QUuid& id : change.upserted) {
            if (const std::optional<size_t> position = m_store.engine().position(id)) {
                placed.emplace_back(*position, nullptr);
            }
        }
        std::sort(placed.begin(), placed.end());
        for (auto& [position, clip] : placed) {
            clip = std::make_shared<const ClipItem>(items[position]);
        }
        if (std::optional<HistorySnapshot> next =
                m_snapshot->next(change.removed + change.upserted, placed, items.size())) {
            return std::make_shared<const HistorySnapshot>(std::move(*next));
        }
        // The change did not describe the store's clips: take them whole.
    }
    std::vector<HistoryClipList::Clip> clips;
    clips.reserve(items.size());
    for (const ClipItem& item : items) {
        clips.push_back(std::make_shared<const ClipItem>(item));
    }
    return std::make_shared<const HistorySnapshot>(clips);
}

void HistoryViewModel::takeSnapshot()
{
    if (!m_snapshotPending) {
        return;
    }
    m_snapshot = nextSnapshot();
    m_snapshotPending = false;
    m_pendingChange = HistoryChange();
    startSearch();
}

void HistoryViewModel::setPasswordEntries(std::vector<PasswordRecord> records,
                                          std::vector<PasswordSuggestion> suggestions)
{
    m_records = std::make_shared<const std::vector<PasswordRecord>>(std::move(records));
    m_suggestions = std::make_shared<const std::vector<PasswordSuggestion>>(std::move(suggestions));
    startSearch();
}

void HistoryViewModel::setQuery(const QString& query)
{
    if (query == m_query) {
        return;
    }
    m_query = query;
    emit queryChanged(m_query);
    debounceQuery();
}

void HistoryViewModel::debounceQuery()
{
    const uint64_t token = ++m_debounceToken;
    m_scheduler.scheduleOnce(queryDebounceSeconds, this, [this, token] {
        if (token != m_debounceToken || m_debouncedQuery == m_query) {
            return;
        }
        m_debouncedQuery = m_query;
        startSearch();
    });
}

void HistoryViewModel::setPasswordQuery(const QString& query)
{
    if (query == m_passwordQuery) {
        return;
    }
    m_passwordQuery = query;
    emit passwordQueryChanged(m_passwordQuery);
}

void HistoryViewModel::setFilter(HistoryFilter filter)
{
    if (filter == m_filter) {
        return;
    }
    m_filter = filter;
    emit filterChanged(m_filter);
    startSearch();
}

void HistoryViewModel::setSelectedID(const std::optional<QUuid>& id)
{
    m_selectedID = id;
    emit selectedIDChanged(m_selectedID);
}

void HistoryViewModel::startSearch()
{
    const uint64_t token = ++m_latestToken;
    m_searchQueue->async([this, token, snapshot = m_snapshot, records = m_records,
                          suggestions = m_suggestions, query = m_debouncedQuery, filter = m_filter] {
        if (token != m_latestToken.load()) {
            return; // a newer search is queued behind this one (a burst of copies, fast typing)
        }
        m_index.update(snapshot);
        HistorySearchOutcome outcome = m_index.search(query, filter, *records, *suggestions);
        postToReceiver(this, [this, token, outcome = std::move(outcome)]() mutable {
            applyOutcome(token, std::move(outcome));
        });
    });
}

void HistoryViewModel::applyOutcome(uint64_t token, HistorySearchOutcome outcome)
{
    if (token != m_latestToken) {
        return; // a newer search is on its way
    }
    // The same search again (the history changed under it) keeps the user's place in the list.
    const bool sameSearch =
        m_appliedToken != 0 && outcome.query == m_appliedQuery && outcome.filter == m_appliedFilter;
    m_appliedToken = token;
    const HistoryClipList before = std::exchange(m_outcome.clips, {});
    m_outcome = std::move(outcome);
    if (!m_selectedID || !m_outcome.clips.indexOf(*m_selectedID)) {
        setSelectedID(selectionAfterLeaving(before, m_outcome.clips, m_selectedID, sameSearch));
    }
    m_appliedFilter = m_outcome.filter;
    m_appliedQuery = m_outcome.query;
    emit resultsChanged();
}

std::optional<ClipItem> HistoryViewModel::selectedItem() const
{
    if (outputsFollowLiveQuery()) {
        return selectedVisibleItem();
    }
    // Asked at once over the queue's folded texts: the caller waits only for the search in
    // flight, which takes milliseconds, instead of folding the history here.
    std::optional<ClipItem> first;
    const HistoryClipList::Snapshot snapshot = m_snapshotPending ? nextSnapshot() : m_snapshot;
    m_searchQueue->sync([this, &first, snapshot, query = m_query, filter = m_filter] {
        m_index.update(snapshot);
        if (const auto position = m_index.firstMatch(query, filter)) {
            first = *(*snapshot)[*position];
        }
    });
    return first;
}

std::optional<ClipItem> HistoryViewModel::selectedVisibleItem() const
{
    if (!m_selectedID) {
        return std::nullopt;
    }
    const auto index = m_outcome.clips.indexOf(*m_selectedID);
    return index ? std::optional<ClipItem>(m_outcome.clips[*index]) : std::nullopt;
}

void HistoryViewModel::moveSelection(int offset)
{
    const HistoryClipList& clips = m_outcome.clips;
    if (clips.empty()) {
        return;
    }
    const int64_t current = m_selectedID ? int64_t(clips.indexOf(*m_selectedID).value_or(0)) : 0;
    const int64_t target =
        std::max<int64_t>(std::min<int64_t>(current + offset, int64_t(clips.size()) - 1), 0);
    setSelectedID(clips[size_t(target)].id);
    ++m_selectionNavigationSequence;
    emit selectionNavigationSequenceChanged(m_selectionNavigationSequence);
}

bool HistoryViewModel::hasActiveSearch() const
{
    const QString& active = m_filter == HistoryFilter::passwordManager ? m_passwordQuery : m_query;
    return !active.trimmed().isEmpty();
}

void HistoryViewModel::resetInteraction()
{
    setPasswordQuery(QString());
    setQuery(QString());
    setFilter(HistoryFilter::all);
    setSelectedID(std::nullopt);
    // The panel opens again on the whole history: it is searched now, not after a typing pause,
    // and also when neither the query nor the filter changed, which selects the first clip again.
    // A search the filter's change started is dropped on the queue as this one replaces it.
    ++m_debounceToken;
    m_debouncedQuery = m_query;
    startSearch();
}

} // namespace tambrel
