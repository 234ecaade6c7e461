/*
 * Chooses a row's colours in look() and draws them in paint() as surface, tint and outline, in
 * that order because the translucent tint has to mix with the surface below it. paintRoundedTile
 * is the plainer form, with the caller's colours and a fixed line.
 */
#include "Style/BrelRowBackground.h"

#include <QPainter>
#include <QPainterPath>

namespace tambrel {

namespace {

// Scales the opacity the colour already has: 0.5 at 0.2 gives 0.1.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace

BrelRowBackground BrelRowBackground::look(const BrelAppearance& appearance, bool selected, bool hovering)
{
    BrelRowBackground result;
    result.fill = BrelStyle::rowSurface(appearance);
    const QColor primary = appearance.palette.color(QPalette::WindowText);
    if (selected) {
        result.tint = withOpacity(BrelStyle::accent(appearance), 0.2);
        result.stroke = BrelStyle::accent(appearance);
        result.lineWidth = 1.5;
    } else {
        // Without hovering the tint is fully transparent, and paint() skips it.
        result.tint = withOpacity(primary, hovering ? 0.06 : 0);
        result.stroke = withOpacity(BrelStyle::border(appearance), appearance.increasedContrast ? 1 : 0.65);
        result.lineWidth = appearance.increasedContrast ? 1.5 : 1;
    }
    return result;
}

void BrelRowBackground::paint(QPainter& painter, const QRectF& rect) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of a line falls outside its path, so the inset keeps it within `rect`: at width 1.5
    // each side moves in by 0.75.
    const QRectF shape = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.fillPath(path, fill);
    if (tint.alpha() > 0) {
        painter.fillPath(path, tint);
    }
    QPen pen(stroke, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.strokePath(path, pen);
    painter.restore();
}

void paintRoundedTile(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                      const QColor& outline)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill);
    painter.strokePath(path, QPen(outline, 1));
    painter.restore();
}

} // namespace tambrel
