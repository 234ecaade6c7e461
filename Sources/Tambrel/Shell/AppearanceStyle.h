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
// - what the base style draws too faintly (its outlines stand about 2:1 against a light window and
//   vanish on a dark one, a selected segment differs from the others by a tenth of their shade) is
//   drawn to stand 3:1 or more, in the light and the dark palette alike:
//   - dividers (horizontal and vertical frame lines), the outlines of check boxes and text fields
//     and the bezels of text editors and lists are drawn in the separator colour (the `border`
//     token: the desktop's mid shade in a light palette, darkened as far as needed; 45 % of the way
//     from the window toward the text in a dark one), where the base style draws lines in the text
//     colour or outlines a shade off the window;
//   - a checked push button (a selected filter or appearance segment) is filled with the selection
//     colour and labelled to be read on it;
//   - a checked tool button (the selected settings pane) is marked by a bar of the selection colour
//     under it;
// - in a dark palette a pressed push button is drawn lighter than the others (the base style
//   darkens the button colour by a tenth, which cannot be told apart on a near-black button).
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
    // The clear button of a text field is Harnix's own symbol in the placeholder colour, which reads
    // on the field in either appearance (the base style's is a pale grey, about 1.7:1 on white).
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

    // Whether `palette` is a dark one: its window darker than its text.
    [[nodiscard]] static bool isDark(const QPalette& palette);

    // The colours of the style's own drawing (above): dividers and outlines; the fill of a selected
    // control (also the mark of a selected tool button) and its label: the highlight and the
    // highlighted text in a light palette, the link colour and the text background in a dark one,
    // the fill moved toward the text colour until its label reads 4.5:1 on it and it stands 3:1
    // against the window and the buttons.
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
