/*
 * Computes one code in a single pass: check the parameters, choose the moving factor, run the HMAC
 * over it and shorten the result to decimal digits. The factor is the stored counter or the number
 * of whole periods since 1970, and from there both kinds share the same steps.
 */
#include "OneTimeCodes/OTPGenerator.h"

#include "Foundation/Crypto.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace tambrel::OTPGenerator {
namespace {

// Whole seconds since 1970-01-01 00:00 UTC: negative and not-a-number moments count as 0 and
// moments beyond the 64-bit range as its end, so no date can make the conversion undefined.
uint64_t unixSeconds(Date date)
{
    const double seconds = std::floor(unixSecondsFromDate(date));
    // Written as a negation so that not-a-number, which fails every comparison, also ends here.
    if (!(seconds > 0)) {
        return 0;
    }
    // The bound is 2^64, which a double holds exactly; casting a value this large would be
    // undefined.
    if (seconds >= 18446744073709551616.0) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(seconds);
}

} // namespace

Expected<QString, OTPError> code(const OTPConfiguration& configuration, Date date)
{
    if (configuration.digits != 6 && configuration.digits != 8) {
        return OTPError::unsupportedDigits;
    }
    uint64_t factor = configuration.counter;
    if (configuration.kind == OTPKind::totp) {
        if (configuration.period != 30 && configuration.period != 60) {
            return OTPError::unsupportedPeriod;
        }
        // With a period of 30, second 59 gives step 1 and second 60 gives step 2.
        factor = unixSeconds(date) / static_cast<uint64_t>(configuration.period);
    }

    std::array<char, 8> message{};
    // Filled from the last byte backwards, because the HMAC input is the factor in big-endian
    // order.
    for (int i = 7; i >= 0; --i) {
        message[static_cast<size_t>(i)] = static_cast<char>(factor & 0xFF);
        factor >>= 8;
    }
    const QByteArray mac = Crypto::hmac(OTPAlgorithms::hashAlgorithm(configuration.algorithm), configuration.secret,
                                        QByteArrayView(message.data(), message.size()));
    if (mac.isEmpty()) {
        return OTPError::invalidSecret;
    }
    const auto offset = static_cast<qsizetype>(static_cast<uint8_t>(mac.back()) & 0x0F);
    if (mac.size() - offset < 4) {
        return OTPError::invalidSecret;
    }
    const auto byteAt = [&](qsizetype i) { return static_cast<uint32_t>(static_cast<uint8_t>(mac[offset + i])); };
    // Clearing the top bit keeps the value within 31 bits; 1284755224 with 6 digits leaves 755224.
    const uint32_t value = ((byteAt(0) & 0x7F) << 24) | (byteAt(1) << 16) | (byteAt(2) << 8) | byteAt(3);
    const uint32_t modulus = configuration.digits == 6 ? 1000000u : 100000000u;

    char text[16];
    // Zero padding keeps the full length, so a remainder of 5924 becomes "005924".
    std::snprintf(text, sizeof text, "%0*u", static_cast<int>(configuration.digits), value % modulus);
    return QString::fromLatin1(text);
}

} // namespace tambrel::OTPGenerator

