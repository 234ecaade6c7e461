/*
 * Draws the password list and hands its clicks to the model. A click goes to `m_model`; the change
 * that follows, from the model, the controller or the preferences, queues one `refresh`, which
 * reads the state again and brings header, page, cards, sheet and message boxes into line with it.
 * In the full list a card starts as an empty placeholder and moves from `m_placeholders` to
 * `m_cards` once it comes near the viewport. Embedded in the history there are only cards, and
 * `m_scroll`, `m_pages` and `m_addLogin` stay null.
 */
#include "PasswordViews/PasswordsView.h"

#include "PasswordViews/AddOTPSheetDialog.h"
#include "PasswordViews/LoginCardWidget.h"
#include "PasswordViews/LoginEditorDialog.h"
#include "PasswordViews/PasswordListController.h"
#include "PasswordViews/PasswordManagerStoreController.h"
#include "PasswordViews/PasswordViewTexts.h"
#include "PasswordViews/PasswordWidgetLook.h"
#include "Shell/AppPreferences.h"
#include "Shell/FocusNavigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace tambrel {

namespace Look = PasswordWidgetLook;
using PasswordViewTexts::translated;
using CardAction = PasswordListModel::CardAction;
using Sheet = PasswordListModel::Sheet;

// `m_actions` copies the parameter before the initialiser of `m_model` moves it away, and
// `m_model` takes the clock out of `m_services`. Members are initialised in the order the class
// declares them, so `m_actions` and `m_services` have to be declared ahead of `m_model`.
PasswordsView::PasswordsView(PasswordListController& controller, AppPreferences& preferences,
                             PasswordListModel::Actions actions, PasswordViewServices services,
                             bool embeddedInHistory, std::optional<PasswordSearchResults> searchResults,
                             QWidget* parent)
    : QWidget(parent), m_controller(controller), m_preferences(preferences), m_actions(actions),
      m_services(std::move(services)), m_model(controller, preferences, std::move(actions), m_services.clock,
                                               embeddedInHistory, std::move(searchResults))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_cardHolder = new QWidget;
    m_cardLayout = new QVBoxLayout(m_cardHolder);
    m_cardLayout->setSpacing(8);
    // This stretch stays the last item and pushes the cards to the top. `rebuildCards` inserts at
    // count() - 1 for that reason: with two cards in place the count is 3, and the next card goes
    // to index 2, in front of the stretch.
    m_cardLayout->addStretch(1);

    if (embeddedInHistory) {
        m_cardLayout->setContentsMargins(0, 0, 0, 0);
        m_cardHolder->setParent(this);
        column->addWidget(m_cardHolder);
    } else {
        m_header = new QWidget(this);
        auto* header = new QHBoxLayout(m_header);
        header->setContentsMargins(20, 10, 20, 0);
        m_scanProgress = new QProgressBar(m_header);
        // An empty range makes the bar a busy indicator without a percentage; the figures are in
        // the text beside it.
        m_scanProgress->setRange(0, 0);
        m_scanProgress->setMaximumWidth(40);
        m_scanProgress->setTextVisible(false);
        m_scanText = Look::caption(QString(), 11, m_header);
        m_addOTP = new QPushButton(translated("Add OTP"), m_header);
        m_addLogin = new QPushButton(translated("Add Login"), m_header);
        header->addWidget(m_scanProgress);
        header->addWidget(m_scanText);
        header->addStretch(1);
        header->addWidget(m_addOTP);
        header->addWidget(m_addLogin);
        column->addWidget(m_header);
        connect(m_addOTP, &QPushButton::clicked, this, [this] { m_model.addOTP(); });
        connect(m_addLogin, &QPushButton::clicked, this, [this] { m_model.addLogin(); });

        // The controller's message line: failures and progress of imports, wrapped, selectable
        // (it may name a file to look for).
        m_messageLine = Look::messageLabel(this);
        m_messageLine->setObjectName(QStringLiteral("passwordMessageLine"));
        m_messageLine->setContentsMargins(20, 10, 20, 0);
        m_messageLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(m_messageLine);

        m_notice = new QWidget(this);
        auto* notice = new QHBoxLayout(m_notice);
        notice->setContentsMargins(20, 10, 20, 0);
        auto* noticeText = new QLabel(
            translated("Automatic collection is off. Existing entries remain available."), m_notice);
        Look::setFont(noticeText, 11);
        auto* settings = new QPushButton(translated("Settings"), m_notice);
        notice->addWidget(noticeText);
        notice->addStretch(1);
        notice->addWidget(settings);
        column->addWidget(m_notice);
        connect(settings, &QPushButton::clicked, this, [this] { m_model.openSettings(); });

        m_pages = new QStackedWidget(this);
        m_offPage = new QWidget(m_pages);
        auto* off = new QVBoxLayout(m_offPage);
        off->setSpacing(12);
        off->addStretch(1);
        auto* offTitle = new QLabel(translated("Password Manager is off"), m_offPage);
        Look::setFont(offTitle, 18, QFont::DemiBold);
        off->addWidget(offTitle, 0, Qt::AlignHCenter);
        auto* enable = new QPushButton(translated("Enable Password Manager"), m_offPage);
        off->addWidget(enable, 0, Qt::AlignHCenter);
        off->addStretch(1);
        connect(enable, &QPushButton::clicked, this, [this] { m_model.enablePasswordManager(); });

        // A state of the list: a title and a secondary text under it, centred.
        const auto statePage = [this](QLabel*& title, QLabel*& body) {
            auto* page = new QWidget(m_pages);
            auto* layout = new QVBoxLayout(page);
            layout->setSpacing(10);
            layout->addStretch(1);
            // The labels go back through the reference parameters, because `refresh` fills in
            // their texts later.
            title = new QLabel(page);
            Look::setFont(title, 18, QFont::DemiBold);
            layout->addWidget(title, 0, Qt::AlignHCenter);
            body = Look::caption(QString(), 12, page);
            body->setWordWrap(true);
            body->setAlignment(Qt::AlignHCenter);
            // Fixed in width, and in height for its text (see refresh): the layout centres it and
            // would otherwise give a wrapped text the height of one line.
            body->setFixedWidth(400);
            layout->addWidget(body, 0, Qt::AlignHCenter);
            layout->addStretch(1);
            return page;
        };
        m_lockedPage = statePage(m_lockedTitle, m_lockedBody);
        m_emptyPage = statePage(m_emptyTitle, m_emptyBody);

        m_scroll = new QScrollArea(m_pages);
        m_scroll->setWidgetResizable(true);
        m_scroll->setFrameShape(QFrame::NoFrame);
        // With the bar permanently shown, the viewport keeps its width when the content outgrows
        // it, so cards do not wrap anew while others are being built.
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Not a stop of its own: Tab goes to the cards' controls, and the list scrolls to show them.
        m_scroll->setFocusPolicy(Qt::NoFocus);
        FocusNavigation::keepFocusInView(m_scroll);
        m_cardLayout->setContentsMargins(14, 12, 14, 12);
        m_scroll->setWidget(m_cardHolder);
        // Build first, then update: a card built by this scroll step has to be in `m_cards` to be
        // told that it is on screen.
        connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            buildCardsNearView();
            updateOnScreen();
        });

        m_pages->addWidget(m_lockedPage);
        m_pages->addWidget(m_offPage);
        m_pages->addWidget(m_emptyPage);
        m_pages->addWidget(m_scroll);
        column->addWidget(m_pages, 1);
    }

    // Changes arrive from inside the views' own buttons (a confirmation removes the card whose
    // button was pressed), and the preferences announce a change before it takes effect: redraw on
    // the next turn of the event loop, once for a burst.
    auto later = [this] {
        // Of three changes in one turn the first queues the refresh and the other two return here;
        // the refresh reads the final state, so nothing is lost.
        if (m_refreshQueued) {
            return;
        }
        m_refreshQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the refresh, so that a change raised while it runs queues another
                // one.
                m_refreshQueued = false;
                refresh();
            },
            Qt::QueuedConnection);
    };
    m_model.onChange = later;
    connect(&m_controller, &PasswordListController::changed, this, later);
    connect(&m_preferences, &AppPreferences::passwordManagerEnabledWillChange, this, later);
    connect(&m_preferences, &AppPreferences::hidePasswordsWillChange, this, later);
    refresh();
}

PasswordsView* PasswordsView::forPasswordManager(PasswordManagerStore& store, AppPreferences& preferences,
                                                 PasswordListModel::Actions actions,
                                                 PasswordViewServices services, bool embeddedInHistory,
                                                 std::optional<PasswordSearchResults> searchResults,
                                                 QWidget* parent)
{
    // The view's constructor takes a reference to the controller, so the controller has to exist
    // first and can only be given its parent afterwards.
    auto* controller = new PasswordManagerStoreController(store);
    auto* view = new PasswordsView(*controller, preferences, std::move(actions), std::move(services),
                                   embeddedInHistory, std::move(searchResults), parent);
    // A child goes after the view's own members, which are the only ones that use it.
    controller->setParent(view);
    return view;
}

PasswordsView::~PasswordsView()
{
    // From here on a change in the model must not reach this half-destroyed view. The dialogs are
    // deleted by hand because they hold callbacks into `m_model` and use `m_services`; left to the
    // base class as children, they would outlive both members. The replace box goes first, as it
    // may be a child of the sheet. Deleting a null pointer does nothing.
    m_model.onChange = nullptr;
    delete m_replaceConfirmation;
    delete m_sheet;
    delete m_confirmation;
}

void PasswordsView::setQuery(const QString& query)
{
    // The model's setter only stores the text and does not call `onChange`, so the refresh has to
    // be made here.
    m_model.setQuery(query);
    refresh();
}

void PasswordsView::setSearchResults(std::optional<PasswordSearchResults> results)
{
    m_model.setSearchResults(std::move(results));
    refresh();
}

void PasswordsView::refresh()
{
    if (!m_model.embeddedInHistory()) {
        m_header->setVisible(m_model.showsHeader());
        const auto scan = m_model.scanProgressText();
        m_scanProgress->setVisible(scan.has_value());
        m_scanText->setVisible(scan.has_value());
        m_scanText->setText(scan.value_or(QString()));
        const auto message = m_model.messageLine();
        m_messageLine->setVisible(message.has_value());
        m_messageLine->setText(message.value_or(QString()));
        m_notice->setVisible(m_model.showsCollectionNotice());
        // A page that goes away with the keyboard in it ("Enable Password Manager") hands it to
        // the first control of the page that replaces it, else to Add Login; not to the page.
        QWidget* const keyboard = window()->focusWidget();
        QWidget* const pageBefore = m_pages->currentWidget();
        // Asked before the page changes, because hiding a page moves the focus out of it and the
        // answer would be lost.
        const bool pageHadKeyboard = keyboard && pageBefore->isAncestorOf(keyboard);
        switch (m_model.content()) {
        case PasswordListModel::Content::locked:
            m_lockedTitle->setText(m_model.lockedTitle());
            m_lockedBody->setText(m_model.lockedBody());
            // Needs the new text in place: the height is worked out for that text at the fixed
            // width of 400.
            m_lockedBody->setFixedHeight(m_lockedBody->heightForWidth(m_lockedBody->width()));
            m_pages->setCurrentWidget(m_lockedPage);
            break;
        case PasswordListModel::Content::off:
            m_pages->setCurrentWidget(m_offPage);
            break;
        case PasswordListModel::Content::empty:
            m_emptyTitle->setText(m_model.emptyTitle());
            m_emptyBody->setText(m_model.emptyBody());
            m_emptyBody->setFixedHeight(m_emptyBody->heightForWidth(m_emptyBody->width()));
            m_pages->setCurrentWidget(m_emptyPage);
            break;
        case PasswordListModel::Content::list:
            m_pages->setCurrentWidget(m_scroll);
            break;
        }
        // A refresh that stays on the same page leaves the keyboard where it is, so typing or
        // tabbing is not interrupted by a change elsewhere.
        if (pageHadKeyboard && m_pages->currentWidget() != pageBefore) {
            QWidget* target = FocusNavigation::firstReachable(m_pages->currentWidget());
            // `isVisibleTo(this)` asks whether the button would show within this view; unlike
            // `isVisible`, it also answers yes while the view itself is still hidden.
            if (!target && m_addLogin->isVisibleTo(this)) {
                target = m_addLogin;
            }
            if (target) {
                target->setFocus(Qt::OtherFocusReason);
            }
        }
    }
    // The order matters. The cards must stand before they are told whether they are on screen,
    // scrolled to or given the focus, and the sheet comes before the replace box, which is opened
    // over it.
    rebuildCards();
    syncSheet();
    syncConfirmation();
    syncReplaceConfirmation();
    updateOnScreen();
    scrollToFocused();
    moveFocusAfterDeletion();
}

// No move leaves the keyboard alone, while a move without a card sends it to Add Login.
// `takeFocusMove` uses the move up even when the view is embedded and ignores it.
void PasswordsView::moveFocusAfterDeletion()
{
    const std::optional<PasswordListModel::FocusMove> move = m_model.takeFocusMove();
    // Embedded cards take no keyboard: the history's list keeps it.
    if (!move || m_model.embeddedInHistory()) {
        return;
    }
    QWidget* target = nullptr;
    if (move->card) {
        // A placeholder has no control to focus, so a card not yet built is built now. The result
        // is null for an id that is no longer listed.
        LoginCardWidget* card =
            m_placeholders.contains(*move->card) ? buildCard(*move->card) : m_cards.value(*move->card);
        target = card ? FocusNavigation::firstReachable(card) : nullptr;
    }
    if (!target && m_addLogin && m_addLogin->isVisibleTo(this)) {
        target = m_addLogin;
    }
    if (target) {
        target->setFocus(Qt::OtherFocusReason); // the list scrolls to show it
    }
}

// Matches the model's cards to the widgets by id. Say A and B are built and the model now lists B,
// edited, and C: B gets a new widget, C gets a placeholder, and the old widgets of A and B are
// left in `m_cards` and thrown away at the end. Only a widget that is reused is taken out of
// `m_cards`.
void PasswordsView::rebuildCards()
{
    const std::vector<PasswordListModel::Card> cards = m_model.loginCards();
    const bool on = m_model.managerOn();
    const bool hide = m_model.hidePasswords();
    // Embedded rows hold a card or two: they are built at once.
    const bool lazy = m_scroll != nullptr;
    QHash<QUuid, LoginCardWidget*> kept;
    QHash<QUuid, CardState> keptStates;
    QHash<QUuid, QWidget*> keptPlaceholders;
    QHash<QUuid, PasswordListModel::Card> keptUnbuilt;
    // Take every card and spacer out of the layout, keep the cards whose content did not change.
    for (LoginCardWidget* card : std::as_const(m_cards)) {
        // Leaves the layout only; the widget stays a child of `m_cardHolder` and can be inserted
        // again in the new order.
        m_cardLayout->removeWidget(card);
    }
    for (QWidget* placeholder : std::as_const(m_placeholders)) {
        m_cardLayout->removeWidget(placeholder);
    }
    const int estimate = estimatedCardHeight();
    for (const PasswordListModel::Card& card : cards) {
        LoginCardWidget* widget = m_cards.value(card.id);
        const CardState state{card.content, on};
        QWidget* placed = nullptr;
        // The manager switch is part of the comparison because the buttons and captions are set
        // when a card is made. A card that differs in either respect is made anew.
        if (widget && m_cardStates.value(card.id).content == state.content &&
            m_cardStates.value(card.id).managerOn == on) {
            m_cards.remove(card.id);
            // Hiding passwords is not part of the compared state: it is switched on the existing
            // widget, so the card need not be rebuilt.
            widget->setHidePasswords(hide);
            placed = widget;
        } else if (widget || !lazy) {
            // A card on view whose content changed is rebuilt at once.
            placed = widget = makeCard(card);
        }
        if (widget) {
            kept.insert(card.id, widget);
            keptStates.insert(card.id, state);
        } else {
            // An earlier placeholder is used again with the height it had, which keeps the list
            // from jumping; only a new one takes the present estimate.
            QWidget* placeholder = m_placeholders.take(card.id);
            if (!placeholder) {
                placeholder = new QWidget(m_cardHolder);
                placeholder->setFixedHeight(estimate);
            }
            keptPlaceholders.insert(card.id, placeholder);
            // Stored afresh on each rebuild, so a card built later from its placeholder shows the
            // content of the latest refresh.
            keptUnbuilt.insert(card.id, card);
            placed = placeholder;
        }
        m_cardLayout->insertWidget(m_cardLayout->count() - 1, placed);
        // Shown now, not on the layout's next turn: a hidden item takes no room, which would pull
        // the spacers below it into view, and a card made for a changed login (a code added, an
        // edit saved) must count as on screen at once, so its live code starts.
        placed->show();
    }
    // What is left here was either dropped from the list or replaced by a new widget. It is hidden
    // at once, but deleted only when control is back in the event loop, as one of its own buttons
    // may still be handling a click.
    for (LoginCardWidget* gone : std::as_const(m_cards)) {
        gone->hide();
        gone->deleteLater();
    }
    for (QWidget* gone : std::as_const(m_placeholders)) {
        gone->hide();
        gone->deleteLater();
    }
    m_cards = kept;
    m_cardStates = keptStates;
    m_placeholders = keptPlaceholders;
    m_unbuilt = keptUnbuilt;
    // `buildCardsNearView` sets the Tab order itself when it built something; otherwise the order
    // still has to follow the cards as they were just placed.
    if (!buildCardsNearView()) {
        FocusNavigation::chainInLayoutOrder(this);
    }
}

// Takes the height of the first card found that a layout has already sized, as a guess for those
// not built yet. A new widget has a default height that says nothing, hence the test for
// WA_Resized. With no such card the guess is 150; a wrong guess only lasts until the card is
// built.
int PasswordsView::estimatedCardHeight() const
{
    for (const LoginCardWidget* card : m_cards) {
        if (card->height() > 0 && card->testAttribute(Qt::WA_Resized)) {
            return card->height();
        }
    }
    return 150;
}

// Replaces the placeholder of `id` by its card. Without a placeholder it returns the card already
// built, or null when the id is not listed, so callers have to check.
LoginCardWidget* PasswordsView::buildCard(const QUuid& id)
{
    QWidget* placeholder = m_placeholders.take(id);
    const PasswordListModel::Card card = m_unbuilt.take(id);
    if (!placeholder) {
        return m_cards.value(id);
    }
    LoginCardWidget* widget = makeCard(card);
    // The card takes the placeholder's index and pushes it one further: with the placeholder at 4,
    // the card is at 4 and the placeholder at 5 until it is removed. The order of the list is
    // kept.
    const int index = m_cardLayout->indexOf(placeholder);
    m_cardLayout->insertWidget(index, widget);
    widget->show();
    m_cardLayout->removeWidget(placeholder);
    placeholder->hide();
    placeholder->deleteLater();
    m_cards.insert(id, widget);
    m_cardStates.insert(id, CardState{card.content, m_model.managerOn()});
    // Tab follows the list as it reads, a card built late (scrolled near) included; cards built
    // together are chained once they all stand.
    if (!m_buildingCards) {
        FocusNavigation::chainInLayoutOrder(this);
    }
    return widget;
}

// Returns whether it built anything, and in that case it has already set the Tab order.
bool PasswordsView::buildCardsNearView()
{
    // Until the list is on screen its spacers have no places yet: nothing is near the view.
    if (!m_scroll || m_placeholders.isEmpty() || m_buildingCards || !m_scroll->isVisible()) {
        return false;
    }
    // Laying out the cards can move the scroll bar, whose signal calls this function again; the
    // flag makes that inner call return. It also tells `buildCard` to leave the Tab order to the
    // end.
    m_buildingCards = true;
    bool built = false;
    // Building a card changes the heights below it: place and look again until nothing is left
    // near the view.
    for (int round = 0; round < 16; ++round) {
        // Places the items now, so the geometry read below is that of the current round. At most
        // 16 rounds run; placeholders still near after that wait for the next scroll, resize or
        // refresh.
        m_cardLayout->activate();
        const int viewHeight = std::max(m_scroll->viewport()->height(), 1);
        const int top = m_scroll->verticalScrollBar()->value();
        // One viewport height above and one below count as near: scrolled to 1000 with a viewport
        // of 600, the area runs from 400 to 2200. Cards are thus ready before they scroll into
        // view.
        const QRect near(0, top - viewHeight, m_cardHolder->width() + 1, 3 * viewHeight);
        // The ids are collected first because `buildCard` removes entries from `m_placeholders`,
        // which must not happen while it is being iterated.
        std::vector<QUuid> due;
        for (auto it = m_placeholders.cbegin(); it != m_placeholders.cend(); ++it) {
            if (it.value()->geometry().intersects(near)) {
                due.push_back(it.key());
            }
        }
        if (due.empty()) {
            break;
        }
        for (const QUuid& id : due) {
            buildCard(id);
        }
        built = true;
    }
    m_buildingCards = false;
    if (built) {
        FocusNavigation::chainInLayoutOrder(this);
    }
    return built;
}

LoginCardWidget* PasswordsView::makeCard(const PasswordListModel::Card& card)
{
    auto* widget =
        new LoginCardWidget(card.content, m_model.hidePasswords(), !m_model.embeddedInHistory(),
                            m_actions.onCopy, m_services.scheduler, m_services.clock, m_cardHolder);
    // Held by value for the click handlers, which run long after `card` is gone. They pass the id
    // and not the entry, so the model looks up the current one.
    const QUuid id = card.id;
    for (const CardAction action : card.actions) {
        QAbstractButton* button = nullptr;
        switch (action) {
        case CardAction::edit:
            button = new QPushButton(m_model.editTitle(), widget);
            break;
        case CardAction::deleteLogin: {
            auto* trash = new QToolButton(widget);
            trash->setAutoRaise(true);
            Look::applySymbol(trash, QStringLiteral("trash"));
            trash->setToolTip(translated("Delete login"));
            trash->setAccessibleName(trash->toolTip());
            button = trash;
            break;
        }
        case CardAction::dismiss:
            button = new QPushButton(translated("Dismiss"), widget);
            static_cast<QPushButton*>(button)->setFlat(true);
            Look::setTextColor(button, Look::secondaryText(button));
            break;
        case CardAction::editSuggestion:
            button = new QPushButton(translated("Edit"), widget);
            break;
        case CardAction::confirm: {
            // The caption comes from the suggestion itself, which the card does not carry, so it
            // is looked up by id. If it has left the list meanwhile, the caption is empty and a
            // click does nothing.
            const PasswordSuggestion* suggestion = nullptr;
            for (const PasswordSuggestion& s : m_controller.suggestions()) {
                if (s.id == id) {
                    suggestion = &s;
                }
            }
            button =
                new QPushButton(suggestion ? PasswordListModel::actionLabel(*suggestion) : QString(), widget);
            static_cast<QPushButton*>(button)->setDefault(true);
            break;
        }
        }
        connect(button, &QAbstractButton::clicked, this, [this, action, id] { m_model.perform(action, id); });
        widget->addAction(button);
    }
    if (m_model.embeddedInHistory()) {
        // Among the history's rows the keyboard stays with the panel's search and list.
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            child->setFocusPolicy(Qt::NoFocus);
        }
    }
    return widget;
}

// Opens, updates or closes the sheet so that it matches the model. Nothing to open or close means
// that the kind is unchanged and a dialog exists exactly when one is wanted. If the kind is the
// same but the dialog is gone, a new one is opened.
void PasswordsView::syncSheet()
{
    const Sheet wanted = m_model.sheet();
    if (wanted == m_sheetKind && (wanted == Sheet::none) == m_sheet.isNull()) {
        // An open sheet is updated in place, not rebuilt, so what was typed survives a refresh, a
        // refused save included.
        if (auto* editor = qobject_cast<LoginEditorDialog*>(m_sheet.data())) {
            editor->setCanEdit(m_model.managerOn());
            editor->setHidePasswords(m_model.hidePasswords());
            editor->setRefusal(m_model.sheetRefusal());
        } else if (auto* codes = qobject_cast<AddOTPSheetDialog*>(m_sheet.data())) {
            codes->setRefusal(m_model.sheetRefusal());
        }
        return;
    }
    if (m_sheet) {
        QDialog* old = m_sheet;
        m_sheet = nullptr;
        // Disconnected before it is hidden, so that a late `rejected` of the old dialog cannot
        // reach `closeSheet` and close the sheet that follows.
        old->disconnect(this);
        old->hide();
        old->deleteLater();
    }
    m_sheetKind = wanted;
    if (wanted == Sheet::none) {
        return;
    }
    QDialog* dialog = nullptr;
    if (wanted == Sheet::addOTP) {
        dialog = new AddOTPSheetDialog(
            m_model.attachableRecords(),
            [this](const OTPConfiguration& configuration, const QUuid& id) {
                m_model.saveOTP(configuration, id);
            },
            [this](const std::vector<OTPImportCandidate>& candidates) { m_model.importOTP(candidates); },
            m_services, this);
    } else {
        dialog = new LoginEditorDialog(
            m_model.editorSetup(), m_actions.onCopy,
            [this](const PasswordRecord& record) { m_model.saveRecord(record); },
            [this](const PasswordSuggestion& suggestion, bool confirm) {
                m_model.saveSuggestion(suggestion, confirm);
            },
            m_services, this);
    }
    m_sheet = dialog;
    // Only dismissal is handled here. A save runs through the callbacks, and the dialog goes away
    // on a later refresh, when the model no longer wants it.
    connect(dialog, &QDialog::rejected, this, [this] { m_model.closeSheet(); });
    // `open` returns at once, so the refresh that called this goes on while the sheet is up.
    dialog->open();
}

void PasswordsView::syncConfirmation()
{
    const bool wanted = m_model.deletingRecord().has_value();
    // Box and model agree when both are there or both are absent; only a mismatch opens or removes
    // one.
    if (wanted == !m_confirmation.isNull()) {
        return;
    }
    if (!wanted) {
        // Reached after an answer, through the refresh it causes, and also when the model drops
        // the question by itself. Disconnecting first keeps the old box from sending an answer
        // then.
        QMessageBox* old = m_confirmation;
        m_confirmation = nullptr;
        old->disconnect(this);
        old->hide();
        old->deleteLater();
        return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Warning, translated("Delete this saved login?"),
                        translated("The encrypted password and OTP settings will be permanently removed. "
                                   "Clipboard history is unchanged."),
                        QMessageBox::NoButton, this);
    box->setText(translated("Delete this saved login?"));
    box->setInformativeText(translated("The encrypted password and OTP settings will be permanently removed. "
                                       "Clipboard history is unchanged."));
    box->addButton(translated("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(translated("Delete"), QMessageBox::DestructiveRole);
    box->setWindowModality(Qt::WindowModal);
    m_confirmation = box;
    // Only a click on Delete deletes; Escape or closing the window ends in `cancelDelete`, as
    // Cancel does.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove) {
            m_model.confirmDelete();
        } else {
            m_model.cancelDelete();
        }
    });
    box->open();
}

void PasswordsView::syncReplaceConfirmation()
{
    const bool wanted = m_model.replacingCode().has_value();
    // The same comparison as for the delete box: one question, one box. A box that is already open
    // keeps the texts it was made with.
    if (wanted == !m_replaceConfirmation.isNull()) {
        return;
    }
    if (!wanted) {
        QMessageBox* old = m_replaceConfirmation;
        m_replaceConfirmation = nullptr;
        old->disconnect(this);
        old->hide();
        old->deleteLater();
        return;
    }
    // Over the add-code sheet that asked, else over the list.
    QWidget* over = m_sheet ? static_cast<QWidget*>(m_sheet.data()) : this;
    auto* box = new QMessageBox(QMessageBox::Warning, translated("Replace One-Time Code"),
                                m_model.replaceCodeQuestion(), QMessageBox::NoButton, over);
    box->setObjectName(QStringLiteral("replaceCodeConfirmation"));
    box->setInformativeText(m_model.replaceCodeDetails());
    // Return and Escape keep the old code; Alt+R replaces it.
    QPushButton* cancel = box->addButton(translated("Cancel"), QMessageBox::RejectRole);
    QPushButton* replace = box->addButton(translated("&Replace Code"), QMessageBox::DestructiveRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    m_replaceConfirmation = box;
    // As with deletion, any ending other than the Replace button counts as Cancel, so the model is
    // told about each answer and does not keep a save waiting.
    connect(box, &QMessageBox::finished, this, [this, box, replace] {
        if (box->clickedButton() == replace) {
            m_model.confirmReplaceCode();
        } else {
            m_model.cancelReplaceCode();
        }
    });
    box->open();
}

// Tells each built card whether it can be seen, which its live code depends on. Placeholders are
// left out, having nothing live. While the view itself is hidden, every card is told no.
void PasswordsView::updateOnScreen()
{
    const QWidget* viewport = m_scroll ? m_scroll->viewport() : nullptr;
    for (LoginCardWidget* card : std::as_const(m_cards)) {
        bool onScreen = isVisible() && card->isVisibleTo(this);
        if (onScreen && viewport) {
            // A card partly in view counts: with a viewport 600 high, a card whose top is at 590
            // is on screen and one at 600 is not.
            const QRect inViewport(card->mapTo(viewport, QPoint(0, 0)), card->size());
            onScreen = inViewport.intersects(viewport->rect());
        }
        card->setOnScreen(onScreen);
    }
}

void PasswordsView::scrollToFocused()
{
    const auto& focused = m_model.focusedRecordID();
    // `m_scrolledTo` makes this happen once per login; without it each refresh would pull the list
    // back after the user has scrolled away.
    if (!focused || focused == m_scrolledTo || !m_scroll) {
        return;
    }
    LoginCardWidget* card = m_placeholders.contains(*focused) ? buildCard(*focused) : m_cards.value(*focused);
    if (!card) {
        return;
    }
    // Remembered only once the card was found. A login that the search text hides for now is tried
    // again on the next refresh.
    m_scrolledTo = focused;
    // Place the cards now, so the card's position is known before the next paint.
    m_cardLayout->activate();
    // Subtracting the top margin of 12 leaves that gap above the card: a card at y 312 scrolls to
    // 300.
    m_scroll->verticalScrollBar()->setValue(card->y() - m_cardLayout->contentsMargins().top());
    buildCardsNearView();
}

void PasswordsView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A taller viewport brings more placeholders near, and may show cards that were out of view.
    buildCardsNearView();
    updateOnScreen();
}

// Makes up for what a refresh cannot do while the view is hidden: cards are not built then, and
// none counts as on screen. In the full list the model is told first, so that a closed vault is
// tried again.
void PasswordsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_model.embeddedInHistory()) {
        m_model.shown();
    }
    buildCardsNearView();
    updateOnScreen();
}

// Null when embedded in the history, where there are no pages.
QWidget* PasswordsView::currentPage() const
{
    return m_pages ? m_pages->currentWidget() : nullptr;
}

} // namespace tambrel
