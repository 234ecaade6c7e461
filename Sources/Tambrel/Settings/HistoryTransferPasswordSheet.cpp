/*
 * Builds the password dialog, wires its fields to the model and paints its symbol. Typing goes
 * from a field's textChanged into the model, then refresh() reads the help text, its colour and
 * the button state back. Submitting and cancelling empty the widgets first and then let the model
 * call its receiver; neither closes the dialog. The confirmation field exists only when the model
 * asks for it, so code that touches it must allow for null.
 */
#include "Settings/HistoryTransferPasswordSheet.h"

#include "Settings/SettingsPageLayout.h"
#include "Style/BrelStyle.h"
#include "Style/BrelSymbols.h"

#include <QPainter>
#include <QSpacerItem>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tambrel {

namespace {

QLineEdit* makePasswordField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    // The field has no label beside it and the placeholder gives way to typed text, so the same
    // words also serve as its accessible name.
    field->setAccessibleName(placeholder);
    return field;
}

} // namespace

HistoryTransferPasswordSheet::HistoryTransferPasswordSheet(HistoryTransferPrompt prompt, QWidget* parent)
    : QDialog(parent), m_model(std::move(prompt))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(m_model.title());
    setFixedWidth(470);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    // The symbol is painted by the sheet into this space, so it is no element of its own for
    // assistive technologies: the title says what the sheet is.
    m_symbolSpace = new QSpacerItem(34, 25, QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addItem(m_symbolSpace);
    auto* headings = new QVBoxLayout;
    headings->setSpacing(4);
    auto* title = new QLabel(m_model.title(), this);
    SettingsPageLayout::setFont(title, 19, QFont::DemiBold);
    auto* message = new QLabel(m_model.message(), this);
    SettingsPageLayout::setFont(message, 12, QFont::Normal);
    message->setWordWrap(true);
    message->setForegroundRole(QPalette::PlaceholderText);
    headings->addWidget(title);
    headings->addWidget(message);
    header->addLayout(headings, 1);
    layout->addLayout(header);

    auto* fields = new QVBoxLayout;
    fields->setSpacing(10);
    m_password = makePasswordField(tr("Password"), this);
    fields->addWidget(m_password);
    if (m_model.showsConfirmation()) {
        m_confirmation = makePasswordField(m_model.confirmationPlaceholder(), this);
        fields->addWidget(m_confirmation);
    }
    m_help = new QLabel(this);
    m_help->setWordWrap(true);
    SettingsPageLayout::setFont(m_help, 11, QFont::Normal);
    fields->addWidget(m_help);
    layout->addLayout(fields);

    auto* footer = new QHBoxLayout;
    auto* file = new QLabel(this);
    QFont fileFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fileFont.setPixelSize(10);
    file->setFont(fileFont);
    file->setForegroundRole(QPalette::PlaceholderText);
    // Measured with the font the label uses, so the result fits 220 pixels. Eliding in the middle
    // keeps the start of the name and its extension; the tooltip holds it whole.
    file->setText(QFontMetrics(fileFont).elidedText(m_model.prompt().fileName(), Qt::ElideMiddle, 220));
    file->setToolTip(m_model.prompt().fileName());
    footer->addWidget(file);
    footer->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    // A push button in a dialog is auto-default unless told otherwise, and with focus it would
    // take Return from the main button.
    cancel->setAutoDefault(false);
    m_main = new QPushButton(m_model.mainButtonTitle(), this);
    m_main->setDefault(true);
    footer->addWidget(cancel);
    footer->addWidget(m_main);
    layout->addLayout(footer);

    connect(m_password, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model.setPassword(text);
        refresh();
    });
    if (m_confirmation) {
        connect(m_confirmation, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_model.setConfirmation(text);
            refresh();
        });
        connect(m_confirmation, &QLineEdit::returnPressed, this, &HistoryTransferPasswordSheet::submit);
    }
    // Return can arrive twice, once here and once as a click on the default button. The first run
    // leaves the model's password empty, so the second stops at submit()'s validity check.
    connect(m_password, &QLineEdit::returnPressed, this, &HistoryTransferPasswordSheet::submit);
    connect(m_main, &QPushButton::clicked, this, &HistoryTransferPasswordSheet::submit);
    connect(cancel, &QPushButton::clicked, this, &HistoryTransferPasswordSheet::reject);
    // With nothing typed the length is 0, so the main button starts disabled.
    refresh();
}

// Replaces QDialog::reject() without calling it, so the sheet stays open until the model's
// onCancel receiver closes it. Signals are not blocked here: emptying the fields also empties the
// model's texts, before cancel() wipes them.
void HistoryTransferPasswordSheet::reject()
{
    clearFields();
    m_model.cancel();
}

QRect HistoryTransferPasswordSheet::symbolRect() const
{
    const QRect space = m_symbolSpace->geometry();
    // Centres the symbol across the 34-wide space: (34 - 25) / 2 is 4 in whole numbers, so it
    // starts 4 pixels in, at the top.
    return {space.left() + (space.width() - symbolSide) / 2, space.top(), symbolSide, symbolSide};
}

void HistoryTransferPasswordSheet::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter painter(this);
    const QColor tint = BrelStyle::accentSoft(BrelAppearance{palette(), false});
    QPixmap symbol = BrelSymbols::pixmap(m_model.symbolName(), symbolSide, tint, devicePixelRatioF());
    if (symbol.isNull()) {
        symbol = BrelSymbols::pixmap(QStringLiteral("lock.shield"), symbolSide, tint, devicePixelRatioF());
    }
    painter.drawPixmap(symbolRect().topLeft(), symbol);
}

void HistoryTransferPasswordSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_password->setFocus();
}

void HistoryTransferPasswordSheet::refresh()
{
    m_help->setText(m_model.passwordHelp());
    QPalette palette = m_help->palette();
    // QLabel draws its text with WindowText. `this->palette()` is the dialog's own, since the
    // local variable hides the member function.
    palette.setColor(QPalette::WindowText, m_model.helpIsWarning()
                                               ? QColor(255, 149, 0)
                                               : BrelStyle::secondaryText(BrelAppearance{this->palette(), false}));
    m_help->setPalette(palette);
    m_main->setEnabled(m_model.isValid());
}

void HistoryTransferPasswordSheet::submit()
{
    if (!m_model.isValid()) {
        return;
    }
    // The fields let go of their text first, so that the model's copy is the last one it wipes.
    const QSignalBlocker blockPassword(m_password);
    // m_confirmation is null for an import, which QSignalBlocker accepts. Unblocked, clearing
    // would reach setPassword() with an empty text and leave the model nothing to submit.
    const QSignalBlocker blockConfirmation(m_confirmation);
    clearFields();
    m_model.submit();
}

void HistoryTransferPasswordSheet::clearFields()
{
    m_password->clear();
    if (m_confirmation) {
        m_confirmation->clear();
    }
}

} // namespace tambrel
