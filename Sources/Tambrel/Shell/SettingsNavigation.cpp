/*
 * Keeps the selected settings page and signals it on assignment; the constructor's starting page
 * is set without a signal.
 */
#include "Shell/SettingsNavigation.h"

namespace tambrel {

SettingsNavigation::SettingsNavigation(SettingsPane selection, QObject* parent)
    : QObject(parent), m_selection(selection)
{
}

void SettingsNavigation::setSelection(SettingsPane pane)
{
    m_selection = pane;
    emit selectionChanged(pane);
}

} // namespace tambrel
