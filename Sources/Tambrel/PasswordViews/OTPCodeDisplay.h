#pragma once

#include "Foundation/Date.h"
#include "OneTimeCodes/OTPConfiguration.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tambrel {

// What the live one-time-code display shows at one moment: the code (absent when the generator
// cannot make one, the display then shows only its caption and the seconds) and the seconds left
// in the current period. Stateless; both figures come from the same date.
namespace OTPCodeDisplay {

struct Frame
{
    std::optional<QString> code;
    int64_t secondsLeft = 0;

    bool operator==(const Frame&) const = default;
};

// The display redraws once a second.
inline constexpr int refreshIntervalMilliseconds = 1000;

Frame at(const OTPConfiguration& configuration, Date date);

// p − (t mod p) for the period p (1 when below 1) and the whole seconds t since 1970: 1 to p, the
// full period at its first second, never 0. Counter-based generators count the same way.
int64_t secondsLeft(int64_t period, Date date);

// "OTP" and "<n>s", looked up in the application's translations.
QString caption();
QString secondsText(int64_t secondsLeft);

} // namespace OTPCodeDisplay
} // namespace tambrel
