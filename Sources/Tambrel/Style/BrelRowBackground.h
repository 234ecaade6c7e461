#pragma once

#include "Style/BrelStyle.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace tambrel {

// The background of a list row or login card: a rounded rectangle (radius 5) filled with the row
// surface, tinted when selected or hovered, and outlined. Selection wins over hovering; hovering
// changes only the tint; increased contrast strengthens only an unselected outline.
struct BrelRowBackground
{
    static constexpr double cornerRadius = 5;

    QColor fill;
    QColor tint;
    QColor stroke;
    double lineWidth = 1;

    [[nodiscard]] static BrelRowBackground look(const BrelAppearance& appearance, bool selected,
                                                bool hovering);
    // Draws the three layers inside `rect` (the outline centred on its edge, inset by half the line).
    void paint(QPainter& painter, const QRectF& rect) const;
};

// A rounded rectangle filled with `fill` and outlined 1 pixel in `outline`; the key cap, content
// icon, swatch and recognized-text pane share it.
void paintRoundedTile(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                      const QColor& outline);

} // namespace tambrel
