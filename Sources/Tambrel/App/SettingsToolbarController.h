#pragma once

#include "Shell/SettingsPane.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolBar>

class QAction;
class QActionGroup;

namespace tambrel {

class SettingsNavigation;

// The settings window's toolbar: one selectable item per settings page, identified by the page's
// raw value and labelled with its title. Choosing an item selects its page in the navigation; a
// change of the navigation's selection, from anywhere, highlights the matching item.
//
// Owns its toolbar until the window takes it (QMainWindow::addToolBar). Borrows the navigation,
// which must outlive it. Main thread only.
class SettingsToolbarController final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* toolbarIdentifier = "Tambrel.Settings";

    explicit SettingsToolbarController(SettingsNavigation& navigation, QObject* parent = nullptr);
    ~SettingsToolbarController() override;

    [[nodiscard]] QToolBar* toolbar() const { return m_toolbar; }
    // The page identifiers, in toolbar order.
    [[nodiscard]] static QStringList itemIdentifiers();
    // The item of a page identifier; none for any other text.
    [[nodiscard]] QAction* item(const QString& identifier) const;
    // The identifier of the highlighted item; empty when none is.
    [[nodiscard]] QString selectedItemIdentifier() const;
    // A click on the item `identifier`; an identifier that names no page is ignored.
    void selectPane(const QString& identifier);
    // The window's keys for the next and the previous page, as a tab widget has them: Ctrl+Tab and
    // Ctrl+PageDown, Ctrl+Shift+Tab and Ctrl+PageUp, going round at either end. For the window to
    // add; they belong to the controller.
    [[nodiscard]] QList<QAction*> paneKeys() const { return m_paneKeys; }

private:
    void highlight(SettingsPane pane);

    SettingsNavigation& m_navigation;
    QPointer<QToolBar> m_toolbar;
    QActionGroup* m_group = nullptr;
    QList<QAction*> m_paneKeys;
};

} // namespace tambrel
