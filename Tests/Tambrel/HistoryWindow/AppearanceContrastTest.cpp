/*
 * Measures whether the application's colours can be read, in two ways: by calculation from the
 * colours BrelStyle and its relatives return, and from the pixels of widgets drawn off screen. The
 * fixture switches the whole application to the appearance under test before the body runs and
 * back to the system one afterwards, so palettes must be read inside the test. Translucent colours
 * are first laid on their background, and the contrast ratio is then taken between the opaque
 * results. A further test compares moved colours with those of the desktop's unmended palette.
 */
#include "HistoryWindow/TextSyntaxHighlighter.h"
#include "Shell/AppearanceCoordinator.h"
#include "Style/BrelRowBackground.h"
#include "Style/BrelStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Both appearances are made to be read: text stands at 4.5:1 or more against what is behind it,
// dividers, outlines and selected states at 3:1 or more (the WCAG contrast ratio of relative
// luminances). Measured in the desktop's own palette ("system", here the toolkit's light one), the
// light appearance chosen in the settings, and the dark one.
namespace tambrel {
namespace {

// Runs from 1 for two equal colours to 21 for black and white, whichever comes first.
double ratio(const QColor& a, const QColor& b)
{
    return BrelStyle::contrastRatio(a, b);
}

// `over` (with its opacity) laid on the opaque `under`.
QColor composite(const QColor& under, const QColor& over)
{
    // Each channel goes from the lower colour toward the upper one by the opacity: black at 0.25
    // on white gives 1 + 0.25 * (0 - 1) = 0.75. The opacity of `under` is ignored and the result
    // is opaque.
    const double a = over.alphaF();
    const auto mix = [a](double below, double above) { return below + a * (above - below); };
    return QColor::fromRgbF(float(mix(under.redF(), over.redF())), float(mix(under.greenF(), over.greenF())),
                            float(mix(under.blueF(), over.blueF())));
}

QColor rowLook(const BrelAppearance& appearance, bool selected, bool hovering)
{
    // The tint lies over the fill, and the fill is taken as opaque, so the result is the colour
    // that text in the row stands on.
    const BrelRowBackground look = BrelRowBackground::look(appearance, selected, hovering);
    return composite(look.fill, look.tint);
}

std::string hex(const QColor& color)
{
    // With opacity the form is #AARRGGBB, alpha first, so a translucent colour can be told from an
    // opaque one in a failure message.
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb).toStdString();
}

std::string nameOf(AppearancePreference appearance)
{
    switch (appearance) {
    case AppearancePreference::system:
        return "system";
    case AppearancePreference::light:
        return "light";
    case AppearancePreference::dark:
        return "dark";
    }
    // Reached only by a value outside the enumeration. Leaving out a default case lets the
    // compiler warn when an enumerator is added and not named here.
    return "?";
}

class AppearanceContrastTest : public ::testing::TestWithParam<AppearancePreference>
{
protected:
    void SetUp() override { AppearanceCoordinator::applyToApplication(GetParam()); }
    // The appearance belongs to the application, not to the test, so it would otherwise carry over
    // into whatever runs next.
    void TearDown() override { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
};

TEST_P(AppearanceContrastTest, TextReadsAndMarksStandOutOnEverySurfaceOfTheStyle)
{
    const BrelAppearance look{QApplication::palette(), false};
    // Makes sure the appearance took effect before its colours are judged. The system one is
    // expected to be light, so a dark desktop palette stops the test here.
    ASSERT_EQ(look.isDark(), GetParam() == AppearancePreference::dark);
    const QPalette& palette = look.palette;
    const QColor text = palette.color(QPalette::WindowText);
    const QColor secondary = BrelStyle::secondaryText(look);
    const QColor accentSoft = BrelStyle::accentSoft(look);
    struct Surface
    {
        const char* name;
        QColor color;
    };
    // The order counts: the border checks below pick the window, clip list, footer and text field
    // by their indices 0, 1, 5 and 8.
    const Surface surfaces[] = {
        {"window", BrelStyle::surface(look)},
        {"clip list", BrelStyle::listSurface(look)},
        {"row", rowLook(look, false, false)},
        {"hovered row", rowLook(look, false, true)},
        {"selected row", rowLook(look, true, false)},
        {"footer", BrelStyle::footerFill(look)},
        {"recognized-text pane", BrelStyle::faintFill(look)},
        {"key cap", BrelStyle::controlFill(look)},
        {"text field", palette.color(QPalette::Base)},
    };
    struct Pair
    {
        std::string what;
        QColor foreground; // laid on the background with its opacity
        QColor background;
        double minimum;
    };
    std::vector<Pair> pairs;
    // Nine checks for each surface, three kinds of text and six highlight roles, which makes 81
    // for the nine surfaces.
    for (const Surface& surface : surfaces) {
        const std::string on = std::string(" on ") + surface.name;
        pairs.push_back({"text" + on, text, surface.color, 4.5});
        pairs.push_back({"secondary text" + on, secondary, surface.color, 4.5});
        pairs.push_back({"accent text and symbols" + on, accentSoft, surface.color, 4.5});
        for (const HighlightRole role :
             {HighlightRole::number, HighlightRole::keyword, HighlightRole::key, HighlightRole::string,
              HighlightRole::comment, HighlightRole::blockMarker}) {
            pairs.push_back({"highlighted code (role " + std::to_string(int(role)) + ")" + on,
                             TextSyntaxHighlighter::color(role, look), surface.color, 4.5});
        }
    }
    const QColor button = palette.color(QPalette::Button);
    pairs.push_back({"button label on a button", palette.color(QPalette::ButtonText), button, 4.5});
    pairs.push_back(
        {"a destructive command's label on its button", BrelStyle::destructiveText(look), button, 4.5});
    pairs.push_back({"placeholder of an empty text field", palette.color(QPalette::PlaceholderText),
                     palette.color(QPalette::Base), 4.5});
    pairs.push_back({"selected text on its highlight", palette.color(QPalette::HighlightedText),
                     palette.color(QPalette::Highlight), 4.5});
    for (const Surface& surface : {surfaces[0], surfaces[1], surfaces[5], surfaces[8]}) {
        const std::string on = std::string(" on ") + surface.name;
        pairs.push_back(
            {"border of key caps, tiles and panes" + on, BrelStyle::border(look), surface.color, 3});
    }
    // The border has two sides: the loop above holds it against the surfaces around it, this pair
    // against the fill it encloses.
    pairs.push_back(
        {"border of a key cap on its fill", BrelStyle::border(look), BrelStyle::controlFill(look), 3});
    // The outline carries the selected state, so it is the stroke that needs 3:1. The row's fill
    // is checked above, as a background for text.
    pairs.push_back({"selected row's outline on the list", BrelRowBackground::look(look, true, false).stroke,
                     BrelStyle::listSurface(look), 3});
    for (const Pair& pair : pairs) {
        // The foreground is measured as it appears, since opacity lowers its contrast; an opaque
        // one comes through unchanged.
        const QColor shown = composite(pair.background, pair.foreground);
        EXPECT_GE(ratio(shown, pair.background), pair.minimum)
            << nameOf(GetParam()) << ": " << pair.what << ": " << hex(pair.foreground) << " on "
            << hex(pair.background) << " is " << ratio(shown, pair.background) << ":1";
    }
}

// Where a colour is moved to read, it keeps its tone and moves no further than it must: the grey
// stays a grey and the accent keeps its hue, each a step short of the least ratio falls below it,
// and a colour that reads already is left as the desktop gives it. (The dark palette is our own,
// its colours chosen to read; the table above holds it.)
class MovedFromTheDesktops : public AppearanceContrastTest
{
};

TEST_P(MovedFromTheDesktops, AColourMovedToReadKeepsItsToneAndMovesTheLeast)
{
    // Taken before the appearance is switched back and forth below, so it holds the colours shown
    // in the appearance under test.
    const BrelAppearance look{QApplication::palette(), false};
    const QPalette& palette = look.palette;
    const QColor window = palette.color(QPalette::Window);
    struct Moved
    {
        const char* what;
        QColor given;
        QColor shown;
    };
    // In the light appearance the moved colours are compared with the style's standard palette;
    // for the system one it is replaced just below.
    QPalette desktop = QApplication::style()->standardPalette();
    if (GetParam() == AppearancePreference::system) {
        // The desktop's own palette, unmended: the light appearance stops following the desktop,
        // so nothing mends it while it is read.
        AppearanceCoordinator::applyToApplication(AppearancePreference::light);
        // Setting a default-constructed palette drops the one set on the application, so the next
        // line reads what the desktop itself provides.
        QApplication::setPalette(QPalette());
        desktop = QApplication::palette();
        // Back to the appearance under test, since the comparisons below still ask BrelStyle for
        // colours.
        AppearanceCoordinator::applyToApplication(GetParam());
    }
    // The placeholder colour may be translucent, so both sides of that entry are laid on the
    // window colour; otherwise a change in opacity alone would not show in the lightness.
    const Moved moved[] = {
        {"secondary text", composite(window, desktop.color(QPalette::PlaceholderText)),
         composite(window, BrelStyle::secondaryText(look))},
        {"accent text", desktop.color(QPalette::Highlight), BrelStyle::accentSoft(look)},
        {"border", desktop.color(QPalette::Mid), BrelStyle::border(look)},
    };
    for (const Moved& colour : moved) {
        const std::string what =
            nameOf(GetParam()) + ": " + colour.what + " " + hex(colour.given) + " -> " + hex(colour.shown);
        // Only light appearances run this test, and on a light background a colour gains contrast
        // by getting darker, so it may never come out lighter than it was given.
        EXPECT_LE(colour.shown.lightnessF(), colour.given.lightnessF()) << what;
        // A grey has no meaningful hue, so below 2 % saturation the test asks that no tone is
        // added instead of comparing hues.
        if (colour.given.hslSaturationF() < 0.02) {
            EXPECT_LT(colour.shown.hslSaturationF(), 0.02) << what << ": a grey stays a grey";
        } else {
            // Hue runs from 0 to 1 around the colour circle, so the tolerance is 3.6 degrees.
            EXPECT_NEAR(colour.shown.hslHueF(), colour.given.hslHueF(), 0.01) << what << ": the hue is kept";
        }
    }
    // The least move: 1 % less of the way to the text colour falls short on the window.
    const QColor secondary = BrelStyle::secondaryText(look);
    const QColor placeholder = desktop.color(QPalette::PlaceholderText);
    // An unmoved colour has no move to measure.
    if (secondary != placeholder) {
        const QColor text = palette.color(QPalette::WindowText);
        // How far the placeholder went toward the text colour, by its opacity or its shade.
        const double fraction =
            placeholder.alpha() < 255
                ? (secondary.alphaF() - placeholder.alphaF()) / (1.0 - placeholder.alphaF())
                : (secondary.lightnessF() - placeholder.lightnessF()) /
                      (text.lightnessF() - placeholder.lightnessF());
        // With a placeholder at opacity 0.5 and a secondary text at 0.7, the fraction is (0.7 -
        // 0.5) / (1 - 0.5) = 0.4. A move of a hundredth or less would leave too little to step
        // back from.
        ASSERT_GT(fraction, 0.01);
        // Steps back by slightly more than a hundredth, so 0.4 becomes 0.389.
        const QColor lessMoved = BrelStyle::blended(placeholder, fraction - 0.011, text);
        QList<double> ratios;
        for (const QColor& surface :
             {BrelStyle::surface(look), BrelStyle::listSurface(look), rowLook(look, false, false),
              rowLook(look, false, true), rowLook(look, true, false), palette.color(QPalette::Base)}) {
            ratios.push_back(ratio(composite(surface, lessMoved), surface));
        }
        // The least ratio decides, because the colour has to read on all six surfaces: one of them
        // below 4.5 is enough to justify the full move.
        EXPECT_LT(*std::min_element(ratios.cbegin(), ratios.cend()), 4.5)
            << hex(lessMoved) << " would have read: the secondary text was moved further than it had to be";
    }
}

// What the style draws, measured on the drawn pixels.
class Drawn : public AppearanceContrastTest
{
protected:
    static QImage draw(QWidget& widget)
    {
        widget.ensurePolished();
        // Takes the larger of the hint and the present size in each direction: a window of 200 by
        // 40 with a hint of 120 by 60 is drawn at 200 by 60.
        widget.resize(widget.sizeHint().expandedTo(widget.size()));
        return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The highest contrast of a pixel of `area` against `background`.
    static double strongest(const QImage& image, const QRect& area, const QColor& background)
    {
        // The lowest ratio there is, so an area with no pixels in the image fails the minimum
        // checks instead of passing them.
        double best = 1;
        const QRect inside = area.intersected(image.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                best = std::max(best, ratio(QColor(image.pixel(x, y)), background));
            }
        }
        return best;
    }
};

TEST_P(Drawn, DividersAreSeparatorLinesNeitherFaintNorGlaring)
{
    // A plain and a sunken line are separate requests to the style, so both are held to the same
    // limits.
    for (const QFrame::Shadow shadow : {QFrame::Plain, QFrame::Sunken}) {
        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* line = new QFrame(&window);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(shadow);
        layout->addWidget(line);
        window.resize(200, 40);
        const QImage image = draw(window);
        const QColor background = window.palette().color(QPalette::Window);
        // Read after drawing, as the layout has not placed the line before that.
        const QRect drawn = line->geometry();
        const double contrast = strongest(image, drawn, background);
        // The upper limit: a divider must stay weaker than text on the same background.
        const double textContrast = ratio(window.palette().color(QPalette::WindowText), background);
        const std::string what = nameOf(GetParam()) + (shadow == QFrame::Plain ? ", plain" : ", sunken");
        EXPECT_GE(contrast, 3) << what;
        EXPECT_LT(contrast, textContrast) << what << ": a divider drawn in the text colour";
    }
}

TEST_P(Drawn, AnUncheckedCheckBoxHasAVisibleOutline)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    // Left unchecked so that there is no check mark in the indicator whose pixels could pass for
    // the outline.
    auto* box = new QCheckBox(QStringLiteral("Keep forever"), &window);
    layout->addWidget(box);
    window.resize(200, 40);
    const QImage image = draw(window);
    QStyleOptionButton option;
    // The indicator's place comes from the style and is relative to the check box, so it is moved
    // by the box's position to fit the image of the window.
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
    EXPECT_GE(strongest(image, indicator, window.palette().color(QPalette::Window)), 3) << nameOf(GetParam());
}

TEST_P(Drawn, ASelectedSegmentStandsApartAndItsLabelReads)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&window);
    layout->setSpacing(0);
    auto* selected = new QPushButton(QStringLiteral("All"), &window);
    auto* other = new QPushButton(QStringLiteral("Text"), &window);
    for (QPushButton* segment : {selected, other}) {
        // Without this, setChecked() below would have no effect.
        segment->setCheckable(true);
        // A fixed size keeps the sample point and the label area, both given in pixels from the
        // edges, inside the button.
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
    const std::string what = nameOf(GetParam());
    EXPECT_GE(ratio(selectedFill, fillOf(other)), 3)
        << what << ": " << hex(selectedFill) << " beside " << hex(fillOf(other));
    EXPECT_GE(ratio(selectedFill, window.palette().color(QPalette::Window)), 3)
        << what << ": " << hex(selectedFill);
    // Leaves 50 by 16 pixels in the middle of the 110 by 26 button, so the strongest contrast
    // found comes from the label and not from the outline.
    const QRect label = selected->geometry().adjusted(30, 5, -30, -5);
    EXPECT_GE(strongest(image, label, selectedFill), 4.5) << what;
}

const auto appearances =
    ::testing::Values(AppearancePreference::system, AppearancePreference::light, AppearancePreference::dark);
const auto appearanceName = [](const ::testing::TestParamInfo<AppearancePreference>& info) {
    return nameOf(info.param);
};
// Parameterized tests belong to the exact fixture they name, so each fixture needs its own
// instantiation, and the derived ones do not repeat the tests of their base.
INSTANTIATE_TEST_SUITE_P(EachAppearance, AppearanceContrastTest, appearances, appearanceName);
INSTANTIATE_TEST_SUITE_P(EachAppearance, Drawn, appearances, appearanceName);
INSTANTIATE_TEST_SUITE_P(EachLightAppearance, MovedFromTheDesktops,
                         ::testing::Values(AppearancePreference::system, AppearancePreference::light), appearanceName);

} // namespace
} // namespace tambrel
