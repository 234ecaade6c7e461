/*
 * Keeps a flat list of clip pointers in step with the view model's results and offers the head of
 * it as rows. New results are first turned into row insertions and removals on the old list; when
 * that is refused, the model is reset. The full result stays in m_rows, while m_shownRows counts
 * the rows announced to views and bounds what they can read. A null pointer marks a password row,
 * whose content is looked up in the view model's entries at the same index.
 */
#include "HistoryWindow/HistoryListModel.h"

#include "HistoryWindow/ClipRowPresentation.h"

#include <algorithm>
#include <utility>

namespace tambrel {

HistoryListModel::HistoryListModel(HistoryViewModel& model, QObject* parent)
    : QAbstractListModel(parent), m_model(model), m_selectedID(model.selectedID())
{
    connect(&m_model, &HistoryViewModel::resultsChanged, this, &HistoryListModel::resultsChanged);
    connect(&m_model, &HistoryViewModel::selectedIDChanged, this, &HistoryListModel::selectionChanged);
    // The signals report later changes only, so results already present are loaded here.
    resultsChanged();
}

void HistoryListModel::resultsChanged()
{
    const auto& entries = m_model.visibleEntries();
    const HistoryClipList& clips = m_model.visibleItems();
    // With room for the rows that captures insert next, so that inserting one into a long list
    // does not move it to new memory.
    std::vector<const ClipItem*> next;
    next.reserve(entries.size() + entries.size() / 8 + 64);
    for (const HistoryListEntry& entry : entries) {
        next.push_back(entry.clipIndex ? &clips[*entry.clipIndex] : nullptr);
    }
    // The rows still shown keep the clips of the last results alive until they are replaced.
    const HistoryClipList shown = std::exchange(m_shownClips, clips);
    // Set before any row signal, so a view that reads IsSelectedRole while rows change gets the
    // current selection.
    m_selectedID = m_model.selectedID();
    if (applyDifference(next)) {
        return;
    }
    beginResetModel();
    m_rows = std::move(next);
    // Rows with logins or suggestions are shown whole: their cards are placed once per result.
    const bool hasPasswordRows = std::any_of(m_rows.begin(), m_rows.end(), [](const ClipItem* clip) { return !clip; });
    // For example, 2,500 clips start with 1,000 rows shown, but 2,500 entries with one password
    // row among them are all shown.
    m_shownRows = hasPasswordRows ? m_rows.size() : std::min(m_rows.size(), size_t(pageRows));
    endResetModel();
}

bool HistoryListModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_shownRows < m_rows.size();
}

void HistoryListModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent)) {
        // With 1,000 rows shown this asks for row 1,999, which makes 2,000; showRowsTo stops at
        // the end of the list.
        showRowsTo(m_shownRows + pageRows - 1);
    }
}

void HistoryListModel::showRowsTo(size_t row)
{
    const size_t shown = std::min(m_rows.size(), row + 1);
    if (shown <= m_shownRows) {
        return;
    }
    // The rows are already in m_rows, so only the count moves between the begin and end calls. The
    // last index is inclusive.
    beginInsertRows(QModelIndex(), int(m_shownRows), int(shown - 1));
    m_shownRows = shown;
    endInsertRows();
}

bool HistoryListModel::applyDifference(const std::vector<const ClipItem*>& next)
{
    // More changed rows than this are shown anew.
    constexpr size_t kMostSteps = 64;
    constexpr size_t kLookAhead = 64;
    const std::vector<const ClipItem*>& rows = m_rows;
    const auto isClip = [](const ClipItem* clip) { return clip != nullptr; };
    // Password rows are all null and cannot be told apart by pointer, so a list holding one is
    // left to the reset, as is an empty old list.
    if (rows.empty() || !std::all_of(rows.begin(), rows.end(), isClip) ||
        !std::all_of(next.begin(), next.end(), isClip)) {
        return false;
    }
    // One walk over both lists: a row of the old list that the new one holds soon after is kept
    // (what stands before it is inserted), any other is removed. Whatever the choice, the result
    // is the new list; the choice only decides how few steps it takes.
    struct Step
    {
        bool insert = false;
        size_t row = 0; // in the list as it stands when the step is applied
        size_t count = 0;
    };
    std::vector<Step> steps;
    // Inserted rows move the next position on, while removed rows pull the next one up to the same
    // place. Insertions at 3, 4 and 5 become one step of three at 3; three removals at 3 do as
    // well.
    const auto add = [&steps](bool insert, size_t row) {
        // Rows inserted one after another, or removed one after another at the same place.
        if (!steps.empty() && steps.back().insert == insert &&
            steps.back().row + (insert ? steps.back().count : 0) == row) {
            ++steps.back().count;
            return;
        }
        steps.push_back({insert, row, 1});
    };
    // Here i walks the old rows and j the new ones. Everything before j already matches the new
    // list when a step is applied, so j is also the step's row. From A B C to X A C: X is inserted
    // at 0, A is kept, B is removed at 2, C is kept.
    size_t i = 0;
    size_t j = 0;
    while ((i < rows.size() || j < next.size()) && steps.size() <= kMostSteps) {
        if (i < rows.size() && j < next.size() && rows[i] == next[j]) {
            ++i;
            ++j;
        } else if (i == rows.size()) {
            add(true, j++);
        } else if (j == next.size()) {
            add(false, j);
            ++i;
        } else {
            // The search starts after next[j], which was just compared, and covers at most 64
            // entries, so the walk does not become quadratic on long lists.
            const auto end = next.begin() + std::ptrdiff_t(std::min(next.size(), j + 1 + kLookAhead));
            if (std::find(next.begin() + std::ptrdiff_t(j) + 1, end, rows[i]) != end) {
                add(true, j++);
            } else {
                add(false, j);
                ++i;
            }
        }
    }
    // Decided before m_rows is touched, so the caller can still reset from the old state. Merged
    // runs count as one step, so a long block of new rows is still accepted.
    if (steps.size() > kMostSteps) {
        return false;
    }
    // Only the rows shown are announced; the others change quietly, and the rows shown stay the
    // head of the list.
    for (const Step& step : steps) {
        // Taken anew for each step, since inserting and erasing invalidate earlier iterators.
        const auto first = m_rows.begin() + std::ptrdiff_t(step.row);
        if (step.insert) {
            const auto insert = [&] {
                // An insertion's row is also its index in the new list, so the same range selects
                // the clips to copy.
                m_rows.insert(first, next.begin() + std::ptrdiff_t(step.row),
                              next.begin() + std::ptrdiff_t(step.row + step.count));
            };
            // The second condition lets rows appended to a fully shown list appear. With 1,000 of
            // 5,000 rows shown, an insertion at 0 is announced and makes 1,001; one at 1,000 is
            // not.
            if (step.row < m_shownRows || m_shownRows == m_rows.size()) {
                beginInsertRows(QModelIndex(), int(step.row), int(step.row + step.count - 1));
                insert();
                m_shownRows += step.count;
                endInsertRows();
            } else {
                insert();
            }
        } else {
            // Only the part of the removal inside the shown head is announced. With 1,000 rows
            // shown, removing 10 at 995 announces 995 to 999 and leaves 995 shown, though all 10
            // are erased.
            const size_t shown = step.row < m_shownRows ? std::min(step.count, m_shownRows - step.row) : 0;
            if (shown > 0) {
                beginRemoveRows(QModelIndex(), int(step.row), int(step.row + shown - 1));
            }
            m_rows.erase(first, first + std::ptrdiff_t(step.count));
            if (shown > 0) {
                m_shownRows -= shown;
                endRemoveRows();
            }
        }
    }
    return true;
}

int HistoryListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_shownRows);
}

const ClipItem* HistoryListModel::clipAt(int row) const
{
    return row < 0 || size_t(row) >= m_shownRows ? nullptr : m_rows[size_t(row)];
}

const HistorySearchEntry* HistoryListModel::passwordEntryAt(int row) const
{
    const auto& entries = m_model.visibleEntries();
    // The entries are read from the view model at call time, not from m_rows, hence the separate
    // check against their size.
    if (row < 0 || size_t(row) >= m_shownRows || m_rows[size_t(row)] || size_t(row) >= entries.size()) {
        return nullptr;
    }
    return m_model.passwordEntry(entries[size_t(row)]);
}

int HistoryListModel::rowOfClip(const QUuid& id)
{
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row] && m_rows[row]->id == id) {
            // The search covers rows not yet shown, so the list is extended to the hit before its
            // row is returned. This may emit row insertions.
            showRowsTo(row);
            return int(row);
        }
    }
    return -1;
}

int HistoryListModel::selectedRow() const
{
    // A selected clip beyond the shown rows gives -1; unlike rowOfClip, this does not extend the
    // list.
    return m_selectedID ? shownRowOf(*m_selectedID) : -1;
}

int HistoryListModel::shownRowOf(const QUuid& id) const
{
    for (size_t row = 0; row < m_shownRows; ++row) {
        if (m_rows[row] && m_rows[row]->id == id) {
            return int(row);
        }
    }
    return -1;
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    if (const ClipItem* clip = clipAt(index.row())) {
        switch (role) {
        case Qt::DisplayRole:
            return clip->title;
        case Qt::AccessibleTextRole:
            return ClipRowPresentation::accessibilityLabel(*clip, m_showApplicationIdentifiers,
                                                           m_model.query());
        case EntryIdRole:
            return QStringLiteral("clip-") + clip->id.toString(QUuid::WithoutBraces).toUpper();
        case IsClipRole:
            return true;
        case IsSelectedRole:
            // With nothing selected, the empty optional equals no id, so every clip row answers
            // false.
            return m_selectedID == clip->id;
        default:
            return {};
        }
    }
    const HistorySearchEntry* entry = passwordEntryAt(index.row());
    if (!entry) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // An entry without a record is read as a suggestion, and one without a service name gives
        // empty text.
        if (const PasswordRecord* record = entry->record()) {
            return record->serviceName + QStringLiteral(", ") + record->username;
        }
        return entry->suggestion()->serviceName.value_or(QString());
    case EntryIdRole:
        return entry->id();
    case IsClipRole:
    case IsSelectedRole:
        return false;
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    // Starting from the base names keeps the standard roles, such as display, available by name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(EntryIdRole, "entryId");
    names.insert(IsClipRole, "isClip");
    names.insert(IsSelectedRole, "isSelected");
    return names;
}

void HistoryListModel::setAccessibilitySettings(bool showApplicationIdentifiers)
{
    if (showApplicationIdentifiers == m_showApplicationIdentifiers) {
        return;
    }
    m_showApplicationIdentifiers = showApplicationIdentifiers;
    // With no rows there is no valid first or last index to report. Rows shown later read the new
    // setting in data().
    if (rowCount() > 0) {
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::AccessibleTextRole});
    }
}

void HistoryListModel::selectionChanged(const std::optional<QUuid>& id)
{
    const std::optional<QUuid> previous = m_selectedID;
    m_selectedID = id;
    // The new id is already stored, so both rows answer with their new state when views read them
    // again. An empty id or a clip not among the shown rows is skipped.
    for (const auto& changed : {previous, id}) {
        if (const int row = changed ? shownRowOf(*changed) : -1; row >= 0) {
            emit dataChanged(index(row), index(row), {IsSelectedRole});
        }
    }
}

} // namespace tambrel
