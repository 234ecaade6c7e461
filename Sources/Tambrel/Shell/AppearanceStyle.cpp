#include "Shell/AppearanceStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace tambrel {

bool AppearanceStyle::isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

void AppearanceStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_PanelButtonCommand || !option || !isDark(option->palette) ||
        !(option->state & State_Enabled) || !(option->state & (State_On | State_Sunken))) {
        return;
    }
    // A light veil inside the button's outline: checked and pressed read as raised toward the
    // text colour, as the light appearance's darker fill reads against its light buttons.
    QColor veil = option->palette.color(QPalette::ButtonText);
    veil.setAlphaF(option->state & State_Sunken ? 0.22f : 0.16f);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
    painter->fillPath(shape, veil);
    painter->restore();
}

} // namespace tambrel
