#include "HistoryWindow/HistoryListModel.h"

#include "HistoryWindow/ClipRowPresentation.h"

namespace tambrel {

HistoryListModel::HistoryListModel(HistoryViewModel& model, QObject* parent)
    : QAbstractListModel(parent), m_model(model), m_selectedID(model.selectedID())
{
    connect(&m_model, &HistoryViewModel::resultsChanged, this, [this] {
        beginResetModel();
        m_selectedID = m_model.selectedID();
        endResetModel();
    });
    connect(&m_model, &HistoryViewModel::selectedIDChanged, this, &HistoryListModel::selectionChanged);
}

int HistoryListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_model.visibleEntries().size());
}

const ClipItem* HistoryListModel::clipAt(int row) const
{
    const auto& entries = m_model.visibleEntries();
    if (row < 0 || size_t(row) >= entries.size() || !entries[size_t(row)].clipIndex) {
        return nullptr;
    }
    return &m_model.visibleItems()[*entries[size_t(row)].clipIndex];
}

const HistorySearchEntry* HistoryListModel::passwordEntryAt(int row) const
{
    const auto& entries = m_model.visibleEntries();
    if (row < 0 || size_t(row) >= entries.size()) {
        return nullptr;
    }
    return m_model.passwordEntry(entries[size_t(row)]);
}

int HistoryListModel::rowOfClip(const QUuid& id) const
{
    const auto& entries = m_model.visibleEntries();
    for (size_t row = 0; row < entries.size(); ++row) {
        if (entries[row].clipIndex && m_model.visibleItems()[*entries[row].clipIndex].id == id) {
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
    if (rowCount() > 0) {
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::AccessibleTextRole});
    }
}

void HistoryListModel::selectionChanged(const std::optional<QUuid>& id)
{
    const std::optional<QUuid> previous = m_selectedID;
    m_selectedID = id;
    for (const auto& changed : {previous, id}) {
        if (!changed) {
            continue;
        }
        const int row = rowOfClip(*changed);
        if (row >= 0) {
            emit dataChanged(index(row), index(row), {IsSelectedRole});
        }
    }
}

} // namespace tambrel
