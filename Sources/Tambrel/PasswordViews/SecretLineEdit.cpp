/*
 * Keeps a line edit and its eye button in step with two flags, masking and revealed. Whatever
 * changes either flag calls refresh() afterwards, as only that carries the flags over to the
 * widgets.
 */
#include "PasswordViews/SecretLineEdit.h"

#include "PasswordViews/PasswordViewTexts.h"
#include "PasswordViews/PasswordWidgetLook.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace tambrel {

SecretLineEdit::SecretLineEdit(const QString& placeholder, bool masking, QWidget* parent)
    : QWidget(parent), m_masking(masking)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(placeholder);
    layout->addWidget(m_edit, 1);
    m_reveal = new QToolButton(this);
    m_reveal->setAutoRaise(true);
    layout->addWidget(m_reveal);
    // QLineEdit emits textEdited for the user's edits only, so setText() here never sends the
    // signal back to the owner.
    connect(m_edit, &QLineEdit::textEdited, this, &SecretLineEdit::textEdited);
    connect(m_reveal, &QToolButton::clicked, this, [this] {
        m_revealed = !m_revealed;
        refresh();
    });
    refresh();
}

QString SecretLineEdit::text() const
{
    return m_edit->text();
}

void SecretLineEdit::setText(const QString& text)
{
    // Setting even an equal text would move the cursor to the end and drop the undo history.
    if (m_edit->text() != text) {
        m_edit->setText(text);
    }
}

void SecretLineEdit::setMasking(bool masking)
{
    // Compared before the assignment below: repeating the current value leaves a revealed text in
    // clear.
    if (masking != m_masking) {
        m_revealed = false;
    }
    m_masking = masking;
    refresh();
}

void SecretLineEdit::refresh()
{
    m_edit->setEchoMode(masked() ? QLineEdit::Password : QLineEdit::Normal);
    m_reveal->setVisible(m_masking);
    PasswordWidgetLook::applySymbol(m_reveal,
                                    m_revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"));
    const QString label = PasswordViewTexts::translated(m_revealed ? "Hide" : "Reveal");
    m_reveal->setToolTip(label);
    m_reveal->setAccessibleName(label);
}

} // namespace tambrel
