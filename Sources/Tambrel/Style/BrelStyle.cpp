#include "Style/BrelStyle.h"

#include <algorithm>
#include <cmath>

namespace tambrel {

bool BrelAppearance::isDark() const
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

namespace BrelStyle {

QColor blended(const QColor& base, double fraction, const QColor& target)
{
    const QColor from = base.toRgb();
    const QColor to = target.toRgb();
    const auto mix = [fraction](float a, float b) { return a + float(fraction) * (b - a); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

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
    return appearance.isDark() ? base : blended(base, 0.035, Qt::black);
}

QColor rowSurface(const BrelAppearance& appearance)
{
    const QColor base = appearance.palette.color(QPalette::Button).toRgb();
    if (!appearance.isDark()) {
        return base;
    }
    return blended(base, appearance.increasedContrast ? 0.12 : 0.08, Qt::white);
}

QColor accent(const BrelAppearance& appearance)
{
    return appearance.palette.color(QPalette::Highlight);
}

QColor accentSoft(const BrelAppearance& appearance)
{
    return appearance.isDark() ? appearance.palette.color(QPalette::Link) : accent(appearance);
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
    // The separator. In a dark appearance the palette's shade roles are too faint for one: there
    // it stands 45 % of the way from the window toward the text (as the style's dividers do), 3:1
    // or more against the window and the text background.
    if (appearance.isDark()) {
        return blended(appearance.palette.color(QPalette::Window), 0.45,
                       appearance.palette.color(QPalette::WindowText));
    }
    return appearance.palette.color(QPalette::Mid);
}

QColor secondaryText(const BrelAppearance& appearance)
{
    return appearance.palette.color(QPalette::PlaceholderText);
}

QColor destructiveText(const BrelAppearance& appearance)
{
    return appearance.isDark() ? QColor(0xff, 0x9a, 0x8f) : QColor(Qt::red);
}

} // namespace BrelStyle
} // namespace tambrel
