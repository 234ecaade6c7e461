#include "Style/BrelContentIcon.h"

#include "Style/BrelRowBackground.h"
#include "Style/BrelSymbols.h"

#include <QPainter>

namespace tambrel {

BrelContentIcon::BrelContentIcon(QString systemName, QWidget* parent)
    : QWidget(parent), m_systemName(std::move(systemName))
{
    setFixedSize(side, side);
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BrelContentIcon::paint(QPainter& painter, const QRectF& rect, const QString& systemName,
                            const BrelAppearance& appearance)
{
    paintRoundedTile(painter, rect, 5, BrelStyle::contentIconSurface(appearance),
                     BrelStyle::border(appearance));
    const QIcon icon = BrelSymbols::icon(systemName);
    if (!icon.isNull()) {
        const QRectF symbol(rect.center() - QPointF(10, 10), QSizeF(20, 20));
        icon.paint(&painter, symbol.toRect());
        return;
    }
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(BrelStyle::contentIconForeground(appearance));
    painter.drawText(rect, Qt::AlignCenter, BrelSymbols::glyph(systemName));
    painter.restore();
}

void BrelContentIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_systemName, BrelAppearance{palette(), false});
}

} // namespace tambrel
