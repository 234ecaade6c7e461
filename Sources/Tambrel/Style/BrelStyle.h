#pragma once

#include <QColor>
#include <QList>
#include <QPalette>

namespace tambrel {

// The appearance a colour is resolved for: the palette of the widget being drawn, and whether the
// user asked for increased contrast (the desktop does not tell Qt; the shell sets it).
struct BrelAppearance
{
    QPalette palette;
    bool increasedContrast = false;

    // Dark when the palette's window colour is darker than its text colour.
    [[nodiscard]] bool isDark() const;
};

// The shared colour tokens of every window. Tokens that follow the desktop's light or dark
// appearance are resolved at draw time from the appearance of the widget being drawn, so a theme
// change recolours without rebuilding anything. Pure functions; main thread (they read palettes).
//
// Every appearance is made to be read: a token drawn as text (secondary, accent and destructive
// text) stands at 4.5:1 or more against each surface it is drawn on, and the border at 3:1 or more.
// A desktop colour that falls short is moved toward the text colour by the least step that reaches
// it (a slightly darker grey in a light appearance), so the desktop's tone is kept.
namespace BrelStyle {

// The window background: the history panel, the edit-before-use window and their surfaces.
[[nodiscard]] QColor surface(const BrelAppearance& appearance);
[[nodiscard]] QColor controlFill(const BrelAppearance& appearance);
// The clip list: the text background, 3.5 % toward black in a light appearance.
[[nodiscard]] QColor listSurface(const BrelAppearance& appearance);
// Rows and cards: the control background, toward white in a dark appearance (8 %, 12 % with
// increased contrast).
[[nodiscard]] QColor rowSurface(const BrelAppearance& appearance);
[[nodiscard]] QColor accent(const BrelAppearance& appearance);
// The accent as icons, kind badges and state symbols draw it: the accent itself in a light
// appearance; in a dark one the palette's link colour, the accent made to be read on dark surfaces.
[[nodiscard]] QColor accentSoft(const BrelAppearance& appearance);
[[nodiscard]] QColor contentIconSurface(const BrelAppearance& appearance);
[[nodiscard]] QColor contentIconForeground(const BrelAppearance& appearance);
[[nodiscard]] QColor faintFill(const BrelAppearance& appearance);
[[nodiscard]] QColor footerFill(const BrelAppearance& appearance);
[[nodiscard]] QColor imageMatte(const BrelAppearance& appearance);
[[nodiscard]] QColor swatchBorder(const BrelAppearance& appearance);
[[nodiscard]] QColor border(const BrelAppearance& appearance);
// The toolkit's secondary text colour (the palette's placeholder text).
[[nodiscard]] QColor secondaryText(const BrelAppearance& appearance);
// The label of a command that destroys (clearing the history): red, a light red in a dark
// appearance, where pure red cannot be read on a button.
[[nodiscard]] QColor destructiveText(const BrelAppearance& appearance);
// `color` as text on the surfaces of the style (window, list, rows hovered or selected, footer, text
// background, controls): moved toward the text colour just enough to read 4.5:1 on each.
[[nodiscard]] QColor readableText(const QColor& color, const BrelAppearance& appearance);

// `base` moved by `fraction` (0…1) toward `target`, each sRGB component and the opacity alike.
[[nodiscard]] QColor blended(const QColor& base, double fraction, const QColor& target);

// The relative luminance of an sRGB colour (0 for black, 1 for white; its opacity is not looked at),
// as WCAG defines it.
[[nodiscard]] double relativeLuminance(const QColor& color);
// The WCAG contrast ratio of two opaque colours, from 1 (alike) to 21 (black on white), in either
// order. Text wants 4.5 or more against what is behind it; borders, dividers and the marks of a
// selected or focused control 3 or more.
[[nodiscard]] double contrastRatio(const QColor& first, const QColor& second);
// `color` moved toward `toward` by the least step (a hundredth of the way at a time) at which,
// laid with its opacity on each of `backgrounds`, it stands `minimum`:1 or more against it:
// `color` itself when it does already, `toward` when no step short of it does.
[[nodiscard]] QColor withContrast(const QColor& color, const QColor& toward, const QList<QColor>& backgrounds,
                                  double minimum);

} // namespace BrelStyle
} // namespace tambrel
