#pragma once

#include "Foundation/SerialQueue.h"
#include "History/TextContentFormat.h"
#include "HistoryWindow/TextSyntaxHighlighter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tambrel {

class DesktopWindows;
class EditBeforeUseEditor;

// Owner of the one edit-before-use window: a document window ("Edit Before Use", 760 by 560,
// reused at its last place and size) with a plain-text editor, live syntax colouring, a character
// count, "Cancel" and "Copy Edited Text". The stored clip is never changed. Commit (the button or
// Ctrl+Return) hands the edited text to the caller; Cancel, Escape and closing the window call the
// caller's cancel. The window is always hidden before either callback runs, and each opening calls
// at most one of them, once.
//
// Colouring runs 0.08 s after the last edit on a background queue over a copy of the text (at most
// 200,000 characters, with a time bound); a result for text that has changed since is dropped.
//
// Thread: main thread; the colouring queue touches only its copies.
class EditBeforeUseWindowManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr int highlightDelayMilliseconds = 80;

    // `desktop`, when given, floats the window at its own size on a tiling desktop.
    explicit EditBeforeUseWindowManager(DesktopWindows* desktop = nullptr, QObject* parent = nullptr);
    ~EditBeforeUseWindowManager() override;

    // Whether the window exists and is on screen.
    [[nodiscard]] bool isVisible() const;
    // Brings the open editor to the front with the keyboard focus.
    void bringForward();
    // Shows the editor with `text`; returns at once. A second show while open replaces the
    // editing (the earlier one ends without a callback).
    void show(const QString& text, const QString& title, TextContentFormat format,
              std::function<void(const QString&)> onCommit, std::function<void()> onCancel);

    // For tests: the window, and the current editor's parts (null while closed).
    [[nodiscard]] QWidget* window() const { return m_window; }
    [[nodiscard]] QPlainTextEdit* textEdit() const;
    [[nodiscard]] QLabel* countLabel() const;
    [[nodiscard]] QLabel* formatBadge() const;
    [[nodiscard]] QPushButton* copyButton() const;
    [[nodiscard]] QPushButton* cancelButton() const;
    // Whether a colouring is waiting or running (for tests).
    [[nodiscard]] bool isHighlighting() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class EditBeforeUseEditor;
    void hide();
    void ensureWindow();
    // Colours `text` on the queue and hands the spans back to the editor of `token`.
    void highlightLater(uint64_t token, QString text, TextContentFormat format,
                        std::shared_ptr<std::atomic<bool>> cancelled);

    DesktopWindows* m_desktop;
    QPointer<QWidget> m_window;
    std::unique_ptr<QWidget> m_ownedWindow;
    EditBeforeUseEditor* m_editor = nullptr; // owned by the window while shown
    std::function<void()> m_onCancel;
    // The cancel taken by hide(), for the editor that is ending.
    std::function<void()> m_takenCancel;
    uint64_t m_editorToken = 0;
    std::unique_ptr<SerialQueue> m_highlightQueue;
};

} // namespace tambrel
