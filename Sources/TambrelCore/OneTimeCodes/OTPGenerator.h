#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "OneTimeCodes/OTPConfiguration.h"
#include "OneTimeCodes/OTPError.h"

#include <QString>

namespace tambrel::OTPGenerator {

// The code of `configuration` at `date`: HOTP (RFC 4226) at the stored counter for counter-based
// generators (the counter is never advanced here), TOTP (RFC 6238) for time-based ones, with
// HMAC-SHA1/256/512. Fails with unsupportedDigits unless digits is 6 or 8, and for time-based
// generators with unsupportedPeriod unless the period is 30 or 60. Dates before 1970 count as
// 1970; dates past the end of the 64-bit time-step range count as its last second.
// Stateless and thread-safe; one HMAC per call.
Expected<QString, OTPError> code(const OTPConfiguration& configuration, Date date);

} // namespace tambrel::OTPGenerator
