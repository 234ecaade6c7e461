#include "HistoryWindow/ClipListAccessible.h"

#include "HistoryWindow/ActiveDescendantSignal.h"
#include "HistoryWindow/ClipRowDelegate.h"
#include "HistoryWindow/ClipRowPresentation.h"
#include "HistoryWindow/HistoryListModel.h"
#include "HistoryWindow/HistoryTexts.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QListView>
#include <QPointer>
#include <QUuid>
#include <QWindow>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tambrel {

namespace {

// Marks the lists that get the tree of this file.
constexpr const char* clipListProperty = "tambrelClipList";

HistoryListModel* rowsOf(const QListView* list)
{
    return list ? qobject_cast<HistoryListModel*>(list->model()) : nullptr;
}

// A rectangle of the list's viewport on the screen.
QRect onScreen(const QListView* list, const QRectF& rect)
{
    return QRect(list->viewport()->mapToGlobal(rect.toAlignedRect().topLeft()), rect.toAlignedRect().size());
}

class ClipRowAccessible;

// The recognized text of an image row: read-only text that a screen reader reads whole, by line
// or by word, as its value and through its text.
class RecognizedTextAccessible final : public QAccessibleInterface, public QAccessibleTextInterface
{
public:
    RecognizedTextAccessible(QListView* list, int row, ClipRowAccessible* parent)
        : m_list(list), m_row(row), m_parent(parent)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
    }

    // The text, read only: no selection, the caret at its start.
    void selection(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString whole = body();
        if (endOffset < 0 || endOffset > whole.size()) {
            endOffset = int(whole.size());
        }
        startOffset = std::clamp(startOffset, 0, int(whole.size()));
        return whole.mid(startOffset, std::max(0, endOffset - startOffset));
    }
    int characterCount() const override { return int(body().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }

    bool isValid() const override { return clip() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = !m_list || !m_list->isVisible();
        return state;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return HistoryTexts::localized("Recognized text");
        case QAccessible::Value:
            return body();
        case QAccessible::Help:
            return HistoryTexts::localized(
                "Click a line to copy it. Shift-click a word. Click empty space to copy all text.");
        default:
            return {};
        }
    }
    QRect rect() const override
    {
        auto* rows = m_list ? qobject_cast<ClipRowDelegate*>(m_list->itemDelegate()) : nullptr;
        const ClipItem* item = clip();
        if (!rows || !item) {
            return {};
        }
        const QModelIndex index = m_list->model()->index(m_row, 0);
        const bool selected = index.data(HistoryListModel::IsSelectedRole).toBool();
        const ClipRowGeometry g =
            rows->geometry(*item, m_list->visualRect(index), m_row == rows->hoveredRow(), selected);
        return onScreen(m_list, g.pane);
    }

private:
    const ClipItem* clip() const
    {
        const HistoryListModel* rows = rowsOf(m_list);
        return rows ? rows->clipAt(m_row) : nullptr;
    }
    QString body() const
    {
        const ClipItem* item = clip();
        return item ? ClipRowPresentation::recognizedTextBody(*item).text : QString();
    }

    QPointer<QListView> m_list;
    int m_row;
    ClipRowAccessible* m_parent;
};

// The names of a row's actions besides the press that uses the clip.
const QString& favoriteActionName()
{
    static const QString name = QStringLiteral("Favorite");
    return name;
}

// A favourite's star takes it out of the favourites: its action says so, as the row's menu does.
const QString& removeFavoriteActionName()
{
    static const QString name = QStringLiteral("Remove favorite");
    return name;
}

const QString& deleteActionName()
{
    static const QString name = QStringLiteral("Delete");
    return name;
}

// An image row with recognized text copies that text, as a click on the text's empty space does.
const QString& copyTextActionName()
{
    static const QString name = QStringLiteral("Copy Recognized Text");
    return name;
}

// The text recognized in an image clip, when there is some to copy.
std::optional<QString> recognizedText(const ClipItem& clip)
{
    RecognizedTextBody body = ClipRowPresentation::recognizedTextBody(clip);
    if (body.state != RecognizedTextBody::State::text || body.text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return std::move(body.text);
}

class ClipListInterface;

// The list's own interface, once it is this file's.
ClipListInterface* listInterfaceOf(QListView* list);
bool holdsAccessibleFocus(ClipListInterface* list);

// One row of the list: what assistive tools read of it and the actions they can take on it (use
// the clip, favourite or unfavourite it, delete it), as a click on the row and its buttons does.
// It owns the interface of its recognized text.
class ClipRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    ClipRowAccessible(QListView* list, int row) : m_list(list), m_row(row) {}
    ~ClipRowAccessible() override
    {
        if (m_paneID != 0) {
            QAccessible::deleteAccessibleInterface(m_paneID);
        }
    }

    bool isValid() const override
    {
        const HistoryListModel* rows = rowsOf(m_list);
        return rows && m_row < rows->rowCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_list.data());
    }
    int childCount() const override { return card() || hasPane() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        if (index != 0) {
            return nullptr;
        }
        if (QWidget* shown = card()) {
            return QAccessible::queryAccessibleInterface(shown);
        }
        if (!hasPane()) {
            return nullptr;
        }
        if (m_paneID == 0) {
            m_paneID = QAccessible::registerAccessibleInterface(
                new RecognizedTextAccessible(m_list, m_row, const_cast<ClipRowAccessible*>(this)));
        }
        return QAccessible::accessibleInterface(m_paneID);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child) {
            return -1;
        }
        if (QWidget* shown = card()) {
            return child->object() == shown ? 0 : -1;
        }
        return m_paneID != 0 && QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)) == m_paneID
                   ? 0
                   : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* pane = child(0);
        return pane && pane->rect().contains(x, y) ? pane : nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.selectable = true;
        state.readOnly = true;
        if (!isValid() || !m_list->isVisible()) {
            state.invisible = true;
            return state;
        }
        const QModelIndex index = m_list->model()->index(m_row, 0);
        state.selected = index.data(HistoryListModel::IsSelectedRole).toBool();
        state.offscreen = !m_list->viewport()->rect().intersects(m_list->visualRect(index));
        // The selected row is the accessible focus while the keyboard moves the list.
        state.focusable = true;
        state.focused = state.selected && holdsAccessibleFocus(listInterfaceOf(m_list));
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override
    {
        const ClipItem* item = clip();
        if (!item) {
            return {};
        }
        QStringList names{pressAction(), item->isFavorite ? removeFavoriteActionName() : favoriteActionName(),
                          deleteActionName()};
        if (recognizedText(*item)) {
            names << copyTextActionName();
        }
        return names;
    }
    QString localizedActionName(const QString& name) const override
    {
        const ClipItem* item = clip();
        if (!item) {
            return {};
        }
        if (name == pressAction()) {
            return HistoryTexts::localized("Use");
        }
        if (name == favoriteActionName() || name == removeFavoriteActionName()) {
            return ClipRowPresentation::favoriteButton(*item).helpText;
        }
        if (name == deleteActionName()) {
            return HistoryTexts::localized("Delete");
        }
        if (name == copyTextActionName() && recognizedText(*item)) {
            return HistoryTexts::localized("Copy Recognized Text");
        }
        return {};
    }
    QString localizedActionDescription(const QString& name) const override
    {
        return localizedActionName(name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override
    {
        auto* rows = m_list ? qobject_cast<ClipRowDelegate*>(m_list->itemDelegate()) : nullptr;
        const ClipItem* item = clip();
        if (!rows || !item) {
            return;
        }
        // A copy: the action may change the list and the row with it.
        const ClipItem target = *item;
        const ClipRowActions& actions = rows->actions();
        if (name == pressAction() && actions.onSelect) {
            actions.onSelect(target);
        } else if ((name == favoriteActionName() || name == removeFavoriteActionName()) && actions.onFavorite) {
            actions.onFavorite(target);
        } else if (name == deleteActionName() && actions.onDelete) {
            actions.onDelete(target);
        } else if (name == copyTextActionName() && actions.onCopyRecognizedText) {
            if (const auto text = recognizedText(target)) {
                actions.onCopyRecognizedText(*text);
            }
        }
    }

    void setText(QAccessible::Text, const QString&) override {}
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid()) {
            return {};
        }
        if (kind == QAccessible::Description) {
            // An image's text is read after its name, searched or not.
            const ClipItem* item = clip();
            const auto text = item ? recognizedText(*item) : std::nullopt;
            return text ? HistoryTexts::localizedFormat("Text in image: %@", {*text}) : QString();
        }
        if (kind != QAccessible::Name) {
            return {};
        }
        return m_list->model()->index(m_row, 0).data(Qt::AccessibleTextRole).toString();
    }
    QRect rect() const override
    {
        if (!isValid()) {
            return {};
        }
        return onScreen(m_list, m_list->visualRect(m_list->model()->index(m_row, 0)));
    }

private:
    const ClipItem* clip() const
    {
        const HistoryListModel* rows = rowsOf(m_list);
        return rows ? rows->clipAt(m_row) : nullptr;
    }

    // The card of a saved login or suggestion that the row shows, with its own buttons.
    QWidget* card() const
    {
        return isValid() ? m_list->indexWidget(m_list->model()->index(m_row, 0)) : nullptr;
    }

    // An image row shows the pane; it is an element while it holds recognized text.
    bool hasPane() const
    {
        auto* rows = m_list ? qobject_cast<ClipRowDelegate*>(m_list->itemDelegate()) : nullptr;
        const HistoryListModel* model = rowsOf(m_list);
        const ClipItem* clip = model ? model->clipAt(m_row) : nullptr;
        if (!rows || !clip ||
            ClipRowPresentation::recognizedTextBody(*clip).state != RecognizedTextBody::State::text) {
            return false;
        }
        return rows->geometry(*clip, m_list->visualRect(m_list->model()->index(m_row, 0)), false, false)
            .imageLayout;
    }

    QPointer<QListView> m_list;
    int m_row;
    mutable QAccessible::Id m_paneID = 0;
};

QAccessibleInterface* RecognizedTextAccessible::parent() const
{
    return m_parent;
}

// The list: its children are its rows, made when asked for and dropped whenever the rows change.
// The selected row is the accessible focus while the keyboard is on the list, and while the
// keyboard stays elsewhere in the window (the search field) and moves the list's selection: a
// screen reader then hears of it as of a focus move (a focus event on the row, the list's active
// descendant).
class ClipListInterface final : public QAccessibleWidget
{
public:
    explicit ClipListInterface(QListView* list) : QAccessibleWidget(list, QAccessible::List), m_list(list)
    {
        // The keyboard coming to the list brings the accessible focus to its selected row, after
        // the list's own focus event; leaving it (or the field that moved the list) ends it.
        QObject::connect(qApp, &QApplication::focusChanged, &m_context, [this](QWidget*, QWidget* now) {
            m_lastFocused = {};
            if (now && now == m_list) {
                follow(m_list);
            }
        });
        if (QAbstractItemModel* model = list->model()) {
            // The rows change under the keyboard (a favourite renamed and moved, a capture): the
            // selected row is told again when it is another clip or reads otherwise.
            const auto changed = [this] {
                dropRows();
                if (m_list && m_list->hasFocus()) {
                    follow(m_list);
                }
            };
            QObject::connect(model, &QAbstractItemModel::modelReset, &m_context, changed);
            QObject::connect(model, &QAbstractItemModel::rowsInserted, &m_context, changed);
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, &m_context, changed);
            QObject::connect(model, &QAbstractItemModel::rowsMoved, &m_context, changed);
            QObject::connect(model, &QAbstractItemModel::layoutChanged, &m_context, changed);
            QObject::connect(model, &QAbstractItemModel::dataChanged, &m_context,
                             [this](const QModelIndex& first, const QModelIndex& last,
                                    const QList<int>& roles) { announce(first.row(), last.row(), roles); });
        }
    }
    ~ClipListInterface() override { dropRows(); }

    int childCount() const override
    {
        const HistoryListModel* rows = rowsOf(m_list);
        return rows ? rows->rowCount() : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount()) {
            return nullptr;
        }
        auto found = m_rows.find(index);
        if (found == m_rows.end()) {
            found =
                m_rows
                    .emplace(index,
                             QAccessible::registerAccessibleInterface(new ClipRowAccessible(m_list, index)))
                    .first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child) {
            return -1;
        }
        const QAccessible::Id id = QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child));
        for (const auto& [row, rowID] : m_rows) {
            if (rowID == id) {
                return row;
            }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!m_list) {
            return nullptr;
        }
        const QModelIndex index = m_list->indexAt(m_list->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const HistoryListModel* rows = rowsOf(m_list);
        const int selected = rows ? rows->selectedRow() : -1;
        if (selected >= 0 && holdsFocus()) {
            return child(selected);
        }
        return QAccessibleWidget::focusChild();
    }

    // Whether the selected row is the accessible focus: the keyboard is on the list, or on the
    // control that last moved the list's selection.
    bool holdsFocus() const
    {
        if (!m_list) {
            return false;
        }
        const QWidget* keyboard = QApplication::focusWidget();
        return keyboard && (keyboard == m_list || (keyboard == m_movedBy && keyboard->window() == m_list->window()));
    }

    // The accessible focus goes to the selected row once the list has settled (a deletion removes
    // rows after it selects the neighbour), when the keyboard is still on `keyboard`. A row that
    // already has it from `keyboard`, reading the same, is told again only when `again` (the
    // keyboard came back to it from a menu).
    void follow(QWidget* keyboard, bool again = false)
    {
        m_followFrom = keyboard;
        m_followAgain = m_followAgain || again;
        if (m_followQueued) {
            return;
        }
        m_followQueued = true;
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_followQueued = false;
                focusSelectedRow();
            },
            Qt::QueuedConnection);
    }

private:
    void focusSelectedRow()
    {
        const HistoryListModel* rows = rowsOf(m_list);
        QWidget* keyboard = m_followFrom;
        const bool again = std::exchange(m_followAgain, false);
        if (!rows || !keyboard || keyboard != QApplication::focusWidget() || !QAccessible::isActive()) {
            return;
        }
        const int selected = rows->selectedRow();
        QAccessibleInterface* item = selected >= 0 ? child(selected) : nullptr;
        const ClipItem* clip = rows->clipAt(selected);
        if (!item || !clip) {
            return;
        }
        const FocusedRow now{clip->id, item->text(QAccessible::Name)};
        if (!again && now == m_lastFocused && keyboard == m_movedBy) {
            return;
        }
        m_movedBy = keyboard;
        m_lastFocused = now;
        QAccessibleEvent focus(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
        ActiveDescendantSignal::send(const_cast<ClipListInterface*>(this), item, selected);
    }

    // Tells assistive tools of rows that were selected or left, and of rows whose description
    // changed, as the list's own interface would for its cells.
    void announce(int first, int last, const QList<int>& roles) const
    {
        if (!QAccessible::isActive() || first < 0) {
            return;
        }
        const bool selection = roles.contains(HistoryListModel::IsSelectedRole);
        const bool names = roles.isEmpty() || roles.contains(Qt::AccessibleTextRole);
        for (int row = first; row <= last && row < childCount(); ++row) {
            // A row just selected is announced even when no tool has asked for it yet; a new name
            // only for rows a tool already knows (the whole list may be renamed at once).
            const bool known = m_rows.find(row) != m_rows.end();
            QAccessibleInterface* item = (selection || known) ? child(row) : nullptr;
            if (!item) {
                continue;
            }
            if (selection) {
                const bool selected = item->state().selected;
                QAccessibleEvent event(item, selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
                QAccessible::updateAccessibility(&event);
                // A row selected while the keyboard is on the list (a click, a deletion that passed
                // the selection on) takes the accessible focus with it.
                if (selected && m_list && m_list->hasFocus()) {
                    const_cast<ClipListInterface*>(this)->follow(m_list);
                }
            }
            if (names && known) {
                QAccessibleEvent event(item, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&event);
            }
            // The selected row renamed under the keyboard (made a favourite) is told anew.
            if (names && m_list && m_list->hasFocus() && item->state().selected) {
                const_cast<ClipListInterface*>(this)->follow(m_list);
            }
        }
    }

    void dropRows()
    {
        for (const auto& [row, id] : m_rows) {
            QAccessible::deleteAccessibleInterface(id);
        }
        m_rows.clear();
    }

    QPointer<QListView> m_list;
    QObject m_context; // ends the model's and the application's connections with the interface
    mutable std::map<int, QAccessible::Id> m_rows;
    // A row as it was told: its clip and what it read.
    struct FocusedRow
    {
        QUuid clip;
        QString name;

        bool operator==(const FocusedRow&) const = default;
    };

    // The control that last moved the accessible focus to a row, and that row.
    QPointer<QWidget> m_movedBy;
    FocusedRow m_lastFocused;
    QPointer<QWidget> m_followFrom;
    bool m_followQueued = false;
    bool m_followAgain = false;
};

ClipListInterface* listInterfaceOf(QListView* list)
{
    return list ? dynamic_cast<ClipListInterface*>(QAccessible::queryAccessibleInterface(list)) : nullptr;
}

bool holdsAccessibleFocus(ClipListInterface* list)
{
    return list && list->holdsFocus();
}

QAccessibleInterface* makeClipList(const QString&, QObject* object)
{
    auto* list = qobject_cast<QListView*>(object);
    if (list && list->property(clipListProperty).toBool()) {
        return new ClipListInterface(list);
    }
    return nullptr;
}

} // namespace

void ClipListAccessible::install(QListView* list)
{
    static const bool installed = [] {
        QAccessible::installFactory(makeClipList);
        return true;
    }();
    (void)installed;
    list->setProperty(clipListProperty, true);
    if (list->accessibleName().isEmpty()) {
        list->setAccessibleName(HistoryTexts::localized("Clipboard history"));
    }
    // Qt may have made the list its stock interface already (it does when a screen reader listens
    // while the list is built, for the events of its construction and of its model), and keeps
    // the interface of an object for the object's life: that one goes, so the next question about
    // the list gets the tree of this file.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(list);
        made && !dynamic_cast<ClipListInterface*>(made)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

void ClipListAccessible::followSelection(QListView* list, bool again)
{
    QWidget* keyboard = QApplication::focusWidget();
    if (!list || !keyboard || keyboard->window() != list->window() || !QAccessible::isActive()) {
        return;
    }
    if (ClipListInterface* rows = listInterfaceOf(list)) {
        rows->follow(keyboard, again);
    }
}

} // namespace tambrel
