/*
 * Shows the first clips of the store in a plain list window and puts a chosen one back on the
 * clipboard. The window is built at the first show() and afterwards only hidden, so the list
 * pointer is null until then. The list holds titles alone: a row number doubles as the index into
 * the store's items, which is why the rows are refilled at each show() and whenever the store
 * reports a change while the window is on screen.
 */
#include "App/HistoryPanelPlaceholder.h"

#include "App/WindowPlacement.h"
#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Shell/AppBrand.h"
#include "Shell/AppPresentationMode.h"
#include "Store/ClipboardStore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tambrel {

HistoryPanelPlaceholder::HistoryPanelPlaceholder(ClipboardStore& store, ClipboardActions& actions,
                                                 std::function<void()> openSettings,
                                                 QList<QAction*> windowActions, QObject* parent)
    : QObject(parent), m_store(store), m_actions(actions), m_openSettings(std::move(openSettings)),
      m_windowActions(std::move(windowActions))
{
    // A hidden window skips the refill because show() reloads anyway. The visibility test also
    // keeps reload() from using the list before makeWindow() has created it.
    connect(&m_store, &ClipboardStore::itemsChanged, this, [this] {
        if (isPanelVisible()) {
            reload();
        }
    });
}

HistoryPanelPlaceholder::~HistoryPanelPlaceholder() = default;

void HistoryPanelPlaceholder::makeWindow()
{
    // Without a parent widget the window is owned by the unique_ptr alone; the widgets below
    // belong to the window through its layouts and go with it.
    m_window = std::make_unique<QWidget>(nullptr, Qt::Window);
    m_window->setWindowTitle(AppBrand::name.toString());
    m_window->resize(720, 560);
    m_window->setMinimumSize(680, 500);
    m_window->addActions(m_windowActions);
    auto* layout = new QVBoxLayout(m_window.get());
    auto* top = new QHBoxLayout;
    auto* note = new QLabel(tr("Recent clips. Return copies the selected clip."));
    note->setForegroundRole(QPalette::PlaceholderText);
    top->addWidget(note, 1);
    auto* settings = new QPushButton(tr("Settings"));
    top->addWidget(settings);
    layout->addLayout(top);
    m_list = new QListWidget;
    layout->addWidget(m_list, 1);
    connect(settings, &QPushButton::clicked, this, [this] {
        dismiss();
        if (m_openSettings) {
            m_openSettings();
        }
    });
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { useRow(m_list->row(item)); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_window.get());
    connect(escape, &QShortcut::activated, this, &HistoryPanelPlaceholder::dismiss);
}

void HistoryPanelPlaceholder::reload()
{
    m_list->clear();
    const std::vector<ClipItem>& items = m_store.items();
    const size_t count = std::min<size_t>(items.size(), shownClipCount);
    for (size_t i = 0; i < count; ++i) {
        // Collapses line breaks and runs of spaces, so that a clip takes one line. A title of 250
        // characters is then cut to 200 plus the ellipsis.
        QString title = items[i].title.simplified();
        if (title.size() > 200) {
            title = title.left(200) + QStringLiteral("…");
        }
        m_list->addItem(title.isEmpty() ? tr("(untitled clip)") : title);
    }
    if (m_list->count() > 0) {
        m_list->setCurrentRow(0);
    }
}

void HistoryPanelPlaceholder::show(bool preservingState)
{
    AppPresentationMode::becomeRegular();
    if (!m_window) {
        makeWindow();
    }
    // Read before reload(), which clears the list and selects row 0. What is kept is the position,
    // not the clip: with row 5 selected and only 3 clips left, the selection stays at row 0.
    const int row = m_list->currentRow();
    reload();
    if (preservingState && row >= 0 && row < m_list->count()) {
        m_list->setCurrentRow(row);
    }
    WindowPlacement::showCentred(*m_window, 35);
    m_list->setFocus();
}

bool HistoryPanelPlaceholder::isPanelVisible() const
{
    return m_window && m_window->isVisible();
}

bool HistoryPanelPlaceholder::useRow(int row)
{
    const std::vector<ClipItem>& items = m_store.items();
    // Tested before the cast: a row of -1, which Qt gives for no selection, would otherwise become
    // a huge index.
    if (row < 0 || size_t(row) >= items.size()) {
        QApplication::beep();
        return false;
    }
    // A copy, so that the clip stays valid even if the store's items change during the calls
    // below.
    const ClipItem clip = items[size_t(row)];
    if (!m_actions.restore(clip, false)) {
        QApplication::beep();
        return false;
    }
    // Reached only after a successful restore; on failure the clip stays unmarked and the window
    // open.
    m_store.markUsed(clip);
    dismiss();
    return true;
}

void HistoryPanelPlaceholder::dismiss()
{
    if (m_window) {
        m_window->hide();
    }
    AppPresentationMode::returnToBackgroundWhenWindowsClose();
}

} // namespace tambrel
