/*
 * Draws a copyable value and its symbol as two labels laid out inside a push button, and takes its
 * size from that layout. A click goes to the model, which copies the value and calls back through
 * onChange; refresh() then reads the text, symbol and accessibility strings anew. The setters for
 * the value and the mask end in the same refresh().
 */
#include "PasswordViews/CopyValueButton.h"

#include "PasswordViews/PasswordWidgetLook.h"
#include "PasswordViews/ValueTextLabel.h"
#include "Style/BrelSymbols.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>

namespace tambrel {

namespace {

// The copy symbol's square: the height of its 9-pixel font's line.
constexpr int symbolSide = 11;

} // namespace

CopyValueButton::CopyValueButton(const QString& value, const QString& label, bool masked,
                                 CopyValueModel::CopyAction onCopy, MainThreadScheduler& scheduler,
                                 QWidget* parent)
    : QPushButton(parent),
      m_model(std::make_unique<CopyValueModel>(value, label, masked, std::move(onCopy), scheduler))
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(textInset, 2, textInset, 2);
    layout->setSpacing(5);
    m_text = new ValueTextLabel(CopyValueModel::maximumLines, this);
    // The labels cover most of the button's face. Letting mouse events through them makes a press
    // on the text or the symbol a press on the button.
    m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_symbol = new QLabel(this);
    m_symbol->setFixedSize(symbolSide, symbolSide);
    m_symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Top alignment keeps the symbol beside the first line when the value wraps onto more lines.
    layout->addWidget(m_text, 1, Qt::AlignTop);
    layout->addWidget(m_symbol, 0, Qt::AlignTop);
    m_model->onChange = [this] { refresh(); };
    connect(this, &QPushButton::clicked, this, [this] { m_model->click(); });
    refresh();
}

QSize CopyValueButton::sizeHint() const
{
    return layout()->sizeHint();
}

QSize CopyValueButton::minimumSizeHint() const
{
    return layout()->minimumSize();
}

bool CopyValueButton::hasHeightForWidth() const
{
    return layout()->hasHeightForWidth();
}

// The layout's total includes its margins, so the height leaves room for the wrapped text and the
// 2 pixels above and below it.
int CopyValueButton::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

// A new font changes the size hints, and updateGeometry() makes the surrounding layout ask for
// them again.
void CopyValueButton::setValueFont(const QFont& font)
{
    m_text->setFont(font);
    updateGeometry();
}

void CopyValueButton::setValueColor(const QColor& color)
{
    PasswordWidgetLook::setTextColor(m_text, color);
}

void CopyValueButton::setMasked(bool masked)
{
    m_model->setMasked(masked);
    refresh();
}

void CopyValueButton::setValue(const QString& value)
{
    m_model->setValue(value);
    refresh();
}

void CopyValueButton::refresh()
{
    m_text->setText(m_model->displayText());
    // The pixmap is made for the screen's pixel ratio: at a ratio of 2 the 11-pixel square covers
    // 22 device pixels, and a plain 11-pixel image would look blurred.
    m_symbol->setPixmap(BrelSymbols::pixmap(
        m_model->showsCheckmark() ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), symbolSide,
        m_model->showsCheckmark() ? PasswordWidgetLook::accentSoft(this)
                                  : PasswordWidgetLook::secondaryText(this),
        devicePixelRatioF()));
    // Refreshed every second on a one-time code: a screen reader hears a change only when the text
    // changed (each set tells it, changed or not).
    if (toolTip() != m_model->helpText()) {
        setToolTip(m_model->helpText());
    }
    if (accessibleName() != m_model->helpText()) {
        setAccessibleName(m_model->helpText());
    }
    if (accessibleDescription() != m_model->accessibleValue()) {
        setAccessibleDescription(m_model->accessibleValue());
    }
}

} // namespace tambrel
