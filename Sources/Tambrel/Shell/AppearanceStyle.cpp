#include "Shell/AppearanceStyle.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace tambrel {

namespace {

// WCAG relative luminance and contrast ratio.
double luminance(const QColor& color)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double ringContrast = 3.0;
constexpr qreal ringWidth = 2.0;

} // namespace

bool AppearanceStyle::isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor AppearanceStyle::focusRingColor(const QPalette& palette)
{
    const QColor backgrounds[] = {palette.color(QPalette::Window), palette.color(QPalette::Base),
                                  palette.color(QPalette::Button)};
    const auto weakest = [&](const QColor& ring) {
        double least = 21;
        for (const QColor& background : backgrounds) {
            least = std::min(least, contrast(ring, background));
        }
        return least;
    };
    const bool dark = isDark(palette);
    QColor ring = palette.color(QPalette::Highlight).toHsl();
    ring.setAlpha(255);
    // Toward black on light backgrounds, toward white on dark ones, a step at a time.
    for (int step = 0; step < 40 && weakest(ring) < ringContrast; ++step) {
        const float lightness = ring.lightnessF();
        ring.setHslF(ring.hslHueF(), ring.hslSaturationF(),
                     dark ? std::min(1.0f, lightness + 0.025f) : std::max(0.0f, lightness - 0.025f));
    }
    return ring.toRgb();
}

void AppearanceStyle::drawFocusRing(QPainter* painter, const QRectF& rect, const QPalette& palette)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(focusRingColor(palette), ringWidth);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const qreal inset = ringWidth / 2;
    painter->drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), 3, 3);
    painter->restore();
}

void AppearanceStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    if (element == PE_FrameFocusRect && option) {
        // Asked for only while the control has the keyboard focus.
        drawFocusRing(painter, option->rect, option->palette);
        return;
    }
    if ((element == PE_PanelLineEdit || element == PE_FrameLineEdit) && option &&
        (option->state & State_HasFocus)) {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (frame && frame->lineWidth > 0) {
            QStyleOptionFrame plain = *frame;
            plain.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &plain, painter, widget);
            drawFocusRing(painter, option->rect, option->palette);
            return;
        }
    }
    if (element == PE_Frame && option && (option->state & State_HasFocus) &&
        qobject_cast<const QAbstractScrollArea*>(widget)) {
        // A text area with the keyboard: the base style draws its frame alike with or without.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        drawFocusRing(painter, option->rect, option->palette);
        return;
    }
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

void AppearanceStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The bevel and label of the base style without its focus and default outlines; the default
    // button keeps a tint of the highlight, which tells it apart without looking focused.
    QStyleOptionButton plain = *button;
    plain.state &= ~State_HasFocus;
    plain.features &= ~QStyleOptionButton::DefaultButton;
    QProxyStyle::drawControl(CE_PushButtonBevel, &plain, painter, widget);
    if ((button->features & QStyleOptionButton::DefaultButton) && (button->state & State_Enabled) &&
        !(button->features & QStyleOptionButton::Flat)) {
        QColor tint = button->palette.color(QPalette::Highlight);
        tint.setAlphaF(0.22f);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(button->rect).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
        painter->fillPath(shape, tint);
        painter->restore();
    }
    plain.rect = subElementRect(SE_PushButtonContents, &plain, widget);
    QProxyStyle::drawControl(CE_PushButtonLabel, &plain, painter, widget);
    if (button->state & State_HasFocus) {
        drawFocusRing(painter, button->rect, button->palette);
    }
}

void AppearanceStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const
{
    if (!option || !(option->state & State_HasFocus)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The base style without its own focus marks, then the ring around the whole control.
    const auto drawPlain = [&](auto copy) {
        copy.state &= ~State_HasFocus;
        QProxyStyle::drawComplexControl(control, &copy, painter, widget);
        drawFocusRing(painter, option->rect, option->palette);
    };
    if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
        drawPlain(*tool);
    } else if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
        drawPlain(*combo);
    } else if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option)) {
        drawPlain(*spin);
    } else if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
               slider && control == CC_Slider) {
        drawPlain(*slider);
    } else {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
}

} // namespace tambrel
