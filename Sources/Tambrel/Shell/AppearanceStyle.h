#pragma once

#include <QProxyStyle>

namespace tambrel {

// The application's style: the platform's own, except that in a dark palette a checked or pressed
// push button is drawn lighter than the others. The base style shows those states by darkening
// the button colour by a tenth, which cannot be told apart on a near-black button (a selected
// filter or appearance segment looked like the rest).
class AppearanceStyle final : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // Whether `palette` is a dark one: its window darker than its text.
    [[nodiscard]] static bool isDark(const QPalette& palette);
};

} // namespace tambrel
