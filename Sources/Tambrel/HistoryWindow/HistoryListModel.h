#pragma once

#include "HistoryWindow/HistoryViewModel.h"

#include <QAbstractListModel>
#include <QUuid>

namespace tambrel {

// The rows of the history list as an item model: one row per entry of the view model's visible
// entries (clips, and logins or suggestions that matched the query). A long list of clips is shown
// a page at a time, more as the view scrolls to its end or a row further on is asked for: a list
// view lays out every row it holds again whenever one comes in, which at 100,000 rows costs tens
// of milliseconds per capture. New results of clips only
// are applied as the rows removed and inserted (a capture beside a large history touches a row or
// two, and the view keeps its place); other results reset it. Selection changes are reported as
// data changes of the two rows involved.
//
// Thread: main thread. The view model must outlive it.
class HistoryListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    // Rows shown at first, and added at a time.
    static constexpr int pageRows = 1000;

    enum Role
    {
        EntryIdRole = Qt::UserRole + 1, // "clip-…", "record-…" or "suggestion-…"
        IsClipRole,
        IsSelectedRole,
    };

    explicit HistoryListModel(HistoryViewModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The clip of a row, or null for a password row or an invalid row.
    [[nodiscard]] const ClipItem* clipAt(int row) const;
    // The login or suggestion of a row, or null.
    [[nodiscard]] const HistorySearchEntry* passwordEntryAt(int row) const;
    // The row of a clip, shown from then on, or -1.
    [[nodiscard]] int rowOfClip(const QUuid& id);
    // The row of the selected clip among the rows shown, or -1.
    [[nodiscard]] int selectedRow() const;

    // Settings that change a row's spoken description.
    void setAccessibilitySettings(bool showApplicationIdentifiers);

private:
    void resultsChanged();
    // Turns the rows into `next` by removing and inserting rows, when both hold clips only and
    // differ in few rows; false, with nothing changed, otherwise. Rows are told apart by clip
    // object: the view model's snapshots share the clips a change did not touch.
    bool applyDifference(const std::vector<const ClipItem*>& next);
    void selectionChanged(const std::optional<QUuid>& id);
    // Shows the rows up to this one.
    void showRowsTo(size_t row);
    // The row of a clip among the rows shown, or -1.
    [[nodiscard]] int shownRowOf(const QUuid& id) const;

    HistoryViewModel& m_model;
    // The clip of each row, null for a login or suggestion; the list keeps them alive.
    std::vector<const ClipItem*> m_rows;
    size_t m_shownRows = 0; // the head of m_rows that the model holds as rows
    HistoryClipList m_shownClips;
    std::optional<QUuid> m_selectedID;
    bool m_showApplicationIdentifiers = false;
};

} // namespace tambrel
