/*
 * Paints the application's symbol from plain shapes whenever a size is asked for. make() wraps an
 * engine in a QIcon, Qt calls the engine's paint() or pixmap(), and both go through draw(), so the
 * two routes give the same picture. The paused flag is the engine's only state and is set at
 * construction.
 */
#include "App/AppIcon.h"

#include <QIconEngine>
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
    // Coordinates below are on a 64-unit square: a size of 32 scales by 0.5, so the 38-unit front
    // clip comes out 19 pixels wide.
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
    // Angles are in sixteenths of a degree, so this is the upper half of the ellipse; its ends lie
    // at y 34, where the two lines carry on into the lock's body.
    painter.drawArc(QRectF(18.5, 26, 13, 16), 0, 180 * 16);
    painter.drawLine(QPointF(18.5, 34), QPointF(18.5, 37));
    painter.drawLine(QPointF(31.5, 34), QPointF(31.5, 37));
    if (paused) {
        painter.setPen(QPen(QColor(200, 40, 40), 6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(8, 8), QPointF(56, 56));
    }
    return pixmap;
}

// Draws the symbol at whatever size is asked for, when it is asked for: no pixmap is kept for
// sizes the desktop never shows.
class AppIconEngine final : public QIconEngine
{
public:
    explicit AppIconEngine(bool paused) : m_paused(paused) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        painter->drawPixmap(rect, draw(std::min(rect.width(), rect.height()), m_paused));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        // At least 1, because QPainter cannot paint on the null pixmap an empty size would give.
        return draw(std::max(1, std::min(size.width(), size.height())), m_paused);
    }
    QIconEngine* clone() const override { return new AppIconEngine(m_paused); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24),   QSize(32, 32),
                QSize(48, 48), QSize(64, 64), QSize(128, 128), QSize(256, 256)};
    }

private:
    bool m_paused;
};

} // namespace

QIcon make(bool paused)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new AppIconEngine(paused));
}

} // namespace tambrel::AppIcon
