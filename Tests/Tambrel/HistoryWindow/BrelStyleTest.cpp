#include "Style/BrelRowBackground.h"
#include "Style/BrelStyle.h"
#include "Style/BrelSymbols.h"
#include "Style/KeyCap.h"

#include <QEvent>

#include <gtest/gtest.h>

namespace tambrel {
namespace {

QPalette palette(QColor window, QColor text, QColor base, QColor button)
{
    QPalette result;
    result.setColor(QPalette::Window, window);
    result.setColor(QPalette::WindowText, text);
    result.setColor(QPalette::Base, base);
    result.setColor(QPalette::Button, button);
    result.setColor(QPalette::Highlight, QColor(0, 122, 255));
    result.setColor(QPalette::Mid, QColor(128, 128, 128));
    return result;
}

const QPalette light = palette(QColor(236, 236, 236), Qt::black, Qt::white, QColor(250, 250, 250));
const QPalette dark = palette(QColor(40, 40, 40), Qt::white, QColor(30, 30, 30), QColor(50, 50, 50));

TEST(BrelStyleTest, SurfacesFollowTheAppearance)
{
    const BrelAppearance lightLook{light, false};
    const BrelAppearance darkLook{dark, false};
    const BrelAppearance darkContrast{dark, true};
    EXPECT_FALSE(lightLook.isDark());
    EXPECT_TRUE(darkLook.isDark());
    // The list is a touch darker than the text background only when light.
    EXPECT_LT(BrelStyle::listSurface(lightLook).lightnessF(), QColor(Qt::white).lightnessF());
    EXPECT_EQ(BrelStyle::listSurface(darkLook).rgb(), QColor(30, 30, 30).rgb());
    // Rows are lighter than the control background only when dark, more so with more contrast.
    EXPECT_EQ(BrelStyle::rowSurface(lightLook).rgb(), QColor(250, 250, 250).rgb());
    EXPECT_GT(BrelStyle::rowSurface(darkLook).lightnessF(), QColor(50, 50, 50).lightnessF());
    EXPECT_GT(BrelStyle::rowSurface(darkContrast).lightnessF(), BrelStyle::rowSurface(darkLook).lightnessF());
    EXPECT_EQ(BrelStyle::blended(Qt::black, 0.5, Qt::white).red(), 128);
}

TEST(BrelStyleTest, RowBackgroundStates)
{
    struct Case
    {
        bool selected;
        bool hovering;
        bool contrast;
        double lineWidth;
        double tintOpacity;
        bool accentStroke;
    };
    const Case cases[] = {
        {false, false, false, 1, 0, false},  {false, true, false, 1, 0.06, false},
        {true, true, false, 1.5, 0.2, true}, {true, false, true, 1.5, 0.2, true},
        {false, false, true, 1.5, 0, false},
    };
    for (const Case& c : cases) {
        const BrelRowBackground look =
            BrelRowBackground::look(BrelAppearance{light, c.contrast}, c.selected, c.hovering);
        EXPECT_DOUBLE_EQ(look.lineWidth, c.lineWidth) << c.selected << c.hovering << c.contrast;
        EXPECT_NEAR(look.tint.alphaF(), c.tintOpacity, 0.01) << c.selected << c.hovering << c.contrast;
        EXPECT_EQ(look.stroke.rgb() == QColor(0, 122, 255).rgb(), c.accentStroke);
    }
    EXPECT_NEAR(BrelRowBackground::look(BrelAppearance{light, false}, false, false).stroke.alphaF(), 0.65,
                0.01);
    EXPECT_NEAR(BrelRowBackground::look(BrelAppearance{light, true}, false, false).stroke.alphaF(), 1, 0.01);
}

TEST(BrelStyleTest, KeyCapsKeepTheirTextAndFont)
{
    KeyCap cap(QStringLiteral("Alt+↩"));
    EXPECT_EQ(cap.text(), QStringLiteral("Alt+↩"));
    QFont big;
    big.setPixelSize(30);
    cap.setFont(big);
    EXPECT_EQ(cap.font().pixelSize(), 10);
    EXPECT_GT(cap.sizeHint().width(), 12);
    EXPECT_EQ(BrelSymbols::glyph(QStringLiteral("no.such.symbol")), QStringLiteral("?"));
    EXPECT_FALSE(BrelSymbols::glyph(QStringLiteral("photo")).isEmpty());
}

} // namespace
} // namespace tambrel
