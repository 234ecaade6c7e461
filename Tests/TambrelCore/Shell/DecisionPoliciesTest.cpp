/*
 * Exercises three stateless yes-or-no policies: whether to scan for password history, whether to
 * refresh one-time codes, and whether to dismiss the history window. Each answer depends on the
 * arguments alone, so the scan policy is checked with a table and the other two with every
 * combination of their flags.
 */
#include "Shell/HistoryWindowDismissalPolicy.h"
#include "Shell/OTPRefreshPolicy.h"
#include "Shell/PasswordHistoryScanPolicy.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(PasswordHistoryScanPolicyTest, ScansWhenEnabledAndAskedOrVersionDiffers)
{
    struct Case
    {
        bool isEnabled;
        std::optional<int> savedVersion;
        int currentVersion;
        bool explicitlyRequested;
        bool scan;
    };
    // Disabled wins over an explicit request. When enabled, a request scans even if the versions
    // match, and otherwise any difference does: a missing version, an older 4, or a newer 6
    // against 5.
    const Case cases[] = {
        {false, std::nullopt, 5, true, false},
        {false, 4, 5, false, false},
        {false, std::nullopt, 5, false, false},
        {true, 5, 5, true, true},
        {true, 5, 5, false, false},
        {true, std::nullopt, 5, false, true},
        {true, 4, 5, false, true},
        {true, 6, 5, false, true},
        {true, std::nullopt, 5, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasswordHistoryScanPolicy::shouldScan(c.isEnabled, c.savedVersion, c.currentVersion,
                                                        c.explicitlyRequested),
                  c.scan)
            << c.isEnabled << " " << c.savedVersion.value_or(-1) << " " << c.explicitlyRequested;
    }
}

TEST(OTPRefreshPolicyTest, RefreshesOnlyVisibleCardsOnThePasswordTabOutsideTheHistory)
{
    // Bits 0, 1 and 2 stand for tab, embedded and visible. Only 5, which is tab and visible
    // without embedded, may refresh.
    for (int bits = 0; bits < 8; ++bits) {
        const bool tab = bits & 1, embedded = bits & 2, visible = bits & 4;
        EXPECT_EQ(OTPRefreshPolicy::shouldRefresh(tab, embedded, visible), bits == (1 | 4)) << bits;
    }
}

TEST(HistoryWindowDismissalPolicyTest, DismissesOnlyWithNothingInProgress)
{
    // Walks all sixteen flag combinations. A single set flag is enough to keep the window open, so
    // only 0 dismisses.
    for (int bits = 0; bits < 16; ++bits) {
        EXPECT_EQ(HistoryWindowDismissalPolicy::shouldDismissOnResign(bits & 1, bits & 2, bits & 4, bits & 8),
                  bits == 0)
            << bits;
    }
}
