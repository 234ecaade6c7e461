#pragma once

#include <QColor>
#include <QProxyStyle>

class QStyleOptionButton;

namespace tambrel {

// The application's style: the platform's own, except that
// - the control that has the keyboard focus wears a ring of its own colour (`focusRingColor`),
//   whether the focus came by Tab or by opening the window, and a default button does not look
//   focused: the base style draws both with the same highlighted outline, too faint in a dark
//   palette and around a flat button not at all;
// - in a dark palette, what the base style draws in colours made for a light one is drawn to be
//   read:
//   - a pressed push button is drawn lighter than the others (the base style darkens the button
//     colour by a tenth, which cannot be told apart on a near-black button);
//   - a checked push button (a selected filter or appearance segment) is filled with the selection
//     colour and labelled in the text-background colour;
//   - a checked tool button (the selected settings pane) is marked by a bar of the selection colour
//     under it;
//   - dividers (horizontal and vertical frame lines), the outlines of check boxes and text fields
//     and the bezels of text editors and lists are drawn in the separator colour, 45 % of the way
//     from the window toward the text (the base style draws lines in the text colour and outlines
//     darker than the window, which a dark window hides).
// Apart from the focus ring, the light appearance is drawn by the base style alone.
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

    // The colours of the dark palette's own drawing (above): dividers and outlines, the fill of a
    // selected control, its label, and the mark of a selected tool button.
    [[nodiscard]] static QColor separator(const QPalette& palette);
    [[nodiscard]] static QColor selectedFill(const QPalette& palette);
    [[nodiscard]] static QColor selectedText(const QPalette& palette);

    // The colour of the focus ring in `palette`: its highlight, darkened in a light palette and
    // lightened in a dark one until it stands at least 3:1 against the window, base and button
    // colours it is drawn between.
    [[nodiscard]] static QColor focusRingColor(const QPalette& palette);
    // Draws the focus ring just inside `rect`.
    static void drawFocusRing(QPainter* painter, const QRectF& rect, const QPalette& palette);

private:
    void drawPushButton(const QStyleOptionButton& button, QPainter* painter, const QWidget* widget) const;
};

} // namespace tambrel
