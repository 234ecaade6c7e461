/*
 * Ties a line edit to a field model that holds the text and the rules. Typing, Return, focus loss
 * and showing go to the model; it answers through onChange, and refresh() copies its text, mark
 * and help into the widgets. The model's text is the one that counts, so refresh() can be repeated
 * without losing anything.
 */
#include "Settings/ExactNumericField.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace tambrel {

ExactNumericField::ExactNumericField(std::unique_ptr<ExactNumericFieldState> state, const QString& unit,
                                     const QString& accessibleLabel, int fieldWidth, QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_edit(new QLineEdit(this)), m_unit(new QLabel(unit, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_edit);
    layout->addWidget(m_unit);
    m_edit->setFixedWidth(fieldWidth);
    m_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_edit->setAccessibleName(accessibleLabel);
    m_edit->installEventFilter(this);
    m_unit->setForegroundRole(QPalette::PlaceholderText);

    m_state->onChange = [this] { refresh(); };
    // textEdited fires for the user's edits only, so the setText() in refresh() does not come back
    // as typing.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) { m_state->textEdited(text); });
    // Clearing the focus sends the edit a focus-out, so Return emits committed() again through
    // eventFilter(); a listener must accept the repeat.
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        m_state->commit();
        emit committed();
        m_edit->clearFocus(); // the focus-out commit then finds nothing left to tidy
    });
    refresh();
}

ExactNumericField::~ExactNumericField()
{
    // The callback holds `this`, so it is cut before the model and the child widgets go.
    m_state->onChange = nullptr;
}

bool ExactNumericField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::FocusOut) {
        m_state->commit();
        emit committed();
    }
    // The event is only observed: the edit still has to do its own focus-out work.
    return QWidget::eventFilter(watched, event);
}

void ExactNumericField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_state->appear();
    refresh();
}

void ExactNumericField::refresh()
{
    if (m_edit->text() != m_state->draft()) {
        // setText() moves the cursor to the end, so it is put back within the new length: when
        // "0012" becomes "12", position 4 turns into 2.
        const int cursor = m_edit->cursorPosition();
        m_edit->setText(m_state->draft());
        m_edit->setCursorPosition(std::min(cursor, int(m_state->draft().size())));
    }
    const bool invalid = m_state->isInvalid();
    m_edit->setStyleSheet(invalid ? QStringLiteral("QLineEdit { border: 1px solid red; border-radius: 3px; }")
                                  : QString());
    setToolTip(m_state->helpText());
    // The hint is the field's own description, so that a screen reader reads it with the field.
    m_edit->setToolTip(m_state->helpText());
    if (m_edit->accessibleDescription() != m_state->helpText()) {
        m_edit->setAccessibleDescription(m_state->helpText());
    }
    m_edit->setProperty("invalid", invalid);
}

} // namespace tambrel
