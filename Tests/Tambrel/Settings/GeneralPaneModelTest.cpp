/*
 * Checks how the general settings pane converts the inactivity time between minutes and stored
 * seconds, and how a change to the launch-at-login preference reaches the login item. The fixture
 * joins a real model to fresh preferences, a view model and a fake login item. A login test writes
 * the preference, runs the event loop with settle(), and then reads the recorded calls, the
 * preference and the alert text. The conversions are static and are tested without the fixture.
 */
#include "Settings/GeneralPaneModel.h"

#include "Settings/SettingsViewModel.h"
#include "SettingsTesting.h"
#include "Shell/UpdateController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

struct MinutesCase
{
    double seconds;
    int64_t minutes;
};

// A login item that fails while `failing` holds, and records every call.
struct FakeLoginItem
{
    std::function<bool(bool)> failing = [](bool) { return false; };
    std::vector<bool> calls;

    // The closure holds a pointer to this object, so the fake must stay in place for as long as
    // the model can call it.
    GeneralPaneModel::SetLoginItem function()
    {
        return [this](bool enabled) -> GeneralPaneModel::LoginItemResult {
            // Recorded before the outcome is decided, so failed attempts appear in the expected
            // lists too.
            calls.push_back(enabled);
            if (failing(enabled)) {
                return FileSystemError{"mkdir", QStringLiteral("/autostart"), 13};
            }
            return std::monostate{};
        };
    }
};

class GeneralPaneModelTest : public ::testing::Test
{
protected:
    GeneralPaneModelTest()
        : preferences(makePreferences()), model(*preferences, updater, view, loginItem.function())
    {
    }

    // A failed change sets the preference again, and that second change may need a turn of its
    // own, so some tests call this more than once.
    void settle() { QCoreApplication::processEvents(); }
    bool userSet() const { return preferences->defaults().boolValue(PreferenceKeys::launchAtLoginUserSet); }

    std::unique_ptr<AppPreferences> preferences;
    UpdateController updater;
    SettingsViewModel view;
    FakeLoginItem loginItem;
    // Declared last because members are built in declaration order and this one is built from
    // those above, including the closure from loginItem.
    GeneralPaneModel model;
};

} // namespace

TEST(GeneralPaneMinutesTest, StoredSecondsShowAsWholeMinutesWithinRange)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Values round to the nearest minute and are then held in range: 89 / 60 is 1.48 and gives 1,
    // 90 / 60 is 1.5 and gives 2, while zero and negative times rise to 1. Not-a-number has no
    // nearest minute and gives 5, which is also what fresh preferences show. The range check has
    // to come before the conversion to an integer, since converting an out-of-range double is
    // undefined in C++.
    const std::vector<MinutesCase> cases = {
        {300, 5},
        {30, 1}, // half a minute rounds up
        {89, 1},
        {90, 2},
        {0, 1},
        {-600, 1},
        {-infinity, 1},
        {std::numeric_limits<double>::quiet_NaN(), 5},
        {infinity, GeneralPaneModel::maximumInactivityMinutes},
        {1e300, GeneralPaneModel::maximumInactivityMinutes},
        {9.3e18 * 60, GeneralPaneModel::maximumInactivityMinutes}, // beyond a 64-bit minute count
        {35791.0 * 60, 35791},
    };
    for (const MinutesCase& c : cases) {
        EXPECT_EQ(GeneralPaneModel::minutesFromSeconds(c.seconds), c.minutes) << c.seconds;
    }
    EXPECT_EQ(GeneralPaneModel::secondsFromMinutes(10), 600.0);
    EXPECT_EQ(GeneralPaneModel::secondsFromMinutes(0), 60.0);
    // 35791 minutes are 2,147,460,000 ms, just under the 32-bit maximum of 2,147,483,647; one more
    // minute would make 2,147,520,000 and overflow it.
    EXPECT_EQ(GeneralPaneModel::secondsFromMinutes(std::numeric_limits<int64_t>::max()), 35791.0 * 60);
    // The longest time still fits a timer's milliseconds.
    EXPECT_LE(GeneralPaneModel::secondsFromMinutes(std::numeric_limits<int64_t>::max()) * 1000,
              double(std::numeric_limits<int>::max()));
}

TEST_F(GeneralPaneModelTest, TheMinutesSettingStoresSeconds)
{
    EXPECT_EQ(model.inactivityMinutes(), 5);
    model.setInactivityMinutes(10);
    EXPECT_EQ(preferences->inactivitySeconds(), 600.0);
    model.setInactivityMinutes(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(model.inactivityMinutes(), GeneralPaneModel::maximumInactivityMinutes);
}

TEST_F(GeneralPaneModelTest, TheAppearanceCaptionFollowsTheChoice)
{
    EXPECT_EQ(model.appearanceCaption(), QStringLiteral("Follows the current system appearance."));
    preferences->setAppearance(AppearancePreference::dark);
    EXPECT_EQ(model.appearanceCaption(), QStringLiteral("Overrides the system for Harnix only."));
}

TEST_F(GeneralPaneModelTest, ASuccessfulLoginItemChangeRecordsTheUsersChoice)
{
    preferences->setLaunchAtLogin(false);
    settle();
    EXPECT_EQ(loginItem.calls, (std::vector<bool>{false}));
    EXPECT_TRUE(userSet());
    EXPECT_FALSE(view.launchError());
}

TEST_F(GeneralPaneModelTest, AFailedChangeShowsTheAlertAndPutsTheSwitchBack)
{
    // Only turning on fails, so the revert to off can succeed.
    loginItem.failing = [](bool enabled) { return enabled; };
    preferences->setLaunchAtLogin(false);
    settle();
    preferences->setLaunchAtLogin(true); // cannot be written
    settle();
    settle();
    EXPECT_EQ(view.launchError(), QStringLiteral("Harnix could not update the login item."));
    EXPECT_FALSE(preferences->launchAtLogin());
    // Turned on (failed), then off again (the revert, applied).
    EXPECT_EQ(loginItem.calls, (std::vector<bool>{false, true, false}));
}

TEST_F(GeneralPaneModelTest, AChangeThatFailsBothWaysStopsAfterOneMessage)
{
    loginItem.failing = [](bool) { return true; };
    preferences->setLaunchAtLogin(false);
    // Off fails and the preference goes back to on; applying that fails as well, and there it must
    // end. The many turns would expose a model that kept switching between the two values.
    for (int turn = 0; turn < 10; ++turn) {
        settle();
    }
    EXPECT_EQ(loginItem.calls, (std::vector<bool>{false, true}));
    EXPECT_TRUE(preferences->launchAtLogin()); // the former value
    EXPECT_EQ(view.launchError(), QStringLiteral("Harnix could not update the login item."));
    // Neither write succeeded, so no choice of the user is recorded.
    EXPECT_FALSE(userSet());

    // The next change by the user is handled afresh.
    view.dismissLaunchError();
    loginItem.failing = [](bool) { return false; };
    preferences->setLaunchAtLogin(false);
    settle();
    EXPECT_EQ(loginItem.calls.back(), false);
    EXPECT_TRUE(userSet());
    EXPECT_FALSE(view.launchError());
}
