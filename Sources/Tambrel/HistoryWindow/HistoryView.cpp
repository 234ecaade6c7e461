#include "HistoryWindow/HistoryView.h"

#include "HistoryWindow/ClipListAccessible.h"
#include "History/ImageTextCopyPolicy.h"
#include "HistoryWindow/ClipRowDelegate.h"
#include "HistoryWindow/ClipRowPresentation.h"
#include "HistoryWindow/HistoryListModel.h"
#include "HistoryWindow/HistoryTexts.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Shell/AppPreferences.h"
#include "Shell/NamedGroup.h"
#include "Store/ClipboardStore.h"
#include "Style/BrelStyle.h"
#include "Style/AppearanceFollower.h"
#include "Style/BrelSymbols.h"
#include "Style/KeyCap.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QContextMenuEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace tambrel {

using HistoryTexts::localized;

namespace {

// Ends the glide of the selection to the centre, if one is under way.
void stopSelectionGlide(QObject* view)
{
    if (auto* glide = view->findChild<QPropertyAnimation*>(QStringLiteral("selectionScroll"))) {
        glide->stop();
    }
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// An embedded card stands where a clip row would, inside the list's padding and row spacing.
constexpr int embeddedCardMarginX = 10;
constexpr int embeddedCardMarginY = 3;
// The list's inset above its first row and below its last: with the rows' own 3-pixel margin,
// 8 pixels of list surface.
constexpr int listInsetY = 5;

// The clip list, with room above and below its rows. A row's height follows the list's width
// (previews wrap), so every change of the width lays the rows out again: the view is built before
// its window gives it a size, and a list view keeps the positions of its first layout otherwise.
class ClipListView final : public QListView
{
public:
    explicit ClipListView(QWidget* parent) : QListView(parent)
    {
        setViewportMargins(0, listInsetY, 0, listInsetY);
    }

    // A right click (with the point in the viewport) or the keyboard's menu key (no point).
    std::function<void(std::optional<QPoint>)> onContextMenu;

    // The list's own search by typed letters would move a cursor that neither the selection, nor
    // Return, nor the row's menu follow: letters go to the search field (the panel's key monitor),
    // and a space typed here does nothing.
    void keyboardSearch(const QString&) override {}

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (onContextMenu) {
            onContextMenu(event->reason() == QContextMenuEvent::Keyboard ? std::nullopt
                                                                          : std::optional(event->pos()));
        }
        event->accept();
    }
    // The selected row shows the focus ring only while the list has the keyboard.
    void focusInEvent(QFocusEvent* event) override
    {
        QListView::focusInEvent(event);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QListView::focusOutEvent(event);
        viewport()->update();
    }
    // Receives the viewport's resizes, those of a scroll bar coming or going included.
    void resizeEvent(QResizeEvent* event) override
    {
        QListView::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) {
            doItemsLayout();
        }
    }
};

// The state message's symbol, and the footer's, at the size of the text they stand for.
constexpr int stateSymbolSide = 34;
constexpr int footerSymbolSide = 12;
// The state message wraps at this width at most.
constexpr int stateMessageWidth = 420;

// Marks the widget that holds an embedded card in its row.
constexpr const char* embeddedCardHostProperty = "embeddedCardHost";

// The results an embedded card shows: just its own login or suggestion.
PasswordSearchResults resultsOf(const HistorySearchEntry& entry)
{
    if (const PasswordRecord* record = entry.record()) {
        return PasswordSearchResults({*record}, {}, QString(), false);
    }
    return PasswordSearchResults({}, {*entry.suggestion()}, QString(), false);
}

using ColorToken = std::function<QColor(const BrelAppearance&)>;

// Fills `widget` with the colour `token` gives, now and again whenever the appearance changes.
void fill(QWidget* widget, ColorToken token)
{
    widget->setAutoFillBackground(true);
    AppearanceFollower::follow(widget, [widget, token = std::move(token)](const BrelAppearance& appearance) {
        const QColor color = token(appearance);
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, color);
        palette.setColor(QPalette::Base, color);
        widget->setPalette(palette);
    });
}

// Writes the text of `label` in the colour `token` gives, now and whenever the appearance changes.
void tintText(QWidget* label, ColorToken token)
{
    AppearanceFollower::follow(label, [label, token = std::move(token)](const BrelAppearance& appearance) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, token(appearance));
        label->setPalette(palette);
    });
}

} // namespace

HistoryView::HistoryView(ClipboardStore& store, PasswordManagerStore& passwords, AppPreferences& preferences,
                         HistoryViewModel& model, HistoryViewActions actions, ThumbnailCache& thumbnails,
                         const Clock& clock, PasswordListFactory passwordList, QWidget* parent)
    : QWidget(parent), m_store(store), m_passwords(passwords), m_preferences(preferences), m_model(model),
      m_actions(std::move(actions)), m_thumbnails(thumbnails), m_clock(clock),
      m_passwordListFactory(std::move(passwordList))
{
    fill(this, BrelStyle::surface);
    setMinimumSize(680, 500);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    buildFilterBar();
    root->addWidget(m_filterButtons.front()->parentWidget());
    root->addWidget(divider(this));

    // The history's message line (an unreadable history set aside, a shortcut that could not be
    // registered): wrapped, selectable, since it may name a file to look for.
    // Beside it, "Unlock…" while the saved history waits for a keyring that refused its key: the
    // keyring is asked again only then (or when it is unlocked elsewhere).
    m_messageRow = new QWidget(this);
    auto* messageLayout = new QHBoxLayout(m_messageRow);
    messageLayout->setContentsMargins(16, 8, 16, 8);
    messageLayout->setSpacing(12);
    m_messageLine = new QLabel(m_messageRow);
    m_messageLine->setObjectName(QStringLiteral("historyMessageLine"));
    m_messageLine->setTextFormat(Qt::PlainText);
    m_messageLine->setWordWrap(true);
    m_messageLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont lineFont;
    lineFont.setPixelSize(12);
    m_messageLine->setFont(lineFont);
    messageLayout->addWidget(m_messageLine, 1);
    m_unlockButton = new QPushButton(localized("Unlock…"), m_messageRow);
    m_unlockButton->setObjectName(QStringLiteral("unlockHistoryButton"));
    m_unlockButton->setFocusPolicy(Qt::TabFocus);
    m_unlockButton->setToolTip(localized("Ask the keyring for the history's key again"));
    m_unlockButton->hide();
    messageLayout->addWidget(m_unlockButton, 0, Qt::AlignVCenter);
    connect(m_unlockButton, &QPushButton::clicked, this, [this] {
        m_store.unlockHistory();
        m_passwords.reconcileAccess();
    });
    fill(m_messageRow, [](const BrelAppearance& appearance) {
        return BrelStyle::blended(BrelStyle::listSurface(appearance), 0.16, QColor(0xFF, 0x95, 0x00));
    });
    m_messageRow->hide();
    root->addWidget(m_messageRow);

    m_stack = new QStackedWidget(this);
    fill(m_stack, BrelStyle::listSurface);
    auto* clipList = new ClipListView(m_stack);
    m_list = clipList;
    m_list->setObjectName(QStringLiteral("clipList"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Reached by Tab after the filters; a click on a row uses it and leaves the keyboard where
    // it was (in the search field).
    m_list->setFocusPolicy(Qt::TabFocus);
    clipList->onContextMenu = [this](std::optional<QPoint> point) {
        if (!point) {
            showSelectedRowMenu();
        } else if (const ClipItem* clip = m_listModel->clipAt(m_list->indexAt(*point).row())) {
            m_model.setSelectedID(clip->id);
            showRowMenu(m_list->viewport()->mapToGlobal(*point));
        }
    };
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(100);
    fill(m_list, BrelStyle::listSurface);
    fill(m_list->viewport(), BrelStyle::listSurface);
    m_listModel = new HistoryListModel(m_model, m_list);
    m_list->setModel(m_listModel);
    m_delegate = new ClipRowDelegate(*m_listModel, m_thumbnails, m_clock, m_list);
    m_list->setItemDelegate(m_delegate);
    ClipListAccessible::install(m_list);
    m_delegate->setActions(ClipRowActions{
        [this](const ClipItem& clip) {
            m_model.setSelectedID(clip.id);
            if (m_actions.onUse) {
                m_actions.onUse(clip, false);
            }
        },
        [this](const ClipItem& clip) { m_store.toggleFavorite(clip.id); },
        [this](const ClipItem& clip) { m_store.deleteItem(clip.id); },
        m_actions.onCopyRecognizedText,
        m_actions.beep,
    });
    m_list->viewport()->installEventFilter(this);
    m_stack->addWidget(m_list);
    // The list deletes the widgets of its rows when it resets: the cards leave them first.
    connect(m_listModel, &QAbstractItemModel::modelAboutToBeReset, this, &HistoryView::takeEmbeddedCards);
    connect(m_listModel, &QAbstractItemModel::modelReset, this, &HistoryView::placeEmbeddedCards);

    m_statePage = new QWidget(m_stack);
    auto* stateLayout = new QVBoxLayout(m_statePage);
    stateLayout->setSpacing(12);
    stateLayout->addStretch();
    m_stateSymbol = new QLabel(m_statePage);
    m_stateTitle = new QLabel(m_statePage);
    m_stateMessage = new QLabel(m_statePage);
    m_stateSymbol->setObjectName(QStringLiteral("stateSymbol"));
    m_stateSymbol->setFixedSize(stateSymbolSide, stateSymbolSide);
    QFont titleFont;
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    m_stateTitle->setFont(titleFont);
    QFont messageFont;
    messageFont.setPixelSize(13);
    m_stateMessage->setFont(messageFont);
    m_stateMessage->setObjectName(QStringLiteral("stateMessage"));
    m_stateMessage->setWordWrap(true);
    tintText(m_stateMessage, BrelStyle::secondaryText);
    for (QLabel* label : {m_stateSymbol, m_stateTitle, m_stateMessage}) {
        label->setAlignment(Qt::AlignHCenter);
        stateLayout->addWidget(label, 0, Qt::AlignHCenter);
    }
    stateLayout->addStretch();
    m_statePage->installEventFilter(this);
    m_stack->addWidget(m_statePage);

    if (m_passwordListFactory) {
        m_passwordPage = m_passwordListFactory(
            PasswordListContext{m_passwords, m_preferences, m_model, m_actions.onCopySensitiveText,
                                m_actions.onRemoveSourceClips, m_actions.onSettings},
            m_stack);
    }
    if (!m_passwordPage) {
        auto* note = new QLabel(localized("The password list opens here."), m_stack);
        note->setAlignment(Qt::AlignCenter);
        m_passwordPage = note;
    }
    m_stack->addWidget(m_passwordPage);
    root->addWidget(m_stack, 1);

    buildFooter();
    root->addWidget(m_footerRow);

    // New results for a new query start at the top, with the selected row in view and told; a
    // capture while browsing keeps the place.
    connect(&m_model, &HistoryViewModel::resultsChanged, this,
            [this, shownQuery = m_model.appliedQuery()]() mutable {
                refresh();
                ++m_revealGeneration;
                if (m_model.appliedQuery() != shownQuery) {
                    shownQuery = m_model.appliedQuery();
                    stopSelectionGlide(this);
                    m_list->scrollToTop();
                    revealSettledSelection(m_revealGeneration);
                }
            });
    connect(&m_model, &HistoryViewModel::filterChanged, this, &HistoryView::refresh);
    connect(&m_model, &HistoryViewModel::queryChanged, this, [this] {
        m_delegate->setSearchQuery(m_model.query());
        refresh();
        stopSelectionGlide(this);
        m_list->scrollToTop();
    });
    connect(&m_model, &HistoryViewModel::selectedIDChanged, this, &HistoryView::refreshFooter);
    connect(&m_model, &HistoryViewModel::resultsChanged, this, &HistoryView::announceOpeningSelection);
    connect(qApp, &QApplication::focusChanged, this, &HistoryView::announceOpeningSelection);
    connect(&m_model, &HistoryViewModel::selectionNavigationSequenceChanged, this, [this] {
        scrollToSelection();
        // A screen reader follows the arrows to the selected row, also from the search field.
        ClipListAccessible::followSelection(m_list);
    });
    connect(&m_store, &ClipboardStore::lastErrorChanged, this, &HistoryView::refreshMessageLine);
    // Whether the saved history waits for the keyring changes with each attempt to open it.
    connect(&m_store, &ClipboardStore::openingFinished, this, &HistoryView::refresh);
    connect(&m_passwords, &PasswordManagerStore::recordsChanged, this, &HistoryView::refreshFooter);
    connect(&m_passwords, &PasswordManagerStore::suggestionsChanged, this, &HistoryView::refreshFooter);
    // Preferences signal before they store the new value: read them on the next turn.
    connect(
        &m_preferences, &AppPreferences::objectWillChange, this, [this] { applySettings(); },
        Qt::QueuedConnection);
    m_delegate->setSearchQuery(m_model.query());
    placeEmbeddedCards();
    applySettings();
    // The state symbol and the footer's labels are made in the colours of the moment.
    AppearanceFollower::follow(this, [this, built = false](const BrelAppearance&) mutable {
        if (std::exchange(built, true)) {
            refresh();
        }
    });
}

HistoryView::~HistoryView()
{
    setKeyMonitor(false);
    // The children go after this: a focus change they cause must not reach a view that is gone.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void HistoryView::buildFilterBar()
{
    auto* bar = new NamedGroup(localized("Content filter"), this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(0);
    // One filter is chosen at a time. The buttons are not in a button group: Qt lets Tab stop
    // only at the checked button of a group, and every filter is a stop of its own.
    for (const HistoryFilter filter : HistoryFilters::allCases) {
        auto* button = new QPushButton(localized(HistoryFilters::rawValue(filter).toUtf8().constData()), bar);
        button->setCheckable(true);
        // Tab reaches each filter (Space chooses it); a click leaves the keyboard in the search field.
        button->setFocusPolicy(Qt::TabFocus);
        button->setChecked(filter == m_model.filter());
        m_filterButtons.push_back(button);
        layout->addWidget(button, 1);
        connect(button, &QPushButton::clicked, this, [this, filter] {
            m_model.setFilter(filter);
            showFilter(); // a click on the chosen filter leaves it chosen
        });
    }
}

void HistoryView::buildFooter()
{
    m_footerRow = new QWidget(this);
    fill(m_footerRow, BrelStyle::footerFill);
    auto* column = new QVBoxLayout(m_footerRow);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(divider(m_footerRow));
    // What Return cannot do here and what this desktop cannot capture, above the keys.
    m_footerNotice = new QLabel(m_footerRow);
    m_footerNotice->setObjectName(QStringLiteral("footerNotice"));
    m_footerNotice->setContentsMargins(16, 6, 16, 0);
    m_footerNotice->setWordWrap(true);
    QFont noticeFont;
    noticeFont.setPixelSize(11);
    m_footerNotice->setFont(noticeFont);
    tintText(m_footerNotice, BrelStyle::secondaryText);
    m_footerNotice->hide();
    column->addWidget(m_footerNotice);
    auto* row = new QWidget(m_footerRow);
    row->setFixedHeight(32);
    row->installEventFilter(this); // its width decides which key hints fit
    m_footerLayout = new QHBoxLayout(row);
    m_footerLayout->setContentsMargins(16, 0, 16, 0);
    m_footerLayout->setSpacing(6);
    column->addWidget(row);
}

void HistoryView::applySettings()
{
    m_delegate->setSettings(ClipRowSettings{int(m_preferences.previewLineCount()),
                                            m_preferences.previewFontSize(),
                                            m_preferences.showApplicationIdentifiers()});
    m_listModel->setAccessibilitySettings(m_preferences.showApplicationIdentifiers());
    m_list->doItemsLayout();
    refresh();
}

void HistoryView::showFilter()
{
    for (size_t index = 0; index < m_filterButtons.size(); ++index) {
        m_filterButtons[index]->setChecked(HistoryFilters::allCases[index] == m_model.filter());
    }
}

void HistoryView::refresh()
{
    showFilter();
    const size_t embedded = HistoryPanelRules::showsEmbeddedPasswords(m_model.filter(), m_model.query())
                                ? m_model.passwordSearchResults().count()
                                : 0;
    m_content = HistoryPanelRules::content(m_model.filter(), m_preferences.captureEnabled(),
                                           m_model.visibleItems().size(), embedded, m_model.query(),
                                           m_store.isWaitingForKeyring(),
                                           m_model.isSearching() ? std::optional(m_content) : std::nullopt);
    switch (m_content) {
    case HistoryContent::passwordList:
        m_stack->setCurrentWidget(m_passwordPage);
        break;
    case HistoryContent::clipList:
        m_stack->setCurrentWidget(m_list);
        break;
    default: {
        const HistoryStateMessage message = HistoryPanelRules::stateMessage(m_content);
        m_stateSymbol->setPixmap(BrelSymbols::pixmap(
            message.symbol, stateSymbolSide, BrelStyle::accentSoft(AppearanceFollower::appearanceOf(this)),
            devicePixelRatioF()));
        m_stateTitle->setText(message.title);
        m_stateMessage->setText(message.message);
        fitStateMessage();
        m_stack->setCurrentWidget(m_statePage);
        break;
    }
    }
    refreshMessageLine();
    refreshFooter();
}

void HistoryView::refreshMessageLine()
{
    const std::optional<QString> message = HistoryPanelRules::messageLine(m_content, m_store.lastError());
    const bool unlock = HistoryPanelRules::showsUnlock(m_content, m_store.isWaitingForKeyring());
    m_messageLine->setText(message.value_or(QString()));
    m_messageLine->setVisible(message.has_value());
    m_unlockButton->setVisible(unlock);
    m_messageRow->setVisible(message.has_value() || unlock);
    if (message && isVisible()) {
        m_store.lastErrorShown();
    }
}

QLabel* HistoryView::messageLine() const
{
    return m_messageLine->isVisibleTo(this) ? m_messageLine : nullptr;
}

QPushButton* HistoryView::unlockButton() const
{
    return m_unlockButton->isVisibleTo(this) ? m_unlockButton : nullptr;
}

void HistoryView::setPasteTarget(bool pasteReachable, std::optional<QString> captureNotice)
{
    m_pasteReachable = pasteReachable;
    m_captureNotice = std::move(captureNotice);
    refreshFooter();
}

void HistoryView::setCaptureNotice(std::optional<QString> captureNotice)
{
    m_captureNotice = std::move(captureNotice);
    refreshFooter();
}

void HistoryView::refreshFooter()
{
    HistoryFooterInputs inputs;
    inputs.filter = m_model.filter();
    inputs.visibleClipCount = m_model.visibleItems().size();
    if (inputs.visibleClipCount > 0) {
        if (const auto selected = m_model.selectedVisibleItem()) {
            inputs.selectedKind = selected->kind;
        }
    }
    inputs.instantPaste = m_preferences.instantPaste();
    inputs.pasteReachable = m_pasteReachable;
    inputs.captureNotice = m_captureNotice;
    inputs.captureEnabled = m_preferences.captureEnabled();
    inputs.shortcut = m_preferences.shortcut();
    if (HistoryPanelRules::showsEmbeddedPasswords(m_model.filter(), m_model.query())) {
        inputs.embeddedPasswordCounts =
            std::pair<size_t, size_t>{m_model.passwordSearchResults().records().size(),
                                      m_model.passwordSearchResults().suggestions().size()};
    }
    inputs.vaultCounts = {m_passwords.records().size(), m_passwords.suggestions().size()};
    m_footer = HistoryPanelRules::footer(inputs);
    QStringList notices;
    for (const auto& notice : {m_footer.captureNotice, m_footer.pasteNote}) {
        if (notice) {
            notices << *notice;
        }
    }
    m_footerNotice->setText(notices.join(QStringLiteral(" · ")));
    m_footerNotice->setVisible(!notices.isEmpty());

    while (QLayoutItem* item = m_footerLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const BrelAppearance appearance = AppearanceFollower::appearanceOf(this);
    QFont font;
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    const auto addLabel = [&](const QString& text, const QColor& color) {
        auto* label = new QLabel(text, m_footerLayout->parentWidget());
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
        m_footerLayout->addWidget(label);
        return label;
    };
    const QColor secondary = BrelStyle::secondaryText(appearance);
    std::vector<std::pair<QWidget*, QWidget*>> hints;
    for (const KeyHint& hint : m_footer.hints) {
        auto* cap = new KeyCap(hint.keyCap, m_footerLayout->parentWidget());
        m_footerLayout->addWidget(cap);
        hints.emplace_back(cap, addLabel(hint.label, secondary));
    }
    if (m_footer.showsVaultNote) {
        auto* lock = new QLabel(m_footerLayout->parentWidget());
        lock->setPixmap(BrelSymbols::pixmap(QStringLiteral("lock.shield"), footerSymbolSide, secondary,
                                            devicePixelRatioF()));
        m_footerLayout->addWidget(lock);
        addLabel(localized("Local encrypted password vault"), secondary);
    }
    auto* openCap = new KeyCap(m_footer.openShortcut.keyCap, m_footerLayout->parentWidget());
    m_footerLayout->addWidget(openCap);
    const std::pair<QWidget*, QWidget*> open{openCap, addLabel(m_footer.openShortcut.label, secondary)};
    m_footerLayout->addStretch(1);
    addLabel(QStringLiteral("●"), m_footer.capturing ? QColor(0x34, 0xC7, 0x59) : QColor(0xFF, 0x95, 0x00));
    addLabel(m_footer.capturing ? localized("Capturing") : localized("Paused"), secondary);
    if (m_footer.passwordCounts) {
        addLabel(*m_footer.passwordCounts, secondary);
    }
    addLabel(m_footer.count, secondary)->setObjectName(QStringLiteral("footerCount"));

    // Left out first: the hints after the first two (plain text, edit), last first; then the
    // shortcut that opened the panel; then the arrows. The hint to use the clip always stays.
    m_footerDroppable.clear();
    for (size_t index = hints.size(); index > 2; --index) {
        m_footerDroppable.push_back(hints[index - 1]);
    }
    m_footerDroppable.push_back(open);
    if (hints.size() >= 2) {
        m_footerDroppable.push_back(hints.front());
    }
    // A layout shows the widgets added to a visible row only on its next event loop turn; until
    // then they take no room, and the fit below would keep hints that do not fit.
    for (int index = 0; index < m_footerLayout->count(); ++index) {
        if (QWidget* widget = m_footerLayout->itemAt(index)->widget()) {
            widget->setVisible(true);
        }
    }
    fitFooter();
}

void HistoryView::fitFooter()
{
    QWidget* row = m_footerLayout->parentWidget();
    for (const auto& [cap, label] : m_footerDroppable) {
        cap->setVisible(true);
        label->setVisible(true);
    }
    const auto needed = [this] {
        m_footerLayout->invalidate();
        return m_footerLayout->minimumSize().width();
    };
    for (const auto& [cap, label] : m_footerDroppable) {
        if (needed() <= row->width()) {
            break;
        }
        cap->setVisible(false);
        label->setVisible(false);
    }
    m_footerLayout->activate(); // place the row's new widgets now, not on a later turn
}

void HistoryView::fitStateMessage()
{
    // The message wraps within its own width, not the page's: a layout would measure its height
    // for the whole page and cut the lines that do not fit there.
    const QMargins margins = m_statePage->layout()->contentsMargins();
    const int width =
        std::max(1, std::min(stateMessageWidth, m_statePage->width() - margins.left() - margins.right()));
    m_stateMessage->setFixedSize(width, std::max(0, m_stateMessage->heightForWidth(width)));
}

void HistoryView::scrollToSelection()
{
    if (!m_model.selectedID()) {
        return;
    }
    const int row = m_listModel->rowOfClip(*m_model.selectedID());
    if (row < 0) {
        return;
    }
    // The selected row glides to the centre with a short ease-out (0.12 s), from wherever an
    // earlier glide had got to.
    QScrollBar* bar = m_list->verticalScrollBar();
    auto* glide = findChild<QPropertyAnimation*>(QStringLiteral("selectionScroll"));
    if (glide) {
        glide->stop();
    }
    const int from = bar->value();
    m_list->scrollTo(m_listModel->index(row), QAbstractItemView::PositionAtCenter);
    const int to = bar->value();
    if (to == from || !m_list->isVisible()) {
        return;
    }
    if (!glide) {
        glide = new QPropertyAnimation(bar, "value", this);
        glide->setObjectName(QStringLiteral("selectionScroll"));
        glide->setDuration(120);
        glide->setEasingCurve(QEasingCurve::OutCubic);
        // A scroll of the user's or a jump to the top ends the glide.
        connect(bar, &QScrollBar::sliderPressed, glide, &QPropertyAnimation::stop);
    }
    bar->setValue(from);
    glide->setStartValue(from);
    glide->setEndValue(to);
    glide->start();
}

void HistoryView::revealSettledSelection(uint64_t generation, int turnsLeft)
{
    if (generation != m_revealGeneration || m_content != HistoryContent::clipList || !m_model.selectedID()) {
        return;
    }
    const int row = m_listModel->rowOfClip(*m_model.selectedID());
    if (row < 0) {
        return;
    }
    const QModelIndex index = m_listModel->index(row);
    const QRect rect = m_list->visualRect(index);
    if (!rect.isValid()) {
        // A long list lays its rows out a batch per turn: the row has its place once its batch is in.
        if (turnsLeft > 0) {
            QMetaObject::invokeMethod(
                this, [this, generation, turnsLeft] { revealSettledSelection(generation, turnsLeft - 1); },
                Qt::QueuedConnection);
        }
        return;
    }
    // The results stay at the top when the selected row is among the first ones shown.
    if (!m_list->viewport()->rect().contains(rect)) {
        m_list->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
    // A screen reader hears the row Return now uses, with its place among the results, the
    // keyboard staying where it is (the search field).
    ClipListAccessible::followSelection(m_list, true);
}

void HistoryView::takeEmbeddedCards()
{
    for (auto& [id, embedded] : m_embeddedCards) {
        if (embedded.card) {
            embedded.card->hide();
            embedded.card->setParent(this);
        }
    }
}

void HistoryView::placeEmbeddedCards()
{
    std::map<QString, EmbeddedCard> placed;
    if (m_passwordListFactory && m_model.passwordSearchResults().count() > 0) {
        for (int row = 0; row < m_listModel->rowCount(); ++row) {
            const HistorySearchEntry* entry = m_listModel->passwordEntryAt(row);
            if (!entry) {
                continue;
            }
            const QString id = entry->id();
            QPointer<QWidget> card;
            // A card whose entry did not change stays, with whatever it has open.
            if (const auto found = m_embeddedCards.find(id);
                found != m_embeddedCards.end() && found->second.card && found->second.entry == *entry) {
                card = found->second.card;
                m_embeddedCards.erase(found);
            } else {
                card = m_passwordListFactory(PasswordListContext{m_passwords, m_preferences, m_model,
                                                                 m_actions.onCopySensitiveText,
                                                                 m_actions.onRemoveSourceClips,
                                                                 m_actions.onSettings, resultsOf(*entry)},
                                             nullptr);
                if (!card) {
                    continue;
                }
            }
            auto* host = new QWidget;
            auto* layout = new QVBoxLayout(host);
            layout->setContentsMargins(embeddedCardMarginX, embeddedCardMarginY, embeddedCardMarginX,
                                       embeddedCardMarginY);
            layout->addWidget(card);
            card->show();
            host->setProperty(embeddedCardHostProperty, true);
            host->installEventFilter(this);
            m_list->setIndexWidget(m_listModel->index(row), host);
            placed.emplace(id, EmbeddedCard{*entry, card});
        }
    }
    for (auto& [id, gone] : m_embeddedCards) {
        if (gone.card) {
            gone.card->hide();
            gone.card->deleteLater();
        }
    }
    m_embeddedCards = std::move(placed);
}

QWidget* HistoryView::embeddedCard(int row) const
{
    const HistorySearchEntry* entry = m_listModel->passwordEntryAt(row);
    if (!entry) {
        return nullptr;
    }
    const auto found = m_embeddedCards.find(entry->id());
    return found != m_embeddedCards.end() ? found->second.card.data() : nullptr;
}

bool HistoryView::hasAttachedSheet() const
{
    const QWidget* panel = window();
    for (const QDialog* dialog : panel->findChildren<QDialog*>()) {
        if (dialog->isVisible() && dialog->isWindow()) {
            return true;
        }
    }
    return false;
}

bool HistoryView::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    return perform(HistoryPanelRules::keyAction(key, modifiers, m_model.filter(), hasAttachedSheet()));
}

int HistoryView::pageRows() const
{
    // The rows the viewport holds from the top one shown, less one: the row at one edge stays in
    // view at the other after the move.
    const QRect area = m_list->viewport()->rect();
    const QModelIndex top = m_list->indexAt(QPoint(area.center().x(), area.top()));
    QModelIndex bottom = m_list->indexAt(QPoint(area.center().x(), area.bottom()));
    if (!top.isValid()) {
        return 1;
    }
    const int last = bottom.isValid() ? bottom.row() : m_listModel->rowCount() - 1;
    return std::max(1, last - top.row());
}

bool HistoryView::perform(HistoryKeyAction action)
{
    switch (action) {
    case HistoryKeyAction::pass:
        return false;
    case HistoryKeyAction::use:
    case HistoryKeyAction::usePlainText:
        if (const auto clip = m_model.selectedItem(); clip && m_actions.onUse) {
            m_actions.onUse(*clip, action == HistoryKeyAction::usePlainText);
        }
        return true;
    case HistoryKeyAction::edit:
        if (const auto clip = m_model.selectedItem(); clip && m_actions.onEdit) {
            m_actions.onEdit(*clip);
        }
        return true;
    case HistoryKeyAction::moveDown:
        m_model.moveSelection(1);
        return true;
    case HistoryKeyAction::moveUp:
        m_model.moveSelection(-1);
        return true;
    case HistoryKeyAction::moveToFirst:
        m_model.moveSelection(std::numeric_limits<int>::min());
        return true;
    case HistoryKeyAction::moveToLast:
        m_model.moveSelection(std::numeric_limits<int>::max());
        return true;
    case HistoryKeyAction::movePageDown:
        m_model.moveSelection(pageRows());
        return true;
    case HistoryKeyAction::movePageUp:
        m_model.moveSelection(-pageRows());
        return true;
    case HistoryKeyAction::dismiss:
        if (m_actions.onDismiss) {
            m_actions.onDismiss();
        }
        return true;
    }
    return false;
}

bool HistoryView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter && watched->property(embeddedCardHostProperty).toBool()) {
        m_delegate->setHoveredRow(-1); // the clip the pointer came from is no longer under it
        return false;
    }
    if (m_footerLayout && watched == m_footerLayout->parentWidget() && event->type() == QEvent::Resize) {
        fitFooter();
        return false;
    }
    if (watched == m_statePage && event->type() == QEvent::Resize) {
        fitStateMessage();
        return false;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::Leave) {
        m_delegate->setHoveredRow(-1);
        return false;
    }
    if (watched == m_list->viewport() && event->type() == QEvent::Wheel) {
        // Over an image's recognized text the wheel scrolls that text, not the list.
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QModelIndex index = m_list->indexAt(wheel->position().toPoint());
        const ClipItem* clip = m_listModel->clipAt(index.row());
        return clip &&
               m_delegate->scrollRecognizedText(*clip, m_list->visualRect(index), wheel->position(),
                                                wheel->pixelDelta().isNull() ? wheel->angleDelta().y() / 4.0
                                                                             : wheel->pixelDelta().y());
    }
    if (event->type() != QEvent::KeyPress || !m_keyMonitorInstalled) {
        return false;
    }
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != window() || !window()->isVisible()) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (target == m_list && HistoryPanelRules::opensRowMenu(key->key(), key->modifiers()) &&
        !hasAttachedSheet()) {
        showSelectedRowMenu();
        return true;
    }
    // Home, End and the page keys move the selection, not a cursor of the list's own that Return
    // would not use.
    if (target == m_list &&
        perform(HistoryPanelRules::listKeyAction(key->key(), key->modifiers(), hasAttachedSheet()))) {
        return true;
    }
    // A letter typed on the list searches, from the search field, which takes the keyboard.
    if (target == m_list &&
        HistoryPanelRules::typesIntoSearch(key->text(), key->modifiers(), hasAttachedSheet())) {
        if (m_actions.onTypeIntoSearch) {
            m_actions.onTypeIntoSearch(*key);
        }
        return true;
    }
    return handleKey(key->key(), key->modifiers());
}

QMenu* HistoryView::rowMenu() const
{
    return m_rowMenu;
}

void HistoryView::showSelectedRowMenu()
{
    const int row = m_model.selectedID() ? m_listModel->rowOfClip(*m_model.selectedID()) : -1;
    if (row >= 0) {
        const QRect rect = m_list->visualRect(m_listModel->index(row));
        showRowMenu(m_list->viewport()->mapToGlobal(QPoint(rect.left() + 24, rect.center().y())));
        // Opened by a key: its first entry is ready for Return.
        if (m_rowMenu && !m_rowMenu->actions().isEmpty()) {
            m_rowMenu->setActiveAction(m_rowMenu->actions().front());
        }
    }
}

void HistoryView::showRowMenu(const QPoint& globalPosition)
{
    const std::optional<ClipItem> clip = m_model.selectedVisibleItem();
    if (!clip) {
        return;
    }
    if (m_rowMenu && m_rowMenu->isVisible()) {
        return; // the one key may arrive as a press and as a menu request
    }
    // The row's buttons, for the keyboard: what the star and the bin do to the selected clip.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("clipRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid id = clip->id;
    // The keyboard comes back to the row as the menu closes, and a screen reader with it: at once
    // when nothing was chosen; when the row changes (renamed as a favourite, or deleted and its
    // neighbour selected), as the change lands.
    auto chosen = std::make_shared<bool>(false);
    menu->addAction(clip->isFavorite ? localized("Remove favorite") : localized("Favorite"), this,
                    [this, id, chosen] {
                        *chosen = true;
                        m_store.toggleFavorite(id);
                    });
    menu->addAction(localized("Delete"), this, [this, id, chosen] {
        *chosen = true;
        m_store.deleteItem(id);
    });
    addRecognizedTextEntries(*menu, *clip);
    connect(menu, &QMenu::aboutToHide, this, [this, chosen] {
        // The chosen entry runs after the menu hides.
        QMetaObject::invokeMethod(
            this,
            [this, chosen] {
                if (!*chosen) {
                    ClipListAccessible::followSelection(m_list, true);
                }
            },
            Qt::QueuedConnection);
    });
    m_rowMenu = menu;
    menu->popup(globalPosition);
}

void HistoryView::addRecognizedTextEntries(QMenu& menu, const ClipItem& clip)
{
    const RecognizedTextBody body = ClipRowPresentation::recognizedTextBody(clip);
    if (body.state != RecognizedTextBody::State::text || body.text.trimmed().isEmpty() ||
        !m_actions.onCopyRecognizedText) {
        return;
    }
    // What a click on the text copies, by keys: the whole text, or a line of it.
    menu.addSeparator();
    const QString text = body.text;
    menu.addAction(localized("Copy Recognized Text"), this,
                   [this, text] { m_actions.onCopyRecognizedText(text); });
    QMenu* lines = menu.addMenu(localized("Copy Line"));
    lines->setObjectName(QStringLiteral("recognizedTextLines"));
    constexpr qsizetype shownLength = 60;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            end = text.size();
        }
        if (const auto line = ImageTextCopyPolicy::selection(text, ImageTextCopyIntent::line(start));
            line && !line->text.trimmed().isEmpty()) {
            QString shown = line->text.simplified();
            if (shown.size() > shownLength) {
                shown = shown.left(shownLength - 1) + u'…';
            }
            // An ampersand is text here, not the mark of a mnemonic.
            lines->addAction(shown.replace(u'&', QStringLiteral("&&")), this,
                             [this, copied = line->text] { m_actions.onCopyRecognizedText(copied); });
        }
        start = end + 1;
    }
}

void HistoryView::setKeyMonitor(bool installed)
{
    if (installed == m_keyMonitorInstalled || !qApp) {
        return;
    }
    m_keyMonitorInstalled = installed;
    if (installed) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

void HistoryView::announceOpeningSelection()
{
    if (!m_openingSelectionUntold || !isVisible() || m_model.isSearching() ||
        m_content != HistoryContent::clipList || m_listModel->selectedRow() < 0) {
        return;
    }
    // The window's keyboard is where it lands as the panel comes forward (the search field).
    const QWidget* keyboard = QApplication::focusWidget();
    if (!keyboard || keyboard->window() != window()) {
        return;
    }
    m_openingSelectionUntold = false;
    ClipListAccessible::followSelection(m_list);
}

void HistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_openingSelectionUntold = true;
    QMetaObject::invokeMethod(this, &HistoryView::announceOpeningSelection, Qt::QueuedConnection);
    setKeyMonitor(true);
    refreshMessageLine();
    // A vault or a history that could not be opened (a keyring locked at login) is tried again
    // whenever the panel comes forward; the history opens on its save queue.
    m_passwords.reconcileAccess();
    m_store.openHistory({});
}

void HistoryView::hideEvent(QHideEvent* event)
{
    setKeyMonitor(false);
    QWidget::hideEvent(event);
}

} // namespace tambrel
