#include "App/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tambrel::AppIcon {
namespace {

QPixmap draw(int size, bool paused)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0);
    const QColor ink = paused ? QColor(120, 120, 128) : QColor(46, 110, 214);
    // Two clips behind, one in front.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink.lighter(160));
    painter.drawRoundedRect(QRectF(18, 6, 38, 38), 7, 7);
    painter.setBrush(ink.lighter(130));
    painter.drawRoundedRect(QRectF(12, 12, 38, 38), 7, 7);
    painter.setBrush(ink);
    painter.drawRoundedRect(QRectF(6, 18, 38, 40), 7, 7);
    // The lock.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(15, 36, 20, 15), 3, 3);
    QPen shackle(Qt::white, 3.5);
    painter.setPen(shackle);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(18.5, 26, 13, 16), 0, 180 * 16);
    painter.drawLine(QPointF(18.5, 34), QPointF(18.5, 37));
    painter.drawLine(QPointF(31.5, 34), QPointF(31.5, 37));
    if (paused) {
        painter.setPen(QPen(QColor(200, 40, 40), 6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(8, 8), QPointF(56, 56));
    }
    return pixmap;
}

} // namespace

QIcon make(bool paused)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(draw(size, paused));
    }
    return icon;
}

} // namespace tambrel::AppIcon
