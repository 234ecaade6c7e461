/*
 * Builds the settings toolbar and keeps it in step with a shared SettingsNavigation, which holds
 * the selection. Clicks go through selectPane() and the paging keys through actions of their own,
 * and both write the navigation rather than the buttons. Its selectionChanged signal then comes
 * back to highlight(), which checks the matching button. Buttons are found by their object name,
 * which holds the page's raw value.
 */
#include "App/SettingsToolbarController.h"

#include "Shell/SettingsNavigation.h"
#include "Style/AppearanceFollower.h"
#include "Style/BrelSymbols.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QToolBar>

namespace tambrel {

SettingsToolbarController::SettingsToolbarController(SettingsNavigation& navigation, QObject* parent)
    : QObject(parent), m_navigation(navigation)
{
    m_toolbar = new QToolBar;
    m_toolbar->setObjectName(QLatin1String(toolbarIdentifier));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // A main window's context menu offers this action to hide the toolbar; disabled, it cannot
    // take the page buttons away.
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_group = new QActionGroup(this);
    m_group->setExclusive(true);
    for (const SettingsPane pane : SettingsPanes::allCases) {
        const QString identifier = SettingsPanes::rawValue(pane);
        QAction* action = m_toolbar->addAction(SettingsPanes::title(pane));
        AppearanceFollower::follow(m_toolbar, [action, pane](const BrelAppearance& appearance) {
            action->setIcon(BrelSymbols::icon(SettingsPanes::symbolName(pane),
                                              appearance.palette.color(QPalette::ButtonText)));
        });
        // item() and selectedItemIdentifier() read this name back, so it must stay equal to the
        // page's raw value.
        action->setObjectName(identifier);
        action->setCheckable(true);
        action->setToolTip(SettingsPanes::title(pane));
        m_group->addAction(action);
        // triggered comes from a click or a key, not from setChecked(), so the check made by
        // highlight() does not run selectPane() again.
        connect(action, &QAction::triggered, this, [this, identifier] { selectPane(identifier); });
        // The toolbar's buttons take no focus of their own: Tab reaches each (Space opens it).
        if (QWidget* button = m_toolbar->widgetForAction(action)) {
            button->setFocusPolicy(Qt::TabFocus);
        }
    }
    const auto paneKey = [this](int steps, QList<QKeySequence> keys) {
        auto* key = new QAction(this);
        key->setShortcuts(keys);
        key->setShortcutContext(Qt::WindowShortcut);
        connect(key, &QAction::triggered, this, [this, steps] {
            m_navigation.setSelection(SettingsPanes::following(m_navigation.selection(), steps));
        });
        m_paneKeys << key;
    };
    const Qt::KeyboardModifiers controlShift = Qt::ControlModifier | Qt::ShiftModifier;
    paneKey(1, {QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_Tab)),
                QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_PageDown))});
    // Qt usually reports Shift+Tab as Key_Backtab, but Key_Tab with Shift can arrive too, so both
    // forms are listed.
    paneKey(-1, {QKeySequence(QKeyCombination(controlShift, Qt::Key_Backtab)),
                 QKeySequence(QKeyCombination(controlShift, Qt::Key_Tab)),
                 QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_PageUp))});
    connect(&m_navigation, &SettingsNavigation::selectionChanged, this,
            &SettingsToolbarController::highlight);
    // The signal tells of later changes only; this marks the page that is already selected.
    highlight(m_navigation.selection());
}

SettingsToolbarController::~SettingsToolbarController()
{
    // Once addToolBar() has given the toolbar a parent, the window deletes it, and the QPointer is
    // null if that has already happened. Only a toolbar without a parent is deleted here.
    if (m_toolbar && m_toolbar->parent() == nullptr) {
        delete m_toolbar.data();
    }
}

QStringList SettingsToolbarController::itemIdentifiers()
{
    QStringList identifiers;
    for (const SettingsPane pane : SettingsPanes::allCases) {
        identifiers << SettingsPanes::rawValue(pane);
    }
    return identifiers;
}

QAction* SettingsToolbarController::item(const QString& identifier) const
{
    if (!SettingsPanes::fromRawValue(identifier)) {
        return nullptr;
    }
    for (QAction* action : m_group->actions()) {
        if (action->objectName() == identifier) {
            return action;
        }
    }
    return nullptr;
}

QString SettingsToolbarController::selectedItemIdentifier() const
{
    const QAction* checked = m_group->checkedAction();
    return checked != nullptr ? checked->objectName() : QString();
}

void SettingsToolbarController::selectPane(const QString& identifier)
{
    if (const std::optional<SettingsPane> pane = SettingsPanes::fromRawValue(identifier)) {
        m_navigation.setSelection(*pane);
    }
}

void SettingsToolbarController::highlight(SettingsPane pane)
{
    if (QAction* action = item(SettingsPanes::rawValue(pane))) {
        action->setChecked(true);
        // The keyboard on a toolbar button follows the page chosen by the keys.
        QWidget* focused = m_toolbar ? m_toolbar->focusWidget() : nullptr;
        QWidget* button = m_toolbar ? m_toolbar->widgetForAction(action) : nullptr;
        // focusWidget() can name a button that had the focus earlier, so hasFocus() makes sure the
        // keyboard is there now. Without it a page change could pull the focus out of the page's
        // content.
        if (focused && button && focused != button && focused->hasFocus()) {
            button->setFocus(Qt::TabFocusReason);
        }
    }
}

} // namespace tambrel
