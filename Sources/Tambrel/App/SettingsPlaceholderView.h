#pragma once

#include "App/SettingsWindowManager.h"

#include <QWidget>

class QLabel;

namespace tambrel {

// The settings window's content until the full settings pages are built in: the selected page's
// title and a short note. Keeps the selected page in the preferences and tells its owner on every
// change, like the full content does. Main thread.
class SettingsPlaceholderView final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPlaceholderView(const SettingsViewContext& context, QWidget* parent = nullptr);

    [[nodiscard]] QString shownTitle() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void paneChanged(SettingsPane pane);

    SettingsViewContext m_context;
    QLabel* m_title = nullptr;
};

} // namespace tambrel
