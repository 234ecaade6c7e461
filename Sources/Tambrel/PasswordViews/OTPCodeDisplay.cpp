/*
 * Works out one moment of the code display from a configuration and a date, keeping nothing
 * between calls.
 */
#include "PasswordViews/OTPCodeDisplay.h"

#include "OneTimeCodes/OTPGenerator.h"

#include <QCoreApplication>

#include <cmath>

namespace tambrel::OTPCodeDisplay {

Frame at(const OTPConfiguration& configuration, Date date)
{
    Frame frame;
    auto code = OTPGenerator::code(configuration, date);
    // A failed code leaves `code` absent, but the seconds are still filled in.
    if (code.ok()) {
        frame.code = std::move(code).value();
    }
    frame.secondsLeft = secondsLeft(configuration.period, date);
    return frame;
}

int64_t secondsLeft(int64_t period, Date date)
{
    const int64_t p = period < 1 ? 1 : period;
    const double unix = std::floor(unixSecondsFromDate(date));
    // Before 1970 counts as 1970, as the generator does; past the 64-bit range as its end.
    int64_t t = 0;
    if (unix > 0) {
        // Converting a double outside the 64-bit range is undefined, so the value is capped first.
        t = unix >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(unix);
    }
    // For a period of 30, t = 59 gives 1 and t = 60 gives 30.
    return p - (t % p);
}

QString caption()
{
    return QCoreApplication::translate("PasswordViews", "OTP");
}

QString secondsText(int64_t secondsLeft)
{
    return QCoreApplication::translate("PasswordViews", "%1s").arg(secondsLeft);
}

} // namespace tambrel::OTPCodeDisplay
