/*
 * Measures the dark appearance with the contrast ratio of BrelStyle, first on the colours the
 * style hands out and then on widgets it has drawn. The fixture switches the whole application to
 * dark before each test and back to the system's appearance after it, so palettes have to be read
 * inside a test. The first test collects pairs of foreground and background with their minimum and
 * checks them in one loop. The others render a small window to an image and look for the strongest
 * contrast inside the area of one widget.
 */
#include "HistoryWindow/TextSyntaxHighlighter.h"
#include "Shell/AppearanceCoordinator.h"
#include "Style/BrelRowBackground.h"
#include "Style/BrelStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The dark appearance is made to be read: text stands at 4.5:1 or more against what is behind it,
// dividers, outlines and selected states at 3:1 or more (the WCAG contrast ratio of relative
// luminances). The light appearance keeps the desktop's colours and is not measured here.
namespace tambrel {
namespace {

double ratio(const QColor& a, const QColor& b)
{
    return BrelStyle::contrastRatio(a, b);
}

// `over` (with its opacity) laid on the opaque `under`.
QColor composite(const QColor& under, const QColor& over)
{
    // With an opacity of 0.2, white over black gives 0 + 0.2 * (1 - 0) = 0.2 in each channel. The
    // result is opaque, which it has to be, as contrastRatio() ignores opacity.
    const double a = over.alphaF();
    const auto mix = [a](double below, double above) { return below + a * (above - below); };
    return QColor::fromRgbF(float(mix(under.redF(), over.redF())), float(mix(under.greenF(), over.greenF())),
                            float(mix(under.blueF(), over.blueF())));
}

// A row's tint is translucent, so it is laid on the fill first: text is measured against what is
// really seen behind it.
QColor rowLook(const BrelAppearance& appearance, bool selected, bool hovering)
{
    const BrelRowBackground look = BrelRowBackground::look(appearance, selected, hovering);
    return composite(look.fill, look.tint);
}

std::string hex(const QColor& color)
{
    return color.name(QColor::HexRgb).toStdString();
}

class DarkAppearanceContrastTest : public ::testing::Test
{
protected:
    // This changes the palette of the whole application, so it needs a running QApplication.
    // TearDown() also runs after a failed assertion, which keeps the dark look from reaching other
    // tests.
    void SetUp() override { AppearanceCoordinator::applyToApplication(AppearancePreference::dark); }
    void TearDown() override { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
};

// Each surface is paired with the three text colours and the six highlight roles, nine pairs for
// each of nine surfaces. Eight single pairs for buttons, selections, borders and outlines come on
// top.
TEST_F(DarkAppearanceContrastTest, TextReadsAndMarksStandOutOnEverySurfaceOfTheStyle)
{
    {
        const BrelAppearance dark{QApplication::palette(), false};
        // Stops here when the switch did not work, as the ratios below would then describe the
        // wrong appearance.
        ASSERT_TRUE(dark.isDark());
        const QPalette& palette = dark.palette;
        const QColor text = palette.color(QPalette::WindowText);
        const QColor secondary = BrelStyle::secondaryText(dark);
        const QColor accentSoft = BrelStyle::accentSoft(dark);
        struct Surface
        {
            const char* name;
            QColor color;
        };
        // The border check further down picks surfaces by their position in this table, so a new
        // entry belongs at the end.
        const Surface surfaces[] = {
            {"window", BrelStyle::surface(dark)},
            {"clip list", BrelStyle::listSurface(dark)},
            {"row", rowLook(dark, false, false)},
            {"hovered row", rowLook(dark, false, true)},
            {"selected row", rowLook(dark, true, false)},
            {"footer", BrelStyle::footerFill(dark)},
            {"recognized-text pane", BrelStyle::faintFill(dark)},
            {"key cap", BrelStyle::controlFill(dark)},
            {"text field", palette.color(QPalette::Base)},
        };
        struct Pair
        {
            std::string what;
            QColor foreground;
            QColor background;
            double minimum;
        };
        std::vector<Pair> pairs;
        for (const Surface& surface : surfaces) {
            const std::string on = std::string(" on ") + surface.name;
            pairs.push_back({"text" + on, text, surface.color, 4.5});
            pairs.push_back({"secondary text" + on, secondary, surface.color, 4.5});
            pairs.push_back({"accent text and symbols" + on, accentSoft, surface.color, 4.5});
            for (const HighlightRole role :
                 {HighlightRole::number, HighlightRole::keyword, HighlightRole::key, HighlightRole::string,
                  HighlightRole::comment, HighlightRole::blockMarker}) {
                pairs.push_back({"highlighted code (role " + std::to_string(int(role)) + ")" + on,
                                 TextSyntaxHighlighter::color(role, dark), surface.color, 4.5});
            }
        }
        const QColor button = palette.color(QPalette::Button);
        pairs.push_back({"button label on a button", palette.color(QPalette::ButtonText), button, 4.5});
        pairs.push_back({"selected text on its highlight", palette.color(QPalette::HighlightedText),
                         palette.color(QPalette::Highlight), 4.5});
        // The window, the clip list, the footer and the text field.
        for (const Surface& surface : {surfaces[0], surfaces[1], surfaces[5], surfaces[8]}) {
            const std::string on = std::string(" on ") + surface.name;
            pairs.push_back(
                {"border of key caps, tiles and panes" + on, BrelStyle::border(dark), surface.color, 3});
        }
        pairs.push_back(
            {"border of a key cap on its fill", BrelStyle::border(dark), BrelStyle::controlFill(dark), 3});
        pairs.push_back({"selected row's outline on the list",
                         BrelRowBackground::look(dark, true, false).stroke, BrelStyle::listSurface(dark), 3});
        // Expectations rather than assertions, so one run reports every pair that is too weak,
        // with its colours and ratio.
        for (const Pair& pair : pairs) {
            EXPECT_GE(ratio(pair.foreground, pair.background), pair.minimum)
                << pair.what << ": " << hex(pair.foreground) << " on " << hex(pair.background) << " is "
                << ratio(pair.foreground, pair.background) << ":1";
        }
    }
}

// What the style draws, measured on the drawn pixels.
class DrawnInTheDark : public DarkAppearanceContrastTest
{
protected:
    // Polishing comes first because the size hint depends on the style. The window grows to its
    // hint if needed but is never made smaller than it was, and grab() paints it without showing
    // it. The tests read the geometry of child widgets only after this call, when the layout has
    // placed them.
    static QImage draw(QWidget& widget)
    {
        widget.ensurePolished();
        widget.resize(widget.sizeHint().expandedTo(widget.size()));
        return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The highest contrast of a pixel of `area` against `background`.
    static double strongest(const QImage& image, const QRect& area, const QColor& background)
    {
        // 1 is the lowest ratio there is, so an area outside the image gives 1 and fails the
        // minimum.
        double best = 1;
        const QRect inside = area.intersected(image.rect());
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
        // <= in both loops.
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                best = std::max(best, ratio(QColor(image.pixel(x, y)), background));
            }
        }
        return best;
    }
};

TEST_F(DrawnInTheDark, DividersAreSeparatorLinesNeitherFaintNorGlaring)
{
    // A style may draw a plain and a sunken line in different ways, so both are measured.
    for (const QFrame::Shadow shadow : {QFrame::Plain, QFrame::Sunken}) {
        QWidget window;
        // Without this the window would not fill itself with its palette colour, which the lines
        // are measured against.
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* line = new QFrame(&window);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(shadow);
        layout->addWidget(line);
        window.resize(200, 40);
        const QImage image = draw(window);
        const QColor background = window.palette().color(QPalette::Window);
        const QRect drawn = line->geometry();
        const double contrast = strongest(image, drawn, background);
        const double textContrast = ratio(window.palette().color(QPalette::WindowText), background);
        EXPECT_GE(contrast, 3) << (shadow == QFrame::Plain ? "plain" : "sunken");
        // The upper limit: a divider must stay weaker than text on the same background.
        EXPECT_LT(contrast, textContrast)
            << (shadow == QFrame::Plain ? "plain" : "sunken") << ": a divider drawn in the text colour";
    }
}

TEST_F(DrawnInTheDark, AnUncheckedCheckBoxHasAVisibleOutline)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    auto* box = new QCheckBox(QStringLiteral("Keep forever"), &window);
    layout->addWidget(box);
    window.resize(200, 40);
    const QImage image = draw(window);
    QStyleOptionButton option;
    option.initFrom(box);
    // The style gives the indicator in the coordinates of the check box. Moving it by the box's
    // position makes it fit the image of the window.
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
    // The strongest pixel decides, so a thin outline is enough and the empty middle does not count
    // against it.
    EXPECT_GE(strongest(image, indicator, window.palette().color(QPalette::Window)), 3);
}

TEST_F(DrawnInTheDark, ASelectedSegmentStandsApartAndItsLabelReads)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&window);
    layout->setSpacing(0);
    auto* selected = new QPushButton(QStringLiteral("All"), &window);
    auto* other = new QPushButton(QStringLiteral("Text"), &window);
    for (QPushButton* segment : {selected, other}) {
        segment->setCheckable(true);
        // The fixed size makes the sample points below reliable: 5 pixels from the left edge is
        // still fill, and the label lies well inside.
        segment->setFixedSize(110, 26);
        layout->addWidget(segment);
    }
    selected->setChecked(true);
    window.resize(240, 40);
    const QImage image = draw(window);
    // The fill, beside the outline and away from the label.
    const auto fillOf = [&](QPushButton* segment) {
        return QColor(image.pixel(segment->geometry().left() + 5, segment->geometry().center().y()));
    };
    const QColor selectedFill = fillOf(selected);
    // The selected fill has to stand out from its neighbour and, in the next check, from the
    // window. The unselected fill may blend into the window.
    EXPECT_GE(ratio(selectedFill, fillOf(other)), 3) << hex(selectedFill) << " beside " << hex(fillOf(other));
    EXPECT_GE(ratio(selectedFill, window.palette().color(QPalette::Window)), 3) << hex(selectedFill);
    // 30 pixels off each side and 5 off the top and bottom leave 50 by 16 in the middle. The
    // outline is kept out, as it could otherwise supply the contrast that the label has to show.
    const QRect label = selected->geometry().adjusted(30, 5, -30, -5);
    EXPECT_GE(strongest(image, label, selectedFill), 4.5);
}

} // namespace
} // namespace tambrel
