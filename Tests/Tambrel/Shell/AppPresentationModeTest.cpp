/*
 * Checks when the application's presentation mode changes between regular and accessory. Becoming
 * regular takes effect at once, while the return to accessory is decided on a later event loop
 * turn, by the windows visible then. So the tests request the return first, then call
 * processEvents() and read the mode.
 */
#include "Shell/AppPresentationMode.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// The mode is static state that outlives a test, so it is reset on both sides of each one.
class AppPresentationModeTest : public ::testing::Test
{
protected:
    void SetUp() override { AppPresentationMode::set(PresentationMode::accessory); }
    void TearDown() override { AppPresentationMode::set(PresentationMode::accessory); }
};

} // namespace

TEST_F(AppPresentationModeTest, BecomesRegularAndBackOnTheNextTurnWhenNoWindowRemains)
{
    EXPECT_EQ(AppPresentationMode::current(), PresentationMode::accessory);
    AppPresentationMode::becomeRegular();
    EXPECT_EQ(AppPresentationMode::current(), PresentationMode::regular);

    AppPresentationMode::returnToBackgroundWhenWindowsClose();
    EXPECT_EQ(AppPresentationMode::current(), PresentationMode::regular); // not before the next turn
    QCoreApplication::processEvents();
    EXPECT_EQ(AppPresentationMode::current(), PresentationMode::accessory);
}

TEST_F(AppPresentationModeTest, StaysRegularWhileAMainWindowIsVisibleAtTheNextTurn)
{
    struct Case
    {
        const char* name;
        Qt::WindowType type;
        // Tool and popup windows don't hold the application in regular mode, even while visible.
        bool keepsRegular;
    };
    const Case cases[] = {
        {"window", Qt::Window, true},
        {"dialog", Qt::Dialog, true},
        {"tool", Qt::Tool, false},
        {"popup", Qt::Popup, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each pass: the tool case ends in accessory mode, so the popup case would
        // otherwise pass without any switch.
        AppPresentationMode::becomeRegular();
        QWidget window(nullptr, c.type);
        window.resize(100, 80);
        window.show();
        AppPresentationMode::returnToBackgroundWhenWindowsClose();
        QCoreApplication::processEvents();
        EXPECT_EQ(AppPresentationMode::current(),
                  c.keepsRegular ? PresentationMode::regular : PresentationMode::accessory);
        window.hide();
    }
}

TEST_F(AppPresentationModeTest, AWindowReopenedByAHandBackInTheSameTurnKeepsTheRegularMode)
{
    AppPresentationMode::becomeRegular();
    QWidget panel;
    panel.resize(100, 80);
    // The closing window's hand-back runs on the next turn, queued before the check.
    QMetaObject::invokeMethod(
        &panel, [&panel] { panel.show(); }, Qt::QueuedConnection);
    // The panel is still hidden here, so an immediate check would choose accessory; a deferred one
    // finds it shown.
    AppPresentationMode::returnToBackgroundWhenWindowsClose();
    QCoreApplication::processEvents();
    EXPECT_EQ(AppPresentationMode::current(), PresentationMode::regular);
}
