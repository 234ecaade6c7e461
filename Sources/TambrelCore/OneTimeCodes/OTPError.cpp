/*
 * Gives each error case a fixed text; the returned views point to string literals, so they stay
 * valid for the whole run.
 */
#include "OneTimeCodes/OTPError.h"

namespace tambrel::OTPErrors {

std::string_view name(OTPError error)
{
    switch (error) {
    case OTPError::invalidSecret: return "invalidSecret";
    case OTPError::invalidURI: return "invalidURI";
    case OTPError::unsupportedAlgorithm: return "unsupportedAlgorithm";
    case OTPError::unsupportedDigits: return "unsupportedDigits";
    case OTPError::unsupportedPeriod: return "unsupportedPeriod";
    case OTPError::unsupportedKind: return "unsupportedKind";
    case OTPError::invalidMigration: return "invalidMigration";
    case OTPError::oversizedPayload: return "oversizedPayload";
    }
    // Reached only by a value outside the named cases, such as a cast integer.
    return "unknown";
}

} // namespace tambrel::OTPErrors
