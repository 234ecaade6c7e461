/*
 * Builds the history panel's toolbar and keeps its search field and the model in step in both
 * directions. What the user types goes to the query the current filter uses, and the model's
 * change signals lead back to one method that refreshes the field's text, placeholder and
 * accessible name. A flag marks writes that start in the field, so their echo does not set its
 * text again. Keys pressed elsewhere in the panel are replayed into the field and take the same
 * path as direct typing.
 */
#include "HistoryWindow/HistoryToolbarController.h"

#include "HistoryWindow/HistoryTexts.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "Style/AppearanceFollower.h"
#include "Style/BrelSymbols.h"

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSizePolicy>
#include <QToolBar>

namespace tambrel {

using HistoryTexts::localized;

HistoryToolbarController::HistoryToolbarController(HistoryViewModel& model,
                                                   std::function<void()> openSettings, QObject* parent)
    : QObject(parent), m_model(model), m_openSettings(std::move(openSettings))
{
    m_toolbar = new QToolBar;
    m_toolbar->setObjectName(QString::fromLatin1(toolbarID));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The main window's context menu offers this action to hide a toolbar; disabled, it cannot
    // take the search field away.
    m_toolbar->toggleViewAction()->setEnabled(false);

    auto* space = new QWidget(m_toolbar);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(space);

    m_searchField = new QLineEdit(m_toolbar);
    m_searchField->setObjectName(QString::fromLatin1(searchID));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setFixedWidth(460);
    m_searchField->setAccessibleName(localized("Search clipboard history"));
    m_searchField->setPlaceholderText(localized("Search your clipboard"));
    m_toolbar->addWidget(m_searchField);
    connect(m_searchField, &QLineEdit::textEdited, this, &HistoryToolbarController::updateSearchQuery);
    // The clear button changes the text without an edit.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            updateSearchQuery(text);
        }
    });

    m_settingsAction = new QAction(localized("Settings"), m_toolbar);
    m_settingsAction->setObjectName(QString::fromLatin1(settingsID));
    m_settingsAction->setToolTip(localized("Open settings"));
    AppearanceFollower::follow(m_toolbar, [action = m_settingsAction](const BrelAppearance& appearance) {
        action->setIcon(
            BrelSymbols::icon(QStringLiteral("gearshape"), appearance.palette.color(QPalette::ButtonText)));
    });
    connect(m_settingsAction, &QAction::triggered, this, [this] {
        if (m_openSettings) {
            m_openSettings();
        }
    });
    // This makes the tool button: before it, settingsButton() finds none and the focus and name
    // setup below would be skipped.
    m_toolbar->addAction(m_settingsAction);
    // The toolbar's buttons take no focus of their own; the gear is the last stop of the panel's
    // Tab cycle (Space opens the settings).
    if (QWidget* gear = settingsButton()) {
        gear->setFocusPolicy(Qt::TabFocus);
        gear->setAccessibleName(m_settingsAction->toolTip());
    }

    connect(&m_model, &HistoryViewModel::filterChanged, this, &HistoryToolbarController::modelChanged);
    connect(&m_model, &HistoryViewModel::queryChanged, this, &HistoryToolbarController::modelChanged);
    connect(&m_model, &HistoryViewModel::passwordQueryChanged, this, &HistoryToolbarController::modelChanged);
    // The signals report only later changes, so the state the model already has is brought in
    // here.
    modelChanged();
}

HistoryToolbarController::~HistoryToolbarController()
{
    // Without a parent nobody else deletes the toolbar; with one, the parent does. The pointer is
    // null if it is already gone.
    if (m_toolbar && !m_toolbar->parent()) {
        delete m_toolbar.data();
    }
}

void HistoryToolbarController::modelChanged()
{
    const bool passwordMode = m_model.filter() == HistoryFilter::passwordManager;
    const QString wanted = passwordMode ? m_model.passwordQuery() : m_model.query();
    const QString placeholder =
        passwordMode ? localized("Search password manager") : localized("Search your clipboard");
    const QString name =
        passwordMode ? localized("Search password manager") : localized("Search clipboard history");
    if (m_searchField->placeholderText() != placeholder) {
        m_searchField->setPlaceholderText(placeholder);
        // The placeholder is the field's description on the accessibility bus: say it changed,
        // or a screen reader keeps the other search's.
        QAccessibleEvent changed(m_searchField, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
    if (m_searchField->accessibleName() != name) {
        m_searchField->setAccessibleName(name);
    }
    // Switching from a query "abc" to an empty password query clears the field, which calls
    // updateSearchQuery with empty text; that only writes back the empty value the model already
    // holds.
    if (!m_updatingFromField && m_searchField->text() != wanted) {
        m_searchField->setText(wanted);
    }
}

void HistoryToolbarController::updateSearchQuery(const QString& text)
{
    // setText would move the cursor to the end, so while the user edits mid-text modelChanged must
    // leave the text alone if the model signals during the call.
    m_updatingFromField = true;
    if (m_model.filter() == HistoryFilter::passwordManager) {
        m_model.setPasswordQuery(text);
    } else {
        m_model.setQuery(text);
    }
    m_updatingFromField = false;
}

QWidget* HistoryToolbarController::settingsButton() const
{
    return m_toolbar ? m_toolbar->widgetForAction(m_settingsAction) : nullptr;
}

void HistoryToolbarController::beginSearchInteraction()
{
    m_searchField->setFocus(Qt::OtherFocusReason);
}

void HistoryToolbarController::typeIntoSearch(const QKeyEvent& key)
{
    m_searchField->setFocus(Qt::OtherFocusReason);
    // A remaining selection would be replaced by the key: with "abc" selected, typing "d" must
    // give "abcd", not "d".
    m_searchField->deselect();
    m_searchField->end(false);
    QKeyEvent typed(key.type(), key.key(), key.modifiers(), key.text(), key.isAutoRepeat(), key.count());
    // Delivered before the call returns, so the copy can live on the stack. The field handles it
    // as ordinary typing, and textEdited then updates the model.
    QCoreApplication::sendEvent(m_searchField, &typed);
}

} // namespace tambrel
