#pragma once

#include "Foundation/Clock.h"
#include "History/ClipItem.h"
#include "HistoryWindow/HistoryPanelRules.h"

#include "Vault/HistorySearchEntry.h"

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;

namespace tambrel {

class AppPreferences;
class ClipRowDelegate;
class ClipboardStore;
class HistoryListModel;
class HistoryViewModel;
class PasswordManagerStore;
class ThumbnailCache;

// What the panel's actions do; every window-level action goes back to the panel's owner.
struct HistoryViewActions
{
    std::function<void(const ClipItem&, bool plainText)> onUse;
    std::function<void(const ClipItem&)> onEdit;
    std::function<void(const QString&)> onCopyRecognizedText;
    std::function<void(const QString&)> onCopySensitiveText;
    std::function<void(const QSet<QUuid>&)> onRemoveSourceClips;
    std::function<void()> onDismiss;
    std::function<void()> onSettings;
    std::function<void()> beep;
    // A key that types text, pressed while the clip list has the keyboard: the search field takes
    // the keyboard and the key, so what is typed searches, as it does from the field.
    std::function<void(const QKeyEvent&)> onTypeIntoSearch;
};

// What a password list of the panel is given: the full list of the Password Manager filter, or the
// card of one login or suggestion that matched the query, embedded in the clip list.
struct PasswordListContext
{
    PasswordManagerStore& passwords;
    AppPreferences& preferences;
    // The full list's query is its passwordQuery, an embedded card's its query.
    HistoryViewModel& model;
    std::function<void(const QString&)> onCopy;
    std::function<void(const QSet<QUuid>&)> onRemoveSourceClips;
    std::function<void()> onOpenSettings;
    // Set for an embedded card: the one login or suggestion it shows.
    std::optional<PasswordSearchResults> embeddedEntry = std::nullopt;
};
// Makes a password list; the password views provide it. Without one the panel shows a short note
// in place of the full list and a plain card for each matching login.
using PasswordListFactory = std::function<QWidget*(const PasswordListContext&, QWidget* parent)>;

// The content of the history panel: the filter bar, the history's message line, the list (or a
// state message, or the password list) and the footer with key hints, capture status and counts. While it is shown it watches the
// application's key presses in its window: Return uses the selected clip, Shift+Return as plain
// text, Alt+Return edits it, the arrows (and, on the list, Home, End and the page keys) move the
// selection and Escape closes the panel; everything else reaches the search field, also a letter
// typed on the list, which has no search of its own. When the results of a new search land, the
// selected row is brought into view and, with the keyboard in the panel, told to a screen reader.
// Built anew at every showing; the state lives in the view model.
//
// Thread: main thread. Every object passed in must outlive the view.
class HistoryView final : public QWidget
{
    Q_OBJECT

public:
    HistoryView(ClipboardStore& store, PasswordManagerStore& passwords, AppPreferences& preferences,
                HistoryViewModel& model, HistoryViewActions actions, ThumbnailCache& thumbnails,
                const Clock& clock, PasswordListFactory passwordList = {}, QWidget* parent = nullptr);
    ~HistoryView() override;

    // Whether Return can paste into the window the panel returns to (else it copies and the footer
    // says to paste with Ctrl+V), and what the footer says about copies that cannot be captured.
    void setPasteTarget(bool pasteReachable, std::optional<QString> captureNotice);
    // What the footer says about copies that cannot be captured, from now on.
    void setCaptureNotice(std::optional<QString> captureNotice);

    // Runs the panel's action for a key press; whether the key was consumed.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

    [[nodiscard]] HistoryContent content() const { return m_content; }
    [[nodiscard]] const HistoryFooter& footer() const { return m_footer; }
    [[nodiscard]] QListView* list() const { return m_list; }
    [[nodiscard]] HistoryListModel* listModel() const { return m_listModel; }
    [[nodiscard]] ClipRowDelegate* rowDelegate() const { return m_delegate; }
    [[nodiscard]] QWidget* passwordListPage() const { return m_passwordPage; }
    // The history's message line above the list, or null when it is hidden.
    [[nodiscard]] QLabel* messageLine() const;
    // "Unlock…" beside the message line, or null when it is hidden.
    [[nodiscard]] QPushButton* unlockButton() const;
    // The embedded password card of a list row, or null (a clip row, or no password views).
    [[nodiscard]] QWidget* embeddedCard(int row) const;
    // Whether a dialog of the panel's window is open over it.
    [[nodiscard]] bool hasAttachedSheet() const;
    // The menu of the selected clip's actions (favourite, delete, and for an image the copy of its
    // recognized text, whole or a line) while it is open, or null. The Menu key or Shift+F10 opens
    // it while the list has the keyboard; so does a right click.
    [[nodiscard]] QMenu* rowMenu() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildFilterBar();
    void buildFooter();
    void refresh();
    void showFilter();
    void refreshFooter();
    // Leaves out key hints, the least needed first, until the footer fits its width.
    void fitFooter();
    void refreshMessageLine();
    void applySettings();
    void scrollToSelection();
    // Once the results of a new search are in the list: the selected row comes into view (the
    // results stay at the top when it is among the first shown) and is told to a screen reader.
    // `generation` drops a reveal that newer results overtook while the list laid its rows out.
    void revealSettledSelection(uint64_t generation, int turnsLeft = 64);
    void fitStateMessage();
    void setKeyMonitor(bool installed);
    // Runs a key's action; whether there was one.
    bool perform(HistoryKeyAction action);
    // How many rows Page Down moves the selection: a viewport of rows, at least one.
    [[nodiscard]] int pageRows() const;
    // Once the panel shows its rows with the keyboard in its window, the selected row is told to a
    // screen reader, as the arrows tell it.
    void announceOpeningSelection();
    void showRowMenu(const QPoint& globalPosition);
    void showSelectedRowMenu();
    // The entries that copy an image's recognized text, whole or a line, when it has some.
    void addRecognizedTextEntries(QMenu& menu, const ClipItem& clip);
    // Embedded password cards: taken out of their rows before the list resets, and put back (made,
    // kept or replaced) in the rows of the new results.
    void takeEmbeddedCards();
    void placeEmbeddedCards();

    ClipboardStore& m_store;
    PasswordManagerStore& m_passwords;
    AppPreferences& m_preferences;
    HistoryViewModel& m_model;
    HistoryViewActions m_actions;
    ThumbnailCache& m_thumbnails;
    const Clock& m_clock;
    PasswordListFactory m_passwordListFactory;

    std::vector<QPushButton*> m_filterButtons; // in the order of HistoryFilters::allCases
    QStackedWidget* m_stack = nullptr;
    QListView* m_list = nullptr;
    HistoryListModel* m_listModel = nullptr;
    ClipRowDelegate* m_delegate = nullptr;
    QWidget* m_messageRow = nullptr;
    QLabel* m_messageLine = nullptr;
    QPushButton* m_unlockButton = nullptr;
    QPointer<QMenu> m_rowMenu;
    QWidget* m_statePage = nullptr;
    QLabel* m_stateSymbol = nullptr;
    QLabel* m_stateTitle = nullptr;
    QLabel* m_stateMessage = nullptr;
    QWidget* m_passwordPage = nullptr;
    QWidget* m_footerRow = nullptr;
    QHBoxLayout* m_footerLayout = nullptr;
    QLabel* m_footerNotice = nullptr;
    // The key cap and label of each footer hint, in the order they are left out when the footer is
    // too narrow; the hint to use the selected clip is never left out and is not listed.
    std::vector<std::pair<QWidget*, QWidget*>> m_footerDroppable;
    // Until the first outputs land the list shows, empty.
    HistoryContent m_content = HistoryContent::clipList;
    HistoryFooter m_footer;
    bool m_pasteReachable = true;
    std::optional<QString> m_captureNotice;
    bool m_keyMonitorInstalled = false;
    // The selected row has not been told since the panel showed.
    bool m_openingSelectionUntold = false;
    // Counts the results applied; a reveal waiting for the list's layout belongs to one of them.
    uint64_t m_revealGeneration = 0;
    // The embedded card of each login or suggestion row, by entry id, with the entry it shows.
    struct EmbeddedCard
    {
        HistorySearchEntry entry;
        QPointer<QWidget> card;
    };
    std::map<QString, EmbeddedCard> m_embeddedCards;
};

} // namespace tambrel
