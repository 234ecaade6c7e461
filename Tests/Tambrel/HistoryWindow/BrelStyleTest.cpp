/*
 * Checks the colours, row backgrounds, key caps and symbols of the style against fixed
 * expectations. Two hand-built palettes, one light and one dark, stand in for the desktop's, so
 * the colour tests do not depend on the machine they run on. Each is wrapped in a BrelAppearance
 * with a contrast flag and handed to the style functions, whose results are compared as numbers.
 * The symbol test goes further and counts the pixels of the drawn pictures, with Qt's icon theme
 * lookup emptied first and set again on its last lines.
 */
#include "HistoryWindow/ClipRowPresentation.h"
#include "HistoryWindow/HistoryPanelRules.h"
#include "Shell/SettingsPane.h"
#include "Style/BrelRowBackground.h"
#include "Style/BrelStyle.h"
#include "Style/BrelSymbols.h"
#include "Style/KeyCap.h"

#include "TestSupport/HistoryWindowTesting.h"

#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace tambrel {
namespace {

// Highlight and Mid are the same for both palettes, so the accent a selected row is checked for is
// one constant, QColor(0, 122, 255). Roles not set here keep the defaults of QPalette.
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

// The expectations below repeat some of these greys as literals (250 for the light button, 30 and
// 50 for the dark base and button), so a change here has to be carried over there.
const QPalette light = palette(QColor(236, 236, 236), Qt::black, Qt::white, QColor(250, 250, 250));
const QPalette dark = palette(QColor(40, 40, 40), Qt::white, QColor(30, 30, 30), QColor(50, 50, 50));

TEST(BrelStyleTest, SurfacesFollowTheAppearance)
{
    const BrelAppearance lightLook{light, false};
    const BrelAppearance darkLook{dark, false};
    const BrelAppearance darkContrast{dark, true};
    // Both looks have the contrast flag off, so only the palette can make the two answers differ.
    EXPECT_FALSE(lightLook.isDark());
    EXPECT_TRUE(darkLook.isDark());
    // The list is a touch darker than the text background only when light.
    EXPECT_LT(BrelStyle::listSurface(lightLook).lightnessF(), QColor(Qt::white).lightnessF());
    // Comparing rgb() leaves the opacity out: only the three colour channels have to match.
    EXPECT_EQ(BrelStyle::listSurface(darkLook).rgb(), QColor(30, 30, 30).rgb());
    // Rows are lighter than the control background only when dark, more so with more contrast.
    EXPECT_EQ(BrelStyle::rowSurface(lightLook).rgb(), QColor(250, 250, 250).rgb());
    EXPECT_GT(BrelStyle::rowSurface(darkLook).lightnessF(), QColor(50, 50, 50).lightnessF());
    EXPECT_GT(BrelStyle::rowSurface(darkContrast).lightnessF(), BrelStyle::rowSurface(darkLook).lightnessF());
    // Half way from 0 to 255 is 127.5, and the expected 128 shows that the result is rounded, not
    // truncated.
    EXPECT_EQ(BrelStyle::blended(Qt::black, 0.5, Qt::white).red(), 128);
}

// The contrast ratio every appearance check relies on, against values worked out by hand from the
// WCAG formula: the extremes, the order of the two colours, and the greys on either side of 4.5:1
// on white (#767676 passes, #777777 does not).
TEST(BrelStyleTest, ContrastRatioIsTheWcagRatio)
{
    struct Case
    {
        QColor first;
        QColor second;
        double ratio;
    };
    // The formula is (lighter + 0.05) / (darker + 0.05). Black and white give 1.05 / 0.05 = 21;
    // pure red has a luminance of 0.2126, so on white it gives 1.05 / 0.2626 = 4.00.
    const Case cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0},
        {QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77), 1.0},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},
        {Qt::white, QColor(0x77, 0x77, 0x77), 4.48},
        {QColor(0xff, 0x00, 0x00), Qt::white, 4.00},
        {QColor(0x00, 0x00, 0xff), Qt::white, 8.59},
        {QColor(0x80, 0x80, 0x80), QColor(0x2b, 0x2b, 0x2b), 3.59},
    };
    for (const Case& c : cases) {
        // A tolerance of 0.01 keeps 4.54 and 4.48 on their own sides of 4.5, so an error large
        // enough to turn a pass into a failure is noticed.
        EXPECT_NEAR(BrelStyle::contrastRatio(c.first, c.second), c.ratio, 0.01)
            << c.first.name().toStdString() << " on " << c.second.name().toStdString();
    }
    // The opacity of a colour is not mixed in: a caller lays a translucent colour on its background first.
    QColor halfBlack(Qt::black);
    halfBlack.setAlphaF(0.5f);
    // Were the opacity mixed in, half-black on white would count as a mid grey with a ratio near
    // 4, not 21.
    EXPECT_NEAR(BrelStyle::contrastRatio(halfBlack, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(BrelStyle::relativeLuminance(QColor(0x80, 0x80, 0x80)), 0.2159, 0.0005);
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
    // Selection wins over hovering: a row with both has the selected tint of 0.2, with nothing
    // added for the pointer. Higher contrast alone widens the line to 1.5 but adds no tint.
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
        // This works in both directions: a selected row must be outlined in the palette's
        // highlight colour, and an unselected one must not be.
        EXPECT_EQ(look.stroke.rgb() == QColor(0, 122, 255).rgb(), c.accentStroke);
    }
    EXPECT_NEAR(BrelRowBackground::look(BrelAppearance{light, false}, false, false).stroke.alphaF(), 0.65,
                0.01);
    EXPECT_NEAR(BrelRowBackground::look(BrelAppearance{light, true}, false, false).stroke.alphaF(), 1, 0.01);
}

// A key cap keeps its own 10 pixel font even when a caller sets another one, here of 30 pixels.
TEST(BrelStyleTest, KeyCapsKeepTheirTextAndFont)
{
    KeyCap cap(QStringLiteral("Alt+↩"));
    EXPECT_EQ(cap.text(), QStringLiteral("Alt+↩"));
    QFont big;
    big.setPixelSize(30);
    cap.setFont(big);
    EXPECT_EQ(cap.font().pixelSize(), 10);
    EXPECT_GT(cap.sizeHint().width(), 12);
}

// The painted (not transparent) pixels of `image`, and how many of them are not in `color`.
struct Painted
{
    int pixels = 0;
    int offColor = 0;
    // The highest alpha met, 0 for an empty picture. It lets the test compare how faint two icons
    // are.
    int strongestAlpha = 0;
};

Painted paintedIn(const QImage& picture, const QColor& color)
{
    // In this format the colour channels are not multiplied by alpha, so a half-covered edge pixel
    // can still be compared with the full colour.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    Painted painted;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            painted.strongestAlpha = std::max(painted.strongestAlpha, qAlpha(pixel));
            if (qAlpha(pixel) == 0) {
                continue;
            }
            ++painted.pixels;
            // Edges are partly covered: only clearly painted pixels must show the colour itself.
            const bool near = std::abs(qRed(pixel) - color.red()) <= 3 &&
                              std::abs(qGreen(pixel) - color.green()) <= 3 &&
                              std::abs(qBlue(pixel) - color.blue()) <= 3;
            // Undoing premultiplied alpha loses precision: at alpha 64 a red of 200 is stored as
            // 50 and comes back as about 199. The tolerance of 3 allows for that, and fainter
            // pixels, where the error grows, are not judged.
            painted.offColor += qAlpha(pixel) >= 64 && !near ? 1 : 0;
        }
    }
    return painted;
}

TEST(BrelSymbolsTest, EverySymbolPaintsInItsColourWithoutAnyIconTheme)
{
    // These settings belong to the whole process, not to this test, so the old values are kept to
    // be set again at the end.
    const QStringList themePaths = QIcon::themeSearchPaths();
    const QStringList fallbackPaths = QIcon::fallbackSearchPaths();
    const QString theme = QIcon::themeName();
    QIcon::setThemeSearchPaths({});
    QIcon::setFallbackSearchPaths({});
    QIcon::setThemeName(QString());

    // The symbols the windows ask for: rows, state messages, settings pages, sheets, password views.
    QStringList asked = {QStringLiteral("text.viewfinder"), QStringLiteral("exclamationmark.triangle"),
                         QStringLiteral("text.magnifyingglass"), QStringLiteral("star"),
                         QStringLiteral("star.fill"), QStringLiteral("trash"), QStringLiteral("lock.shield"),
                         QStringLiteral("gearshape"), QStringLiteral("key.fill"), QStringLiteral("eye"),
                         QStringLiteral("eye.slash"), QStringLiteral("checkmark"), QStringLiteral("doc.on.doc"),
                         QStringLiteral("doc.on.clipboard"), QStringLiteral("checkmark.shield.fill"),
                         QStringLiteral("lock.doc"), QStringLiteral("doc.badge.arrow.up")};
    for (const ClipKind kind : ClipKinds::allCases) {
        // The text is no hex colour, so the colour clip has no swatch and must fall back on a
        // symbol.
        asked << ClipRowPresentation::iconSymbol(testing::clipOfKind(kind, QStringLiteral("not a colour")));
    }
    for (const HistoryContent state : {HistoryContent::capturePaused, HistoryContent::emptyHistory,
                                       HistoryContent::noMatch, HistoryContent::historyLocked}) {
        asked << HistoryPanelRules::stateMessage(state).symbol;
    }
    for (const SettingsPane pane : SettingsPanes::allCases) {
        asked << SettingsPanes::symbolName(pane);
    }
    // The drawing loop below walks only the names the style knows, so a symbol that is asked for
    // but unknown has to be caught here.
    for (const QString& name : asked) {
        EXPECT_TRUE(BrelSymbols::contains(name)) << name.toStdString();
    }

    const QColor tint(200, 30, 60);
    for (const QString& name : BrelSymbols::names()) {
        SCOPED_TRACE(name.toStdString());
        for (const int side : {12, 20, 34}) {
            const QPixmap drawn = BrelSymbols::pixmap(name, side, tint);
            ASSERT_EQ(drawn.size(), QSize(side, side));
            const Painted painted = paintedIn(drawn.toImage(), tint);
            // Integer division sets the floor: at 12 pixels 144 / 10 is 14, so at least 15 pixels
            // must be painted.
            EXPECT_GT(painted.pixels, side * side / 10) << side << " pixels: too little painted";
            EXPECT_EQ(painted.offColor, 0) << side << " pixels: not in the colour asked for";
        }
        // As a button's icon: painted at the size asked, fainter when the button is disabled.
        const QIcon icon = BrelSymbols::icon(name, tint);
        const Painted normal = paintedIn(icon.pixmap(16, QIcon::Normal).toImage(), tint);
        const Painted disabled = paintedIn(icon.pixmap(16, QIcon::Disabled).toImage(), tint);
        EXPECT_GT(normal.pixels, 16 * 16 / 10);
        EXPECT_GT(disabled.pixels, 0);
        EXPECT_LT(disabled.strongestAlpha, normal.strongestAlpha);
    }
    // An unknown name gives a null picture and a null icon, not a placeholder.
    EXPECT_TRUE(BrelSymbols::pixmap(QStringLiteral("no.such.symbol"), 20, tint).isNull());
    EXPECT_TRUE(BrelSymbols::icon(QStringLiteral("no.such.symbol"), tint).isNull());

    QIcon::setThemeSearchPaths(themePaths);
    QIcon::setFallbackSearchPaths(fallbackPaths);
    QIcon::setThemeName(theme);
}

} // namespace
} // namespace tambrel
