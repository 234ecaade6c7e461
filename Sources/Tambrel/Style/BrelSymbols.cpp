/*
 * Draws symbols by filling the shapes of an SVG drawing with one colour. The pixmap function is
 * the centre: it checks the name against the list from names, looks in the application-wide
 * QPixmapCache and calls render only on a miss. Both paint and the icon engine get their pixels
 * there, so a button's icon and a directly painted symbol of equal pixel size and colour share one
 * cache entry. The engine holds just a name and a colour or palette role and settles the colour at
 * each draw.
 */
#include "Style/BrelSymbols.h"

#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>
#include <optional>

namespace tambrel::BrelSymbols {

namespace {

constexpr const char* resourceFolder = ":/harnix/symbols/";

QString resourcePath(const QString& symbolName)
{
    return QLatin1String(resourceFolder) + symbolName + QStringLiteral(".svg");
}

// Disabled buttons and actions show their symbol at this opacity.
constexpr float disabledOpacity = 0.4f;

// Rasterises the drawing to fill exactly `pixels`, then recolours it. The result is a null image
// when the drawing does not load or the size is empty.
QImage render(const QString& symbolName, QSize pixels, const QColor& color)
{
    QSvgRenderer renderer(resourcePath(symbolName));
    if (!renderer.isValid() || pixels.isEmpty()) {
        return {};
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // The drawings are black: the colour takes the place of every painted pixel, keeping its cover.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    return image;
}

// Draws a symbol for QIcon at any size and in any mode.
class SymbolIconEngine final : public QIconEngine
{
public:
    SymbolIconEngine(QString symbolName, QColor color) : m_name(std::move(symbolName)), m_color(color) {}
    SymbolIconEngine(QString symbolName, QPalette::ColorRole role)
        : m_name(std::move(symbolName)), m_role(role)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        BrelSymbols::paint(*painter, rect, m_name, colorFor(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // Takes `size` as logical pixels and centres the square symbol in it. For 40 by 16 at scale 2
    // the side is 16, the result has 80 by 32 pixels, and the symbol is drawn at x = (40 - 16) / 2
    // = 12, y = 0.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const int side = std::min(size.width(), size.height());
        QPixmap square = BrelSymbols::pixmap(m_name, side, colorFor(mode), scale);
        if (square.isNull() || size.width() == size.height()) {
            return square;
        }
        QPixmap result(QSize(qRound(size.width() * scale), qRound(size.height() * scale)));
        result.setDevicePixelRatio(scale);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        painter.drawPixmap(QPointF((size.width() - side) / 2.0, (size.height() - side) / 2.0), square);
        return result;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QString key() const override { return QStringLiteral("HarnixSymbol"); }
    QString iconName() override { return m_name; }
    QIconEngine* clone() const override { return new SymbolIconEngine(*this); }

private:
    // Fading multiplies the opacity the colour already has: 0.5 becomes 0.2 for a disabled icon.
    // As the opacity is part of the cache key, the faded symbol gets an entry of its own.
    QColor colorFor(QIcon::Mode mode) const
    {
        QColor color = m_role ? QGuiApplication::palette().color(*m_role) : m_color;
        if (mode == QIcon::Disabled) {
            color.setAlphaF(color.alphaF() * disabledOpacity);
        }
        return color;
    }

    QString m_name;
    QColor m_color;
    // When set, it wins over m_color, which the role constructor leaves invalid.
    std::optional<QPalette::ColorRole> m_role;
};

} // namespace

const QStringList& names()
{
    // The resource folder is listed on the first call and the result kept for the life of the
    // process. Chopping four characters takes off ".svg".
    static const QStringList all = [] {
        QStringList found;
        for (const QString& file : QDir(QLatin1String(resourceFolder)).entryList({QStringLiteral("*.svg")})) {
            found << file.chopped(4);
        }
        return found;
    }();
    return all;
}

bool contains(const QString& symbolName)
{
    return !symbolName.isEmpty() && names().contains(symbolName);
}

QPixmap pixmap(const QString& symbolName, int side, const QColor& color, qreal devicePixelRatio)
{
    if (!contains(symbolName) || side <= 0) {
        return {};
    }
    // The side in device pixels, rounded and at least 1: a side of 15 at 1.5 gives 22.5, so 23.
    const int pixels = std::max(1, int(std::lround(side * devicePixelRatio)));
    // The key holds device pixels and not the ratio, so side 16 at ratio 2 and side 32 at ratio 1
    // share an entry.
    const QString key =
        QStringLiteral("harnix-symbol:%1:%2:%3").arg(symbolName).arg(pixels).arg(color.rgba(), 8, 16);
    QPixmap result;
    if (!QPixmapCache::find(key, &result)) {
        result = QPixmap::fromImage(render(symbolName, QSize(pixels, pixels), color));
        QPixmapCache::insert(key, result);
    }
    // Set after the cache access because the entry serves several ratios. QPixmap is implicitly
    // shared, so changing the ratio detaches this copy and leaves the cached one alone.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

void paint(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color)
{
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) {
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap drawn = pixmap(symbolName, int(std::lround(side)), color, ratio);
    if (drawn.isNull()) {
        return;
    }
    // Centred by the size really drawn, as rounding can make it differ from `side`: side 15 at
    // ratio 1.5 has 23 pixels, which is 15.33 logical ones.
    const QSizeF size = QSizeF(drawn.size()) / drawn.devicePixelRatio();
    painter.drawPixmap(QPointF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2),
                       drawn);
}

QIcon icon(const QString& symbolName, const QColor& color)
{
    // QIcon takes ownership of the engine.
    return contains(symbolName) ? QIcon(new SymbolIconEngine(symbolName, color)) : QIcon();
}

QIcon icon(const QString& symbolName, QPalette::ColorRole role)
{
    return contains(symbolName) ? QIcon(new SymbolIconEngine(symbolName, role)) : QIcon();
}

} // namespace tambrel::BrelSymbols
