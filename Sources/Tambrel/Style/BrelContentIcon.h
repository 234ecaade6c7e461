#pragma once

#include "Style/BrelStyle.h"

#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace tambrel {

// The 48 by 48 tile that stands for a clip's kind: the symbol in the icon foreground colour on the
// icon surface, in a rounded, outlined square. Hidden from accessibility.
class BrelContentIcon final : public QWidget
{
public:
    static constexpr int side = 48;

    explicit BrelContentIcon(QString systemName, QWidget* parent = nullptr);

    [[nodiscard]] const QString& systemName() const { return m_systemName; }
    QSize sizeHint() const override { return {side, side}; }

    // Draws the tile into `rect` (list rows draw it without a widget).
    static void paint(QPainter& painter, const QRectF& rect, const QString& systemName,
                      const BrelAppearance& appearance);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_systemName;
};

} // namespace tambrel
