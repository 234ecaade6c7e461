#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace tambrel {

// The named symbols the windows draw ("link", "photo", "trash", …): Harnix's own drawings, kept
// as SVG in the application's resources and tinted with a colour of the style at draw time. They
// need neither an icon theme nor a font that has the right characters, so every symbol paints on
// any desktop.
//
// Thread: main thread (pixmaps and the pixmap cache).
namespace BrelSymbols {

// Every symbol name there is a drawing for.
[[nodiscard]] const QStringList& names();
[[nodiscard]] bool contains(const QString& symbolName);

// The symbol in `color` on a transparent square of `side` logical pixels at `devicePixelRatio`;
// a null pixmap for a name without a drawing. Drawn once per size and colour.
[[nodiscard]] QPixmap pixmap(const QString& symbolName, int side, const QColor& color,
                             qreal devicePixelRatio = 1.0);
// Draws the symbol in `color` in the largest square centred in `rect`.
void paint(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color);
// The symbol as an icon for buttons and actions, drawn in `color` at whatever size the widget
// asks for (and faded when the widget is disabled); a null icon for a name without a drawing.
[[nodiscard]] QIcon icon(const QString& symbolName, const QColor& color);
// The same, drawn in the application palette's `role` as it is each time the icon is drawn, so it
// follows a change of appearance without being made again.
[[nodiscard]] QIcon icon(const QString& symbolName, QPalette::ColorRole role);

} // namespace BrelSymbols
} // namespace tambrel
