/*
 * Draws the tile in one static function, which the widget's paintEvent calls with its own
 * rectangle and palette, so a tile drawn without a widget looks the same.
 */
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
    // Clicks go to the widget beneath, such as a row that holds the tile.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The symbol keeps its size whatever `rect` is: in a 48-pixel tile it spans 14 to 34 both ways.
void BrelContentIcon::paint(QPainter& painter, const QRectF& rect, const QString& systemName,
                            const BrelAppearance& appearance)
{
    paintRoundedTile(painter, rect, 5, BrelStyle::contentIconSurface(appearance),
                     BrelStyle::border(appearance));
    // The symbol at the 20-pixel size of the tile's font.
    BrelSymbols::paint(painter, QRectF(rect.center() - QPointF(10, 10), QSizeF(20, 20)), systemName,
                       BrelStyle::contentIconForeground(appearance));
}

void BrelContentIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_systemName, BrelAppearance{palette(), false});
}

} // namespace tambrel
