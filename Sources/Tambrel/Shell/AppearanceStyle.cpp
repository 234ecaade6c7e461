#include "Shell/AppearanceStyle.h"

#include "Style/BrelStyle.h"
#include "Style/BrelSymbols.h"

#include <QAbstractScrollArea>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace tambrel {

namespace {

constexpr double ringContrast = 3.0;
constexpr qreal ringWidth = 2.0;

// A focus ring the base style draws in the highlight colour stays as it is.
bool showsKeyboardFocus(const QStyleOption& option)
{
    return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
}

// The selected pane of a tool bar: a bar of the selection colour along its foot.
void paintSelectionMark(const QStyleOption& option, QPainter& painter)
{
    const QRect rect = option.rect;
    painter.fillRect(QRect(rect.left() + 3, rect.bottom() - 2, rect.width() - 6, 3),
                     AppearanceStyle::selectedFill(option.palette));
}

// `color` laid over a push button, inside its outline.
void fillInsideOutline(const QRect& button, const QColor& color, QPainter& painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(button).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
    painter.fillPath(shape, color);
    painter.restore();
}

} // namespace

bool AppearanceStyle::isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor AppearanceStyle::separator(const QPalette& palette)
{
    return BrelStyle::border(BrelAppearance{palette, false});
}

QColor AppearanceStyle::selectedFill(const QPalette& palette)
{
    // The accent as the palette offers it for marks on its surfaces (in a dark palette the link
    // colour, the accent lightened for dark surfaces), moved toward the text colour as far as its
    // label and the window and buttons around it need.
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor accent =
        palette.color(QPalette::Active, isDark(palette) ? QPalette::Link : QPalette::Highlight);
    const QColor underLabel = BrelStyle::withContrast(accent, text, {selectedText(palette)}, 4.5);
    return BrelStyle::withContrast(underLabel, text,
                                   {palette.color(QPalette::Active, QPalette::Window),
                                    palette.color(QPalette::Active, QPalette::Button)},
                                   3.0);
}

QColor AppearanceStyle::selectedText(const QPalette& palette)
{
    return palette.color(QPalette::Active, isDark(palette) ? QPalette::Base : QPalette::HighlightedText);
}

QColor AppearanceStyle::focusRingColor(const QPalette& palette)
{
    const QColor backgrounds[] = {palette.color(QPalette::Window), palette.color(QPalette::Base),
                                  palette.color(QPalette::Button)};
    const auto weakest = [&](const QColor& ring) {
        double least = 21;
        for (const QColor& background : backgrounds) {
            least = std::min(least, BrelStyle::contrastRatio(ring, background));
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
    if (option && (option->state & State_HasFocus)) {
        // A text field or text area with the keyboard: drawn as without it (the base style's own
        // focus outline is faint, and a text area's frame is alike with or without), then ringed.
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        const bool field =
            (element == PE_PanelLineEdit || element == PE_FrameLineEdit) && frame && frame->lineWidth > 0;
        const bool area = element == PE_Frame && frame && qobject_cast<const QAbstractScrollArea*>(widget);
        if (field || area) {
            QStyleOptionFrame plain = *frame;
            plain.state &= ~State_HasFocus;
            drawPrimitive(element, &plain, painter, widget);
            drawFocusRing(painter, option->rect, option->palette);
            return;
        }
    }
    const bool dark = option && isDark(option->palette);
    const bool enabled = option && (option->state & State_Enabled);
    // A tool button's panel is drawn as a push button's; its label and symbol stay as they are.
    const bool toolButton = widget && widget->inherits("QToolButton");
    if (enabled && element == PE_PanelButtonCommand && (option->state & State_On) && !toolButton) {
        // A selected segment: filled with the selection colour, its label drawn to be read on it
        // (drawControl).
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
        QColor fill = selectedFill(option->palette);
        if (option->state & State_Sunken) {
            fill = dark ? fill.darker(112) : fill.lighter(112);
        }
        painter->fillPath(shape, fill);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (!option) {
        return;
    }
    switch (element) {
    case PE_PanelButtonCommand:
        if (dark && enabled && (option->state & (State_Sunken | State_On))) {
            // A light veil inside the button's outline: pressed (or a checked tool button) reads as
            // raised toward the text colour, as the light appearance's darker fill reads against
            // its light buttons.
            QColor veil = option->palette.color(QPalette::ButtonText);
            veil.setAlphaF(option->state & State_Sunken ? 0.22f : 0.16f);
            fillInsideOutline(option->rect, veil, *painter);
        }
        if (enabled && toolButton && (option->state & State_On)) {
            paintSelectionMark(*option, *painter);
        }
        break;
    case PE_PanelButtonTool:
        if (enabled && (option->state & State_On)) {
            paintSelectionMark(*option, *painter);
        }
        break;
    case PE_IndicatorCheckBox:
        if (!showsKeyboardFocus(*option)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setPen(separator(option->palette));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->restore();
        }
        break;
    case PE_Frame:
        // The bezel of a text editor or list (a styled panel frame).
        painter->save();
        painter->setPen(separator(option->palette));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        break;
    case PE_FrameLineEdit:
        if (!(option->state & State_HasFocus)) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(separator(option->palette), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
            painter->restore();
        }
        break;
    default:
        break;
    }
}

void AppearanceStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const
{
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        button && element == CE_PushButton) {
        drawPushButton(*button, painter, widget);
        return;
    }
    if (!option) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    if (element == CE_PushButtonLabel && (option->state & State_On) && (option->state & State_Enabled)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton label(*button);
            label.palette.setColor(QPalette::ButtonText, selectedText(option->palette));
            QProxyStyle::drawControl(element, &label, painter, widget);
            return;
        }
    }
    if (element == CE_ShapedFrame) {
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            frame && (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine)) {
            // A divider: one line of the separator colour across the middle.
            const QRect rect = frame->rect;
            const QRect line = frame->frameShape == QFrame::HLine
                                   ? QRect(rect.left(), rect.center().y(), rect.width(), 1)
                                   : QRect(rect.center().x(), rect.top(), 1, rect.height());
            painter->fillRect(line, separator(option->palette));
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppearanceStyle::drawPushButton(const QStyleOptionButton& button, QPainter* painter,
                                     const QWidget* widget) const
{
    // The bevel and label of the base style without its focus and default outlines; the default
    // button keeps a tint of the highlight, which tells it apart without looking focused.
    QStyleOptionButton plain = button;
    plain.state &= ~State_HasFocus;
    plain.features &= ~QStyleOptionButton::DefaultButton;
    QProxyStyle::drawControl(CE_PushButtonBevel, &plain, painter, widget);
    if ((button.features & QStyleOptionButton::DefaultButton) && (button.state & State_Enabled) &&
        !(button.features & QStyleOptionButton::Flat)) {
        QColor tint = button.palette.color(QPalette::Highlight);
        tint.setAlphaF(0.22f);
        fillInsideOutline(button.rect, tint, *painter);
    }
    plain.rect = subElementRect(SE_PushButtonContents, &plain, widget);
    drawControl(CE_PushButtonLabel, &plain, painter, widget);
    if (button.state & State_HasFocus) {
        drawFocusRing(painter, button.rect, button.palette);
        if ((button.state & State_On) && (button.state & State_Enabled)) {
            // A selected segment is filled with a colour near the ring's: a line of its label's
            // colour inside the ring keeps the two apart.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(selectedText(button.palette), 1));
            painter->setBrush(Qt::NoBrush);
            const qreal inset = ringWidth + 0.5;
            painter->drawRoundedRect(QRectF(button.rect).adjusted(inset, inset, -inset, -inset), 2, 2);
            painter->restore();
        }
    }
}

QIcon AppearanceStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                    const QWidget* widget) const
{
    if (icon == SP_LineEditClearButton) {
        return BrelSymbols::icon(QStringLiteral("xmark.circle.fill"), QPalette::PlaceholderText);
    }
    return QProxyStyle::standardIcon(icon, option, widget);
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
