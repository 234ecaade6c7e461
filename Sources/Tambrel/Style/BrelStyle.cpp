/*
 * Derives the style's colours from an appearance's palette and shifts those that must stay legible
 * until they reach a contrast ratio. Borders and text colours go through withContrast, which
 * measures with contrastRatio. readableText measures against textSurfaces, which asks
 * BrelRowBackground::look for the row colours, and that calls back here for rowSurface, accent and
 * border. So none of these three may use readableText, or the calls would never end.
 */
#include "Style/BrelStyle.h"

#include "Style/BrelRowBackground.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tambrel {

// Compares the window with its text instead of a fixed threshold, so a mid-grey window with white
// text is dark; equal lightness counts as light.
bool BrelAppearance::isDark() const
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

namespace BrelStyle {

namespace {

// `over` (with its opacity) laid on `under`, opaque.
QColor laidOn(const QColor& over, const QColor& under)
{
    const QColor top = over.toRgb();
    const QColor bottom = under.toRgb();
    // Only the opacity of the upper colour counts: black at 0.2 on white gives 1 + 0.2 * (0 - 1) =
    // 0.8 per channel.
    const float a = top.alphaF();
    const auto mix = [a](float below, float above) { return below + a * (above - below); };
    return QColor::fromRgbF(mix(bottom.redF(), top.redF()), mix(bottom.greenF(), top.greenF()),
                            mix(bottom.blueF(), top.blueF()));
}

// The surfaces the style draws text on: the window and footer, the list, a row as it is, hovered and
// selected, the text background and a control.
QList<QColor> textSurfaces(const BrelAppearance& appearance)
{
    QList<QColor> result = {surface(appearance),     footerFill(appearance),
                            listSurface(appearance), faintFill(appearance),
                            controlFill(appearance), appearance.palette.color(QPalette::Base)};
    // Selected and hovered together is left out because look() then gives the same result as
    // selected alone.
    for (const auto& [selected, hovering] : {std::pair{false, false}, {false, true}, {true, false}}) {
        const BrelRowBackground row = BrelRowBackground::look(appearance, selected, hovering);
        result.push_back(laidOn(row.tint, row.fill));
    }
    return result;
}

} // namespace

// Returns the first colour on the way from `color` to `toward`, in steps of 1 %, that reaches
// `minimum` against every background. If none does, the answer is `toward` itself, even when it
// falls short too. With no backgrounds `color` comes back unchanged. The table of answers is
// shared without a lock, so calls must stay on one thread.
QColor withContrast(const QColor& color, const QColor& toward, const QList<QColor>& backgrounds,
                    double minimum)
{
    // Drawn many times a frame (every highlighted run of a row): the answers are kept, keyed by
    // what they were asked for.
    static QHash<QByteArray, QRgba64> answers;
    // The minimum is kept in thousandths, 4.5 as 4500, so minimums closer than that can share an
    // answer.
    std::vector<quint64> parts = {quint64(color.rgba64()), quint64(toward.rgba64()), quint64(minimum * 1000)};
    for (const QColor& background : backgrounds) {
        parts.push_back(quint64(background.rgba64()));
    }
    const QByteArray key(reinterpret_cast<const char*>(parts.data()),
                         qsizetype(parts.size() * sizeof(quint64)));
    if (const auto found = answers.constFind(key); found != answers.constEnd()) {
        return QColor::fromRgba64(*found);
    }
    QList<QColor> opaque;
    for (const QColor& background : backgrounds) {
        // Luminance ignores opacity, so a translucent background is first laid on white to give a
        // colour that can be measured.
        opaque.push_back(background.alpha() == 255 ? background.toRgb() : laidOn(background, Qt::white));
    }
    const auto standsOut = [&](const QColor& candidate) {
        return std::all_of(opaque.cbegin(), opaque.cend(), [&](const QColor& background) {
            // A translucent candidate looks different on each background, so it is flattened onto
            // each one before measuring.
            return contrastRatio(laidOn(candidate, background), background) >= minimum;
        });
    };
    QColor result = toward;
    for (int step = 0; step < 100; ++step) {
        const QColor candidate = step == 0 ? color : blended(color, step / 100.0, toward);
        if (standsOut(candidate)) {
            result = candidate;
            break;
        }
    }
    // Emptied as a whole before inserting, which bounds the table at 513 answers; a dropped one is
    // simply worked out again.
    if (answers.size() > 512) {
        answers.clear();
    }
    answers.insert(key, result.rgba64());
    return result;
}

QColor readableText(const QColor& color, const BrelAppearance& appearance)
{
    // 4.5:1 is the WCAG AA minimum for text of normal size.
    return withContrast(color, appearance.palette.color(QPalette::WindowText), textSurfaces(appearance), 4.5);
}

// Opacity is blended along with the channels; fraction 0 gives `base`, 1 gives `target`.
QColor blended(const QColor& base, double fraction, const QColor& target)
{
    const QColor from = base.toRgb();
    const QColor to = target.toRgb();
    const auto mix = [fraction](float a, float b) { return a + float(fraction) * (b - a); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

// Luminance as WCAG defines it: each sRGB channel is made linear, then weighted, from 0 for black
// to 1 for white.
double relativeLuminance(const QColor& color)
{
    const auto linear = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& first, const QColor& second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor surface(const BrelAppearance& appearance)
{
    return appearance.palette.color(QPalette::Window);
}

QColor controlFill(const BrelAppearance& appearance)
{
    return appearance.palette.color(QPalette::Button);
}

QColor listSurface(const BrelAppearance& appearance)
{
    const QColor base = appearance.palette.color(QPalette::Base).toRgb();
    // A white base becomes 0.965 per channel, about 246 of 255.
    return appearance.isDark() ? base : blended(base, 0.035, Qt::black);
}

QColor rowSurface(const BrelAppearance& appearance)
{
    const QColor base = appearance.palette.color(QPalette::Button).toRgb();
    if (!appearance.isDark()) {
        return base;
    }
    // A button channel of 0.2 rises to 0.264, or to 0.296 with increased contrast.
    return blended(base, appearance.increasedContrast ? 0.12 : 0.08, Qt::white);
}

QColor accent(const BrelAppearance& appearance)
{
    return appearance.palette.color(QPalette::Highlight);
}

QColor accentSoft(const BrelAppearance& appearance)
{
    return readableText(appearance.isDark() ? appearance.palette.color(QPalette::Link) : accent(appearance),
                        appearance);
}

QColor contentIconSurface(const BrelAppearance& appearance)
{
    return listSurface(appearance);
}

QColor contentIconForeground(const BrelAppearance& appearance)
{
    return appearance.palette.color(QPalette::WindowText);
}

QColor faintFill(const BrelAppearance& appearance)
{
    return appearance.palette.color(QPalette::Base);
}

QColor footerFill(const BrelAppearance& appearance)
{
    return appearance.palette.color(QPalette::Window);
}

QColor imageMatte(const BrelAppearance& appearance)
{
    return listSurface(appearance);
}

QColor swatchBorder(const BrelAppearance& appearance)
{
    return border(appearance);
}

QColor border(const BrelAppearance& appearance)
{
    // The separator, 3:1 or more against the window, the list, the text background and a control.
    // In a dark appearance the palette's shade roles are far too faint for one: there it starts 45 %
    // of the way from the window toward the text. In a light one it is the palette's mid shade,
    // darkened as far as that needs.
    const QPalette& palette = appearance.palette;
    const QColor text = palette.color(QPalette::WindowText);
    const QColor start = appearance.isDark() ? blended(palette.color(QPalette::Window), 0.45, text)
                                             : palette.color(QPalette::Mid);
    return withContrast(start, text,
                        {surface(appearance), listSurface(appearance), palette.color(QPalette::Base),
                         controlFill(appearance)},
                        3.0);
}

QColor secondaryText(const BrelAppearance& appearance)
{
    // Where the placeholder colour is translucent, blending toward opaque text raises its opacity
    // as well as shifting its hue.
    return readableText(appearance.palette.color(QPalette::PlaceholderText), appearance);
}

QColor destructiveText(const BrelAppearance& appearance)
{
    // Pure red on a white button reaches only about 4:1, so there it is moved toward the button's
    // text colour.
    const QColor red = appearance.isDark() ? QColor(0xff, 0x9a, 0x8f) : QColor(Qt::red);
    return withContrast(red, appearance.palette.color(QPalette::ButtonText),
                        {appearance.palette.color(QPalette::Button)}, 4.5);
}

} // namespace BrelStyle
} // namespace tambrel
