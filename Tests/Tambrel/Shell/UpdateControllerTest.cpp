#include "Shell/UpdateController.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tambrel;

// No update framework exists here: the controller must never claim it can check, and the
// settings it mirrors must stay off whatever is asked of it.
TEST(UpdateControllerTest, CannotCheckAndSettingsStayOff)
{
    UpdateController controller;
    int published = 0;
    const auto count = [&published](bool) { ++published; };
    QObject::connect(&controller, &UpdateController::automaticallyChecksForUpdatesChanged, count);
    QObject::connect(&controller, &UpdateController::automaticallyDownloadsUpdatesChanged, count);
    QObject::connect(&controller, &UpdateController::canCheckForUpdatesChanged, count);
    QObject::connect(&controller, &UpdateController::allowsAutomaticDownloadsChanged, count);

    EXPECT_FALSE(controller.canCheckForUpdates());
    EXPECT_FALSE(controller.checkForUpdates());
    controller.setAutomaticallyChecksForUpdates(true);
    controller.setAutomaticallyDownloadsUpdates(true);
    QCoreApplication::processEvents();

    EXPECT_FALSE(controller.canCheckForUpdates());
    EXPECT_FALSE(controller.automaticallyChecksForUpdates());
    EXPECT_FALSE(controller.automaticallyDownloadsUpdates());
    EXPECT_FALSE(controller.allowsAutomaticDownloads());
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(UpdateController::unavailableExplanation().isEmpty());
}
