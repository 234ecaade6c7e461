/*
 * Shows a placeholder page whose title follows the pane selected in the navigation. A change of
 * selection arrives in paneChanged(), which updates the title, stores the pane's raw value in the
 * preferences and then tells the owner through the optional selectedPaneChanged callback;
 * showEvent() makes the same call at each showing.
 */
#include "App/SettingsPlaceholderView.h"

#include "Shell/AppPreferences.h"
#include "Shell/UpdateController.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tambrel {

SettingsPlaceholderView::SettingsPlaceholderView(const SettingsViewContext& context, QWidget* parent)
    : QWidget(parent), m_context(context)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    m_title = new QLabel;
    QFont font = m_title->font();
    font.setPointSize(font.pointSize() + 6);
    font.setBold(true);
    m_title->setFont(font);
    layout->addWidget(m_title);
    auto* note = new QLabel(tr("These settings cannot be changed here yet."));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* updates = new QLabel(UpdateController::unavailableExplanation());
    updates->setWordWrap(true);
    updates->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(updates);
    layout->addStretch(1);
    connect(&m_context.navigation, &SettingsNavigation::selectionChanged, this,
            &SettingsPlaceholderView::paneChanged);
    // Set here, not through paneChanged(), so that building the view neither writes the preference
    // nor runs the callback.
    m_title->setText(SettingsPanes::title(m_context.navigation.selection()));
}

QString SettingsPlaceholderView::shownTitle() const
{
    return m_title->text();
}

void SettingsPlaceholderView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_context.selectedPaneChanged) {
        m_context.selectedPaneChanged(m_context.navigation.selection());
    }
}

void SettingsPlaceholderView::paneChanged(SettingsPane pane)
{
    m_title->setText(SettingsPanes::title(pane));
    const QString raw = SettingsPanes::rawValue(pane);
    // Written only on a difference, so selecting the stored pane again causes no write.
    if (m_context.preferences.selectedSettingsTabID() != raw) {
        m_context.preferences.setSelectedSettingsTabID(raw);
    }
    if (m_context.selectedPaneChanged) {
        m_context.selectedPaneChanged(pane);
    }
}

} // namespace tambrel
