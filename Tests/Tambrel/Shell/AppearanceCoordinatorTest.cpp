#include "Shell/AppearanceCoordinator.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Style/BrelStyle.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

#include <cstdlib>

#include <gtest/gtest.h>

using namespace tambrel;

TEST(AppearanceCoordinatorTest, AppliesNowAndOnLaterChangesUntilDestroyed)
{
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>(Json{{"appearance", "light"}}));
    std::vector<AppearancePreference> applied;
    auto coordinator = std::make_unique<AppearanceCoordinator>(
        preferences, [&](AppearancePreference a) { applied.push_back(a); });
    EXPECT_EQ(applied, std::vector<AppearancePreference>{AppearancePreference::light});

    preferences.setAppearance(AppearancePreference::dark);
    EXPECT_EQ(applied.size(), 1u); // delivered on the next turn
    QCoreApplication::processEvents();
    EXPECT_EQ(applied,
              (std::vector<AppearancePreference>{AppearancePreference::light, AppearancePreference::dark}));

    preferences.setAppearance(AppearancePreference::system);
    coordinator.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied.size(), 2u);
}

TEST(AppearanceCoordinatorTest, DarkAndSystemPalettes)
{
    const QPalette original = QApplication::palette();
    AppearanceCoordinator::applyToApplication(AppearancePreference::dark);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    AppearanceCoordinator::applyToApplication(AppearancePreference::system);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), original.color(QPalette::Window));
}

namespace {

// Puts the application back in the system appearance when a test ends.
struct SystemAppearanceAfterwards
{
    ~SystemAppearanceAfterwards() { AppearanceCoordinator::applyToApplication(AppearancePreference::system); }
};

// The fill of a button as drawn now: halfway down, inside its outline and left of its text.
QColor fillOf(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    return image.pixelColor(8, image.height() / 2);
}

} // namespace

// Dividers, frames and bevels draw with the palette's shade roles: none of them may stay light.
TEST(AppearanceCoordinatorTest, TheDarkPaletteHasNoLightShadeOrDisabledRole)
{
    const SystemAppearanceAfterwards restore;
    AppearanceCoordinator::applyToApplication(AppearancePreference::dark);
    const QPalette dark = QApplication::palette();
    for (const QPalette::ColorRole role : {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark,
                                           QPalette::Shadow, QPalette::Button, QPalette::AlternateBase}) {
        EXPECT_LT(dark.color(QPalette::Active, role).lightness(), 110) << role;
        EXPECT_LT(dark.color(QPalette::Disabled, role).lightness(), 110) << role;
    }
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        EXPECT_LT(dark.color(QPalette::Disabled, role).lightness(), 110) << role;
    }
    // A control stands apart from the window it sits on.
    EXPECT_GT(dark.color(QPalette::Button).lightness(), dark.color(QPalette::Window).lightness());
    EXPECT_GT(dark.color(QPalette::Disabled, QPalette::Text).lightness(), 90);
}

// A selected filter or appearance segment, and a pressed button, must be told apart from the rest
// in both appearances.
TEST(AppearanceCoordinatorTest, CheckedAndPressedButtonsStandOutInEitherAppearance)
{
    const SystemAppearanceAfterwards restore;
    for (const AppearancePreference appearance : {AppearancePreference::light, AppearancePreference::dark}) {
        AppearanceCoordinator::applyToApplication(appearance);
        QWidget window;
        QPushButton plain(QStringLiteral("Links"), &window);
        QPushButton checked(QStringLiteral("All"), &window);
        QPushButton pressed(QStringLiteral("Text"), &window);
        for (QPushButton* button : {&plain, &checked, &pressed}) {
            button->setCheckable(true);
            button->resize(120, 28);
        }
        checked.setChecked(true);
        pressed.setDown(true);
        window.show();
        QCoreApplication::processEvents();
        const int idle = fillOf(plain).lightness();
        EXPECT_GE(std::abs(fillOf(checked).lightness() - idle), 12) << int(appearance);
        EXPECT_GE(std::abs(fillOf(pressed).lightness() - idle), 12) << int(appearance);
    }
}

namespace {

// The placeholder as drawn on a text field, against the field.
double placeholderContrast()
{
    const QPalette palette = QApplication::palette();
    const QColor base = palette.color(QPalette::Base);
    return BrelStyle::contrastRatio(BrelStyle::blended(base,
                                                       palette.color(QPalette::PlaceholderText).alphaF(),
                                                       palette.color(QPalette::PlaceholderText)),
                                    base);
}

} // namespace

// The desktop's own palette is followed with the system appearance, but its placeholder text (half
// the text's opacity, about 4:1) is darkened to read; and again when the desktop's palette changes
// while Harnix runs (here a change made as a theme switch would make it). The other roles stay the
// desktop's.
TEST(AppearanceCoordinatorTest, TheSystemAppearanceKeepsTheDesktopsPlaceholderReadableAcrossItsChanges)
{
    SystemAppearanceAfterwards restore;
    AppearanceCoordinator::applyToApplication(AppearancePreference::system);
    const QColor window = QApplication::palette().color(QPalette::Window);
    EXPECT_GE(placeholderContrast(), 4.5);

    QPalette changed = QApplication::palette();
    QColor faint(Qt::black);
    faint.setAlphaF(0.4f);
    changed.setColor(QPalette::PlaceholderText, faint);
    QApplication::setPalette(changed);
    QCoreApplication::processEvents();
    EXPECT_GE(placeholderContrast(), 4.5) << "not mended again after the palette changed";
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), window);

    // The light and dark appearances mend their own palettes.
    AppearanceCoordinator::applyToApplication(AppearancePreference::light);
    EXPECT_GE(placeholderContrast(), 4.5);
    AppearanceCoordinator::applyToApplication(AppearancePreference::dark);
    EXPECT_GE(placeholderContrast(), 4.5);
}
