#pragma once

#include <string_view>

namespace tambrel {

// Why a one-time-code setup could not be read or a code could not be computed. Shared by the
// setup parser, the migration decoder and the code generator. The cases carry no payload, so an
// error never holds any part of a secret.
enum class OTPError
{
    invalidSecret,        // no usable secret (missing, not Base32, under 10 bytes), or no setup in free text
    invalidURI,           // not an otpauth link of the accepted form
    unsupportedAlgorithm,
    unsupportedDigits,
    unsupportedPeriod,
    unsupportedKind,
    invalidMigration,     // a malformed migration link or page
    oversizedPayload,     // a text longer than the accepted maximum, or an empty link text
};

namespace OTPErrors {

// The case name, for logs and test output.
std::string_view name(OTPError error);

} // namespace OTPErrors
} // namespace tambrel
