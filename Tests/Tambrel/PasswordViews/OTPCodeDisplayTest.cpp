/*
 * Checks the two things a one-time code display shows for a given moment: the code, when the
 * generator can make one, and the seconds left in its period. Configurations start from totp(),
 * with a field changed where a test needs it, and the moments are fixed numbers passed through
 * unixDate. No clock is read here, so the expected codes and seconds are the same on each run.
 */
#include "PasswordViews/OTPCodeDisplay.h"

#include "TestSupport/PasswordViewsTesting.h"

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

struct CodeCase
{
    double unixSeconds;
    const char* code;
    int64_t secondsLeft;
};

} // namespace

// Second 59 lies in step 59 / 30 = 1 with 29 seconds of it gone, so 30 - 29 = 1 is left.
// 1234567890 is a multiple of 30 and shows the full 30.
TEST(OTPCodeDisplayTest, ShowsTheRfcCodesAndSecondsLeftAtEachMoment)
{
    // RFC 6238's SHA-1 vectors, cut to six digits.
    const CodeCase cases[] = {
        {59, "287082", 1},          {1111111109, "081804", 1},  {1111111111, "050471", 29},
        {1234567890, "005924", 30}, {2000000000, "279037", 10}, {20000000000, "353130", 10},
    };
    const OTPConfiguration configuration = totp();
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.unixSeconds);
        const OTPCodeDisplay::Frame frame = OTPCodeDisplay::at(configuration, unixDate(c.unixSeconds));
        ASSERT_TRUE(frame.code.has_value());
        EXPECT_EQ(*frame.code, QString::fromLatin1(c.code));
        EXPECT_EQ(frame.secondsLeft, c.secondsLeft);
    }
}

TEST(OTPCodeDisplayTest, SecondsLeftRunFromThePeriodDownToOneAndNeverZero)
{
    // The expected values follow period - seconds % period, with the moment cut to whole seconds
    // first: 1'700'000'011 % 30 is 1, which leaves 29. With the period raised to 1 the remainder
    // is 0, so one second is left.
    const struct
    {
        int64_t period;
        double unixSeconds;
        int64_t left;
    } cases[] = {
        {30, 1'700'000'010, 30},                          // a multiple of 30: the full period
        {30, 1'700'000'011, 29},                          // one tick later
        {30, 1'700'000'039, 1},                           // the last second
        {30, 1'700'000'010.9, 30},                        // the fraction is dropped
        {60, 1'700'000'040, 60},   {0, 1'700'000'011, 1}, // a period below 1 counts as 1
        {-5, 1'700'000'011, 1},    {30, -100, 30},        // before 1970 counts as 1970
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unixSeconds);
        EXPECT_EQ(OTPCodeDisplay::secondsLeft(c.period, unixDate(c.unixSeconds)), c.left);
    }
}

TEST(OTPCodeDisplayTest, AGeneratorThatCannotMakeACodeShowsOnlyTheSeconds)
{
    OTPConfiguration unsupportedPeriod = totp();
    unsupportedPeriod.period = 45;
    OTPConfiguration unsupportedDigits = totp();
    unsupportedDigits.digits = 7;
    for (const OTPConfiguration& configuration : {unsupportedPeriod, unsupportedDigits}) {
        const auto frame = OTPCodeDisplay::at(configuration, unixDate(1'700'000'010));
        EXPECT_FALSE(frame.code.has_value());
        // The exact number is left open here; without a code it still has to be at least 1.
        EXPECT_GE(frame.secondsLeft, 1);
    }
}

TEST(OTPCodeDisplayTest, CounterBasedGeneratorsKeepTheirCodeAndCountTheSameWay)
{
    OTPConfiguration counter = totp();
    counter.kind = OTPKind::hotp;
    counter.counter = 1;
    const auto first = OTPCodeDisplay::at(counter, unixDate(1'700'000'010));
    // 490 seconds later is more than 16 periods of 30, enough to change a time-based code, so an
    // equal code shows that time plays no part in it.
    const auto later = OTPCodeDisplay::at(counter, unixDate(1'700'000'500));
    ASSERT_TRUE(first.code.has_value());
    EXPECT_EQ(*first.code, QStringLiteral("287082")); // RFC 4226, counter 1
    EXPECT_EQ(first.code, later.code);
    // The seconds still come from the clock and the period: 1'700'000'010 is a multiple of 30.
    EXPECT_EQ(first.secondsLeft, 30);
    EXPECT_EQ(OTPCodeDisplay::secondsText(7), QStringLiteral("7s"));
}
