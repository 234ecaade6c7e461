#pragma once

#include <QProxyStyle>

namespace tambrel {

// The application's style: the platform's own, except that
// - in a dark palette a checked or pressed push button is drawn lighter than the others. The base
//   style shows those states by darkening the button colour by a tenth, which cannot be told apart
//   on a near-black button (a selected filter or appearance segment looked like the rest);
// - the control that has the keyboard focus wears a ring of its own colour (`focusRingColor`),
//   whether the focus came by Tab or by opening the window, and a default button does not look
//   focused: the base style draws both with the same highlighted outline, too faint in a dark
//   palette and around a flat button not at all.
class AppearanceStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // Whether `palette` is a dark one: its window darker than its text.
    [[nodiscard]] static bool isDark(const QPalette& palette);

    // The colour of the focus ring in `palette`: its highlight, darkened in a light palette and
    // lightened in a dark one until it stands at least 3:1 against the window, base and button
    // colours it is drawn between.
    [[nodiscard]] static QColor focusRingColor(const QPalette& palette);
    // Draws the focus ring just inside `rect`.
    static void drawFocusRing(QPainter* painter, const QRectF& rect, const QPalette& palette);
};

} // namespace tambrel
