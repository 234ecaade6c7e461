/*
 * Runs one reusable window in which a text is edited before it is used, with a new editor widget
 * for each opening. An edit updates the count at once and, after a pause, sends a snapshot of the
 * text to a serial queue; the resulting roles come back to the editor only if its token and cancel
 * flag still hold. Commit, cancel and closing the window all end in the manager's hide(), and the
 * caller's callback runs after it. The editor's finished flag keeps a second ending from calling
 * back again.
 */
#include "HistoryWindow/EditBeforeUseWindowManager.h"

#include "HistoryWindow/ClipRowPresentation.h"
#include "HistoryWindow/EditBeforeUseRules.h"
#include "HistoryWindow/HistoryTexts.h"
#include "Shell/ScreenPlacement.h"
#include "Shell/AccessibleRoles.h"
#include "Shell/AppPresentationMode.h"
#include "Shell/FocusNavigation.h"
#include "Shell/TextAreaFocus.h"
#include "Style/AppearanceFollower.h"
#include "Style/BrelStyle.h"
#include "Workspace/DesktopWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace tambrel {

namespace {

// Colours the document from one role per character, computed off the main thread for the whole
// text; runs of equal roles become formats of their block.
class SpanHighlighter final : public QSyntaxHighlighter
{
public:
    explicit SpanHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

    // Takes one role for each UTF-16 unit of the whole text, -1 meaning uncoloured, and repaints
    // every block from them.
    void setRoles(std::vector<int8_t> roles)
    {
        m_roles = std::move(roles);
        rehighlight();
    }

    void setAppearance(const BrelAppearance& appearance)
    {
        // m_colors needs a slot for each role up to bold, the last one the loop reaches.
        for (int role = 0; role <= int(HighlightRole::bold); ++role) {
            m_colors[size_t(role)] = TextSyntaxHighlighter::color(HighlightRole(role), appearance);
        }
        // Without roles there is nothing to recolour yet; setRoles will use the new colours when
        // they arrive.
        if (!m_roles.empty()) {
            rehighlight();
        }
    }

protected:
    void highlightBlock(const QString& text) override
    {
        // Roles are indexed by document position. A block's end takes one position, as its line
        // break does in the plain text, so both agree: in "ab\ncd" the second block starts at 3
        // and "d" has role 4 of the list.
        const int start = currentBlock().position();
        int runStart = 0;
        int8_t runRole = -1;
        // Formats the finished run. Roles 2, 2, -1, 5 give two calls, for 0 to 2 and for 3 to 4;
        // the -1 between them keeps the default look.
        const auto flush = [&](int end) {
            if (runRole >= 0 && end > runStart) {
                setFormat(runStart, end - runStart, m_colors[size_t(runRole)]);
            }
        };
        for (int offset = 0; offset < text.size(); ++offset) {
            const size_t at = size_t(start + offset);
            // The list can be shorter than the document, for instance when text was typed at the
            // end after it was computed; positions beyond it stay uncoloured.
            const int8_t role = at < m_roles.size() ? m_roles[at] : int8_t(-1);
            if (role != runRole) {
                flush(offset);
                runStart = offset;
                runRole = role;
            }
        }
        // The last run has no role change after it, so it is closed here.
        flush(int(text.size()));
    }

private:
    std::vector<int8_t> m_roles;
    std::array<QColor, 7> m_colors;
};

} // namespace

// The editor's text view: Ctrl+Return commits, Ctrl+F opens the find bar, Escape cancels.
class EditBeforeUseTextEdit final : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;
    std::function<void()> onCommit;
    std::function<void()> onCancel;
    std::function<void()> onFind;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The three window keys are consumed even when no callback is set; only other keys reach
        // the text view.
        switch (EditBeforeUseRules::keyAction(event->key(), event->modifiers())) {
        case EditorKeyAction::commit:
            if (onCommit) {
                onCommit();
            }
            return;
        case EditorKeyAction::showFind:
            if (onFind) {
                onFind();
            }
            return;
        case EditorKeyAction::cancel:
            if (onCancel) {
                onCancel();
            }
            return;
        case EditorKeyAction::pass:
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
    }
};

// A one-line label that cuts its text at the tail to the width it is given, whatever that is.
class TailElidedLabel final : public QLabel
{
public:
    TailElidedLabel(QString text, QWidget* parent) : QLabel(parent), m_full(std::move(text))
    {
        // Ignored lets the layout make the label narrower or wider than its hint, which a long
        // title needs.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(m_full);
    }
    // A minimum width of zero keeps a long title from forcing the window wider.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override
    {
        // Measured from the full text and not the cut one, so cutting the text does not change the
        // width the label asks for.
        return {fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Cuts from the full text each time, so widening the label brings back what an earlier,
        // narrower width removed.
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

// One opening of the editor: its view and the caller's callbacks.
class EditBeforeUseEditor final : public QWidget
{
public:
    EditBeforeUseEditor(EditBeforeUseWindowManager& manager, uint64_t token, const QString& text,
                        const QString& title, TextContentFormat format,
                        std::function<void(const QString&)> onCommit, std::function<void()> onCancel,
                        QWidget* parent)
        : QWidget(parent), m_manager(&manager), m_token(token), m_format(format),
          m_onCommit(std::move(onCommit)), m_onCancel(std::move(onCancel))
    {
        // The widgets must exist before the count and the first colouring read them. The change
        // signal is connected last, so filling in the initial text does not count as an edit.
        build(text, title);
        updateCount();
        applyHighlight();
        m_debounce.setSingleShot(true);
        m_debounce.setInterval(EditBeforeUseWindowManager::highlightDelayMilliseconds);
        connect(&m_debounce, &QTimer::timeout, this, &EditBeforeUseEditor::applyHighlight);
        // Restyling reports a change of formats only (nothing added or removed): not an edit.
        connect(m_text->document(), &QTextDocument::contentsChange, this,
                [this](int, int removed, int added) {
                    if (removed == 0 && added == 0) {
                        return;
                    }
                    // The count follows at once, while colouring waits for a pause: every edit
                    // restarts the timer. A job already under way is cancelled because its roles
                    // belong to positions that have now moved.
                    updateCount();
                    cancelHighlight();
                    m_debounce.start();
                });
    }

    // Tells a job still queued or running that nobody wants its result.
    ~EditBeforeUseEditor() override { cancelHighlight(); }

    // Ends the editing with the text, at most once: a later commit() or cancel() finds m_finished
    // set and returns.
    void commit()
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        // The text and the callback are taken into locals before hide(), which schedules this
        // editor for deletion. The callback then runs without leaning on the editor, even if it
        // opens another one.
        const QString edited = m_text->toPlainText();
        auto callback = m_onCommit;
        QPointer<EditBeforeUseWindowManager> manager = m_manager;
        if (manager) {
            manager->hide(); // deletes this editor later
        }
        if (callback) {
            callback(edited);
        }
    }

    // Ends the editing without the text. The callback here is the manager's closure, which calls
    // the function that hide() has put into m_takenCancel, so hide() has to come first.
    void cancel()
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        auto callback = m_onCancel;
        QPointer<EditBeforeUseWindowManager> manager = m_manager;
        if (manager) {
            manager->hide();
        }
        if (callback) {
            callback();
        }
    }

    // Closing the window: ends the editing without the commit, once.
    void markFinished() { m_finished = true; }

    void applyRoles(std::vector<int8_t> roles)
    {
        // Letting go of the flag marks the job as finished, which isHighlighting() relies on.
        m_cancelled.reset();
        m_highlighter->setRoles(std::move(roles));
    }

    // True from an edit until its colours arrive: first the timer is running, then the job's flag
    // is held.
    bool isHighlighting() const { return m_debounce.isActive() || m_cancelled != nullptr; }

    EditBeforeUseTextEdit* m_text = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_badge = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_cancel = nullptr;

private:
    void build(const QString& text, const QString& title)
    {
        setAutoFillBackground(true);
        auto* root = new QVBoxLayout(this);
        root->setContentsMargins(22, 18, 22, 18);
        root->setSpacing(0);

        auto* header = new QHBoxLayout;
        auto* titles = new QVBoxLayout;
        titles->setSpacing(3);
        auto* heading = new QLabel(QStringLiteral("Edit Before Use"), this);
        QFont headingFont;
        headingFont.setPixelSize(17);
        headingFont.setWeight(QFont::DemiBold);
        heading->setFont(headingFont);
        // A title cut from a longer text says so, whatever room the label has.
        auto* subtitle =
            new TailElidedLabel(ClipRowPresentation::shownTitle(title, text).section(u'\n', 0, 0), this);
        subtitle->setObjectName(QStringLiteral("editBeforeUseSubtitle"));
        QFont subtitleFont;
        subtitleFont.setPixelSize(11);
        subtitleFont.setWeight(QFont::Medium);
        subtitle->setFont(subtitleFont);
        titles->addWidget(heading);
        titles->addWidget(subtitle);
        header->addLayout(titles, 1);
        m_badge = new QLabel(TextContentFormats::label(m_format).toUpper(), this);
        QFont badgeFont;
        badgeFont.setPixelSize(9);
        badgeFont.setBold(true);
        m_badge->setFont(badgeFont);
        m_badge->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        header->addWidget(m_badge);
        root->addLayout(header);
        root->addSpacing(16);

        m_text = new EditBeforeUseTextEdit(this);
        m_text->setObjectName(QStringLiteral("editBeforeUseText"));
        m_text->setAccessibleName(HistoryTexts::localized("Text to use"));
        TextAreaFocus::keepOnField(m_text);
        // Tab types a tab in the text; Ctrl+Tab goes on to the buttons.
        FocusNavigation::moveOnWithControlTab(m_text);
        // Setting the plain text also clears the undo history, so undo cannot go back past the
        // text the editor opened with.
        m_text->setPlainText(text);
        m_text->setUndoRedoEnabled(true);
        // Wrapped text never needs a horizontal scroll bar; code-like text keeps its lines whole
        // and gets one when they are too long.
        m_text->setLineWrapMode(EditBeforeUseRules::wrapsLines(m_format) ? QPlainTextEdit::WidgetWidth
                                                                         : QPlainTextEdit::NoWrap);
        m_text->setHorizontalScrollBarPolicy(
            EditBeforeUseRules::wrapsLines(m_format) ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        m_text->document()->setDocumentMargin(12);
        m_text->setFont(TextSyntaxHighlighter::baseFont(m_format, 12.5));
        m_text->onCommit = [this] { commit(); };
        m_text->onCancel = [this] { cancel(); };
        // Selects what was searched before, so typing replaces it and Return repeats it.
        m_text->onFind = [this] {
            m_findBar->show();
            m_findField->setFocus();
            m_findField->selectAll();
        };
        // Owned by the document. It has to exist before the appearance callback below, which gives
        // it its colours.
        m_highlighter = new SpanHighlighter(m_text->document());
        root->addWidget(m_text, 1);

        m_findBar = new QWidget(this);
        auto* findLayout = new QHBoxLayout(m_findBar);
        findLayout->setContentsMargins(0, 6, 0, 0);
        m_findField = new QLineEdit(m_findBar);
        m_findField->setPlaceholderText(HistoryTexts::localized("Find"));
        m_findField->setClearButtonEnabled(true);
        findLayout->addWidget(m_findField);
        // Searches while typing. The cursor first goes back to the start of the present match so
        // that it can grow: with "ab" found at 10, typing "c" searches from 10 and finds "abc"
        // there, where a search from 12 would miss it.
        connect(m_findField, &QLineEdit::textChanged, this, [this](const QString& needle) {
            QTextCursor start = m_text->textCursor();
            start.setPosition(start.selectionStart());
            m_text->setTextCursor(start);
            if (!needle.isEmpty() && !m_text->find(needle)) {
                // Nothing from the cursor on, so the search starts once more from the top.
                m_text->moveCursor(QTextCursor::Start);
                m_text->find(needle);
            }
        });
        // Return goes on from the end of the present match to the next one, and wraps to the top
        // after the last. The cursor is not moved back here, or the same match would be found
        // again.
        connect(m_findField, &QLineEdit::returnPressed, this, [this] {
            if (!m_text->find(m_findField->text())) {
                m_text->moveCursor(QTextCursor::Start);
                m_text->find(m_findField->text());
            }
        });
        m_findBar->hide();
        root->addWidget(m_findBar);
        root->addSpacing(14);

        auto* footer = new QHBoxLayout;
        footer->setSpacing(10);
        QFont small;
        small.setPixelSize(10);
        small.setWeight(QFont::Medium);
        auto* note = new QLabel(QStringLiteral("Your archived clip stays unchanged."), this);
        note->setFont(small);
        m_count = new QLabel(this);
        m_count->setObjectName(QStringLiteral("editBeforeUseCount"));
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setPixelSize(10);
        m_count->setFont(digits);
        m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
        m_copy = new QPushButton(QStringLiteral("Copy Edited Text"), this);
        m_copy->setDefault(true);
        connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
        connect(m_copy, &QPushButton::clicked, this, [this] { commit(); });
        footer->addWidget(note);
        footer->addWidget(m_count);
        footer->addStretch(1);
        footer->addWidget(m_cancel);
        footer->addWidget(m_copy);
        root->addLayout(footer);

        // Colours of the appearance of the moment, and of every later one.
        AppearanceFollower::follow(this, [this, subtitle, note](const BrelAppearance& appearance) {
            QPalette surface = palette();
            surface.setColor(QPalette::Window, BrelStyle::surface(appearance));
            setPalette(surface);
            // The secondary labels share one muted colour; a new label of that kind belongs in
            // this list to follow the appearance.
            for (QWidget* label : {static_cast<QWidget*>(subtitle), static_cast<QWidget*>(note),
                                   static_cast<QWidget*>(m_count)}) {
                QPalette secondary = label->palette();
                secondary.setColor(QPalette::WindowText, BrelStyle::secondaryText(appearance));
                label->setPalette(secondary);
            }
            // System blue; in a dark appearance a lighter blue; either moved as far as its surface
            // needs for it to read.
            QPalette blue = m_badge->palette();
            blue.setColor(QPalette::WindowText,
                          BrelStyle::readableText(appearance.isDark() ? QColor(0x8C, 0xC8, 0xFF)
                                                                      : QColor(0x00, 0x7A, 0xFF),
                                                  appearance));
            m_badge->setPalette(blue);
            // The syntax colours depend on the appearance too, so existing text is recoloured
            // along with the labels.
            m_highlighter->setAppearance(appearance);
        });

        // The window's keys work wherever the focus is: the find field and the buttons too.
        for (QWidget* child : findChildren<QWidget*>()) {
            // The text view handles these keys itself, so it and its inner widgets are left out.
            // The loop sees only widgets that exist by now; one created later would not get the
            // window's keys.
            if (child != m_text && !m_text->isAncestorOf(child)) {
                child->installEventFilter(this);
            }
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return QWidget::eventFilter(watched, event);
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        // Uses the same rules as the text view. Returning true keeps the key from the child, so
        // Ctrl+W in the find field ends the editing and does nothing else there; a plain Return
        // passes and finds the next match.
        switch (EditBeforeUseRules::keyAction(key->key(), key->modifiers())) {
        case EditorKeyAction::commit:
            commit();
            return true;
        case EditorKeyAction::cancel:
            cancel();
            return true;
        case EditorKeyAction::showFind:
            m_text->onFind();
            return true;
        case EditorKeyAction::pass:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void updateCount() { m_count->setText(EditBeforeUseRules::countText(m_text->toPlainText())); }

    void cancelHighlight()
    {
        // The job holds its own share of the flag, so it can still read it after this one is
        // dropped.
        if (m_cancelled) {
            m_cancelled->store(true);
            m_cancelled.reset();
        }
    }

    void applyHighlight()
    {
        cancelHighlight();
        if (!m_manager) {
            return;
        }
        // Each job gets a new flag. Clearing the old one for reuse would bring a cancelled job
        // back to life.
        m_cancelled = std::make_shared<std::atomic<bool>>(false);
        m_manager->highlightLater(m_token, m_text->toPlainText(), m_format, m_cancelled);
    }

    QPointer<EditBeforeUseWindowManager> m_manager;
    uint64_t m_token;
    TextContentFormat m_format;
    std::function<void(const QString&)> m_onCommit;
    std::function<void()> m_onCancel;
    bool m_finished = false;
    SpanHighlighter* m_highlighter = nullptr;
    QWidget* m_findBar = nullptr;
    QLineEdit* m_findField = nullptr;
    QTimer m_debounce;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// The queue is serial, so a newer job waits for the one before it; the cancel flag is what makes
// an outdated job give way early.
EditBeforeUseWindowManager::EditBeforeUseWindowManager(DesktopWindows* desktop, QObject* parent)
    : QObject(parent), m_desktop(desktop),
      m_highlightQueue(std::make_unique<SerialQueue>(QStringLiteral("com.pelgrove.Tambrel.edit-highlight")))
{
}

EditBeforeUseWindowManager::~EditBeforeUseWindowManager()
{
    // An editor still open must not call back to its caller while the manager is being destroyed.
    if (m_editor) {
        m_editor->markFinished();
    }
    // Queued jobs hold a pointer to this manager, so the queue is dropped before the other members
    // go.
    m_highlightQueue.reset();
}

bool EditBeforeUseWindowManager::isVisible() const
{
    return m_window && m_window->isVisible();
}

// Creates the window on first use. Later openings find it and only exchange the editor inside.
void EditBeforeUseWindowManager::ensureWindow()
{
    if (m_window) {
        return;
    }
    m_ownedWindow = std::make_unique<QWidget>(nullptr, Qt::Window);
    m_window = m_ownedWindow.get();
    m_window->setWindowTitle(HistoryTexts::localized("Edit Before Use"));
    AccessibleRoles::giveDialog(m_window);
    m_window->setMinimumSize(620, 420);
    m_window->resize(760, 560);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Brings the window's close event to eventFilter(), which turns it into a cancel.
    m_window->installEventFilter(this);
}

void EditBeforeUseWindowManager::show(const QString& text, const QString& title, TextContentFormat format,
                                      std::function<void(const QString&)> onCommit,
                                      std::function<void()> onCancel)
{
    AppPresentationMode::becomeRegular();
    ensureWindow();
    // Stores the new caller's cancel and drops the closure left from the previous opening, which a
    // commit leaves behind uncalled.
    m_onCancel = std::move(onCancel);
    m_takenCancel = nullptr;
    // Replaces an editor that is still open, without calling its callbacks. It is hidden at once
    // because a hidden widget takes no room in the layout while it waits for deletion.
    if (m_editor) {
        m_editor->markFinished();
        m_editor->hide();
        m_editor->deleteLater();
    }
    // The editor's cancel goes through the stored closure, so closing the window and Escape share it.
    m_editor = new EditBeforeUseEditor(
        *this, ++m_editorToken, text, title, format, std::move(onCommit),
        [this] {
            // hide() has run and dropped m_onCancel; call the taken one.
            if (m_takenCancel) {
                // Moved into a local first, because the callback may call show(), which clears
                // m_takenCancel and would destroy the function while it runs.
                auto cancel = std::move(m_takenCancel);
                m_takenCancel = nullptr;
                cancel();
            }
        },
        m_window);
    m_window->layout()->addWidget(m_editor);
    // A window already on screen stays where the user has put it; only a hidden one is placed
    // again.
    if (!m_window->isVisible()) {
        if (m_desktop != nullptr) {
            // A tiling desktop floats it whole at its own size, beside the user's windows
            // untouched. Asked before every mapping, should Qt have made the native window anew.
            m_desktop->floatAtOwnSize(m_window->winId());
        }
        ScreenPlacement::centreOnWorkArea(*m_window);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Runs when control is back in the event loop, after the window was asked to show and
    // activate. The editor is the timer's context, so nothing happens if it is deleted before
    // then. Putting the cursor at 0 starts the text at its top.
    QTimer::singleShot(0, m_editor, [editor = QPointer<EditBeforeUseEditor>(m_editor)] {
        if (editor) {
            editor->m_text->setFocus();
            QTextCursor cursor = editor->m_text->textCursor();
            cursor.setPosition(0);
            editor->m_text->setTextCursor(cursor);
        }
    });
}

void EditBeforeUseWindowManager::bringForward()
{
    AppPresentationMode::becomeRegular();
    if (!m_window) {
        return;
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Hides the window and retires the editor without calling anyone back. The caller's cancel is only
// set aside: the editor's cancel() goes on to call it, commit() does not.
void EditBeforeUseWindowManager::hide()
{
    if (m_window) {
        m_window->hide();
    }
    if (m_editor) {
        m_editor->hide();
        // Deletion has to wait, since commit() and cancel() of this very editor call hide() and
        // are still running.
        m_editor->deleteLater();
        // Cleared at once, so colours that arrive late find no editor and the accessors return
        // null.
        m_editor = nullptr;
    }
    m_takenCancel = std::move(m_onCancel);
    // A moved-from std::function has no specified content, so it is emptied explicitly.
    m_onCancel = nullptr;
    AppPresentationMode::returnToBackgroundWhenWindowsClose();
}

bool EditBeforeUseWindowManager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        // The window is only ever hidden and reused; closing it cancels the editing.
        event->ignore();
        // The editor's cancel() hides the window itself and calls the caller back; with no editor
        // there is only the window to hide.
        if (m_editor) {
            m_editor->cancel();
        } else {
            m_window->hide();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void EditBeforeUseWindowManager::highlightLater(uint64_t token, QString text, TextContentFormat format,
                                                std::shared_ptr<std::atomic<bool>> cancelled)
{
    m_highlightQueue->async([this, token, text = std::move(text), format, cancelled] {
        // A job cancelled while it waited in the queue ends here before doing any work.
        if (cancelled->load()) {
            return;
        }
        HighlightBudget budget;
        // A bare pointer is enough, because the lambda's own share keeps the flag alive until the
        // job ends.
        budget.cancelled = cancelled.get();
        const HighlightResult result =
            TextSyntaxHighlighter::highlight(text, format, TextSyntaxHighlighter::editorLimit, budget);
        // A job cancelled during highlighting is dropped here, before its roles are built and
        // posted.
        if (cancelled->load()) {
            return;
        }
        // Spreads the spans into one role per character: in a text of 6, a span with start 2,
        // length 3 and role 1 gives -1, -1, 1, 1, 1, -1. Where spans overlap, the later one wins.
        std::vector<int8_t> roles(size_t(result.text.size()), int8_t(-1));
        for (const HighlightSpan& span : result.spans) {
            std::fill_n(roles.begin() + span.start, span.length, int8_t(span.role));
        }
        postToReceiver(this, [this, token, cancelled, roles = std::move(roles)]() mutable {
            // Checked again at delivery, since an edit or a new opening can come between posting
            // and running. The flag catches an edit or a deleted editor, the token an editor that
            // has since been replaced.
            if (!cancelled->load() && m_editor && token == m_editorToken) {
                m_editor->applyRoles(std::move(roles));
            }
        });
    });
}

// Null while no editor is open, as with the accessors below. The widget belongs to the present
// opening, so the pointer must not be kept past hide() or the next show().
QPlainTextEdit* EditBeforeUseWindowManager::textEdit() const
{
    return m_editor ? m_editor->m_text : nullptr;
}

QLabel* EditBeforeUseWindowManager::countLabel() const
{
    return m_editor ? m_editor->m_count : nullptr;
}

QLabel* EditBeforeUseWindowManager::formatBadge() const
{
    return m_editor ? m_editor->m_badge : nullptr;
}

QPushButton* EditBeforeUseWindowManager::copyButton() const
{
    return m_editor ? m_editor->m_copy : nullptr;
}

QPushButton* EditBeforeUseWindowManager::cancelButton() const
{
    return m_editor ? m_editor->m_cancel : nullptr;
}

// Also true during the pause after an edit, before the job has started; false without an editor.
bool EditBeforeUseWindowManager::isHighlighting() const
{
    return m_editor && m_editor->isHighlighting();
}

} // namespace tambrel
