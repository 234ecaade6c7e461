#pragma once

#include "App/HistoryPanel.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QListWidget;
class QWidget;

namespace tambrel {

class ClipboardActions;
class ClipboardStore;

// A plain history window for as long as the full history panel is not built in: the latest clips
// by title, Return or a double click puts the chosen clip back on the clipboard, Escape hides the
// window, and a button opens the settings. The window is made at the first showing and kept.
//
// Borrows the store and the pasteboard writer, which must outlive it. Main thread only.
class HistoryPanelPlaceholder final : public QObject, public HistoryPanel
{
    Q_OBJECT

public:
    static constexpr int shownClipCount = 200;

    HistoryPanelPlaceholder(ClipboardStore& store, ClipboardActions& actions,
                            std::function<void()> openSettings, QList<QAction*> windowActions = {},
                            QObject* parent = nullptr);
    ~HistoryPanelPlaceholder() override;

    void show(bool preservingState) override;
    [[nodiscard]] bool isPanelVisible() const override;
    [[nodiscard]] bool isEditorVisible() const override { return false; }

    [[nodiscard]] QListWidget* list() const { return m_list; }
    // Restores the clip of `row` and hides the window; false (and a beep) when it cannot be written.
    bool useRow(int row);
    void dismiss();

private:
    void makeWindow();
    void reload();

    ClipboardStore& m_store;
    ClipboardActions& m_actions;
    std::function<void()> m_openSettings;
    QList<QAction*> m_windowActions;
    std::unique_ptr<QWidget> m_window;
    QListWidget* m_list = nullptr;
};

} // namespace tambrel
