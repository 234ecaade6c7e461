#pragma once

#include "Shell/SettingsPane.h"

#include <QObject>

namespace tambrel {

// The selected page of the settings window, shared by the window's owner, its toolbar and the
// settings view: whoever changes the selection, the others follow through selectionChanged.
//
// Every assignment is published, also of the page already selected, after the new value is held.
// Subscribers read the current value when they subscribe. Made by the settings window's owner
// with the page to show first; main thread only.
class SettingsNavigation final : public QObject
{
    Q_OBJECT

public:
    explicit SettingsNavigation(SettingsPane selection = SettingsPane::general, QObject* parent = nullptr);

    [[nodiscard]] SettingsPane selection() const { return m_selection; }
    void setSelection(SettingsPane pane);

signals:
    void selectionChanged(tambrel::SettingsPane pane);

private:
    SettingsPane m_selection;
};

} // namespace tambrel
