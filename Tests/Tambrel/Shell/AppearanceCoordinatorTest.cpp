#include "Shell/AppearanceCoordinator.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"

#include <QApplication>
#include <QPalette>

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
