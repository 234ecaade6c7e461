/*
 * Checks that a window frame is stored as "x y width height" under a key made from the window's
 * name, that text not in this form is rejected as a whole, and that a restored frame is fitted to
 * the present screens.
 */
#include "App/WindowFrameAutosave.h"
#include "Shell/InMemorySettingsDomain.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(WindowFrameAutosaveTest, AStoredFrameIsReadOnlyWhenWhole)
{
    InMemorySettingsDomain settings;
    WindowFrameAutosave::save(settings, QStringLiteral("TambrelSettingsWindow"), QRect(120, 80, 700, 600));
    EXPECT_EQ(settings.stringValue(QStringLiteral("NSWindow Frame TambrelSettingsWindow")),
              QStringLiteral("120 80 700 600"));
    EXPECT_EQ(WindowFrameAutosave::parse(QStringLiteral("-5 80 700 600")), QRect(-5, 80, 700, 600));
    // Covers empty text, too few and too many fields, a non-number, and a zero or negative size. A
    // negative position is valid, as above.
    for (const char* broken : {"", "1 2 3", "1 2 3 4 5", "a 2 3 4", "1 2 0 4", "1 2 3 -4"}) {
        EXPECT_EQ(WindowFrameAutosave::parse(QString::fromLatin1(broken)), std::nullopt) << broken;
    }
}

TEST(WindowFrameAutosaveTest, ARememberedFrameIsFittedToTheScreensOfThisRun)
{
    const QList<QRect> screens = {QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
    const QSize minimum(600, 500);
    struct Case
    {
        const char* name;
        QRect frame;
        std::optional<QRect> expected;
    };
    // The second screen ends at 1280 + 1920 = 3200, so a frame 640 wide moves back to 3200 - 640 =
    // 2560. The frame at 1200 has 80 pixels on the first screen and 560 on the second, so it moves
    // to 1280.
    const Case cases[] = {
        {"wholly on the first screen", QRect(100, 100, 640, 580), QRect(100, 100, 640, 580)},
        {"on the second screen", QRect(1500, 200, 700, 600), QRect(1500, 200, 700, 600)},
        {"hanging off the right edge", QRect(2900, 100, 640, 580), QRect(2560, 100, 640, 580)},
        {"above the top", QRect(100, -300, 640, 580), QRect(100, 0, 640, 580)},
        {"across both, mostly the second", QRect(1200, 100, 640, 580), QRect(1280, 100, 640, 580)},
        {"taller than its screen", QRect(100, 100, 640, 2000), QRect(100, 0, 640, 1024)},
        {"smaller than the window may be", QRect(100, 100, 200, 100), QRect(100, 100, 600, 500)},
        {"on a screen that is gone", QRect(5000, 3000, 640, 580), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowFrameAutosave::clamped(c.frame, screens, minimum), c.expected);
    }
}
