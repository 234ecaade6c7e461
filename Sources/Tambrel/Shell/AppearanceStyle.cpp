#include "Shell/AppearanceStyle.h"

#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QWidget>

namespace tambrel {

namespace {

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

} // namespace

bool AppearanceStyle::isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor AppearanceStyle::separator(const QPalette& palette)
{
    // Halfway (45 %) from the window toward the text: 3:1 or more against the window and the text
    // background, far below the text itself.
    const QColor window = palette.color(QPalette::Active, QPalette::Window).toRgb();
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText).toRgb();
    const auto mix = [](float from, float to) { return from + 0.45f * (to - from); };
    return QColor::fromRgbF(mix(window.redF(), text.redF()), mix(window.greenF(), text.greenF()),
                            mix(window.blueF(), text.blueF()));
}

QColor AppearanceStyle::selectedFill(const QPalette& palette)
{
    // The accent as the dark palette offers it for reading on dark surfaces.
    return palette.color(QPalette::Active, QPalette::Link);
}

QColor AppearanceStyle::selectedText(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Base);
}

void AppearanceStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const bool dark = option && isDark(option->palette);
    const bool enabled = option && (option->state & State_Enabled);
    // A tool button's panel is drawn as a push button's; its label and symbol stay light.
    const bool toolButton = widget && widget->inherits("QToolButton");
    if (dark && enabled && element == PE_PanelButtonCommand && (option->state & State_On) && !toolButton) {
        // A selected segment: filled with the selection colour, its label drawn to be read on it
        // (drawControl).
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
        QColor fill = selectedFill(option->palette);
        if (option->state & State_Sunken) {
            fill = fill.darker(112);
        }
        painter->fillPath(shape, fill);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (!dark) {
        return;
    }
    switch (element) {
    case PE_PanelButtonCommand:
        if (enabled && (option->state & (State_Sunken | State_On))) {
            // A light veil inside the button's outline: pressed (or a checked tool button) reads as
            // raised toward the text colour, as the light appearance's darker fill reads against
            // its light buttons.
            QColor veil = option->palette.color(QPalette::ButtonText);
            veil.setAlphaF(option->state & State_Sunken ? 0.22f : 0.16f);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
            painter->fillPath(shape, veil);
            painter->restore();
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
    if (!option || !isDark(option->palette)) {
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

} // namespace tambrel
