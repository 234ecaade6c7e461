/*
 * A fixed-size widget whose measuring and painting both use capFont, so the text fits the size it
 * asked for. A new text triggers a new layout and a repaint, and a font set from outside is put
 * back in changeEvent.
 */
#include "Style/KeyCap.h"

#include "Style/BrelRowBackground.h"
#include "Style/BrelStyle.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

namespace tambrel {

namespace {
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 3;
} // namespace

KeyCap::KeyCap(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text))
{
    setFont(capFont());
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont KeyCap::capFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(10);
    font.setWeight(QFont::Normal);
    return font;
}

void KeyCap::setText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    // The size follows the text, so the layout has to ask for sizeHint again; a repaint alone
    // would keep the old width.
    updateGeometry();
    update();
}

QSize KeyCap::sizeHint() const
{
    const QFontMetrics metrics(capFont());
    return {metrics.horizontalAdvance(m_text) + 2 * horizontalPadding,
            metrics.height() + 2 * verticalPadding};
}

void KeyCap::changeEvent(QEvent* event)
{
    // A container's font must not reach the cap.
    if (event->type() == QEvent::FontChange && font() != capFont()) {
        // This sends another FontChange event; the comparison above keeps it from repeating once
        // the font matches.
        setFont(capFont());
    }
    QWidget::changeEvent(event);
}

void KeyCap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const BrelAppearance appearance{palette(), false};
    paintRoundedTile(painter, QRectF(rect()), 3, BrelStyle::controlFill(appearance),
                     BrelStyle::border(appearance));
    painter.setFont(capFont());
    painter.setPen(BrelStyle::secondaryText(appearance));
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

} // namespace tambrel
