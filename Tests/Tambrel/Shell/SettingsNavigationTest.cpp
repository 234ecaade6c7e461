/*
 * Pins the settings panes' stored texts, titles and order, and the way the current pane is
 * published. Raw texts are matched exactly, with a separate lookup that falls back to the general
 * pane. SettingsNavigation holds the selection and signals each assignment after storing it.
 */
#include "Shell/SettingsNavigation.h"
#include "Shell/SettingsPane.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(SettingsPaneTest, RawValuesTitlesAndOrder)
{
    struct Case
    {
        SettingsPane pane;
        const char* raw;
        const char* title;
    };
    const Case cases[] = {
        {SettingsPane::general, "general", "General"},
        {SettingsPane::history, "history", "History"},
        {SettingsPane::privacy, "privacy", "Privacy"},
        {SettingsPane::shortcuts, "shortcuts", "Shortcuts"},
    };
    // Asserted before the loop, which indexes both lists. A pane added without a row here stops
    // the test at this line.
    ASSERT_EQ(SettingsPanes::allCases.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].raw);
        EXPECT_EQ(SettingsPanes::allCases[i], cases[i].pane);
        EXPECT_EQ(SettingsPanes::rawValue(cases[i].pane), QLatin1String(cases[i].raw));
        EXPECT_EQ(SettingsPanes::fromRawValue(QString::fromLatin1(cases[i].raw)), cases[i].pane);
        EXPECT_EQ(SettingsPanes::title(cases[i].pane), QLatin1String(cases[i].title));
    }
}

TEST(SettingsPaneTest, OtherTextsNameNoPane)
{
    // Case, surrounding spaces and extra letters all count, so "General" is no match; it yields
    // the general pane below only through the fallback.
    for (const char* text : {"", "General", "HISTORY", " privacy", "shortcuts ", "advanced", "generalx"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SettingsPanes::fromRawValue(QString::fromUtf8(text)), std::nullopt);
        EXPECT_EQ(SettingsPanes::fromRawValueOrGeneral(QString::fromUtf8(text)), SettingsPane::general);
    }
    // A known text must still win over the fallback; privacy is used because general would pass
    // either way.
    EXPECT_EQ(SettingsPanes::fromRawValueOrGeneral(u"privacy"), SettingsPane::privacy);
}

TEST(SettingsNavigationTest, StartsOnTheGivenPaneAndPublishesEveryAssignment)
{
    SettingsNavigation navigation(SettingsPane::privacy);
    EXPECT_EQ(navigation.selection(), SettingsPane::privacy);

    std::vector<SettingsPane> seen;
    std::vector<SettingsPane> heldWhenSeen;
    // Runs inside setSelection, so reading the selection here shows whether the new value was
    // stored before the signal went out.
    QObject::connect(&navigation, &SettingsNavigation::selectionChanged, [&](SettingsPane pane) {
        seen.push_back(pane);
        heldWhenSeen.push_back(navigation.selection());
    });
    navigation.setSelection(SettingsPane::shortcuts);
    // Assigning the pane already selected must signal again, hence three entries for two different
    // panes. Suppressing unchanged values would break this.
    navigation.setSelection(SettingsPane::shortcuts);
    navigation.setSelection(SettingsPane::general);

    const std::vector<SettingsPane> expected = {SettingsPane::shortcuts, SettingsPane::shortcuts,
                                                SettingsPane::general};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(heldWhenSeen, expected); // subscribers already see the new value
    EXPECT_EQ(navigation.selection(), SettingsPane::general);
}
