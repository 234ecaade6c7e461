#pragma once

#include "Foundation/Crypto.h"
#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tambrel {

// The HMAC hash of a one-time-code generator; stored as its raw text.
enum class OTPAlgorithm
{
    sha1,
    sha256,
    sha512,
};

// Time-based (RFC 6238) or counter-based (RFC 4226) codes; stored as its raw text.
enum class OTPKind
{
    totp,
    hotp,
};

namespace OTPAlgorithms {
inline constexpr std::array<OTPAlgorithm, 3> allCases = {OTPAlgorithm::sha1, OTPAlgorithm::sha256,
                                                         OTPAlgorithm::sha512};
QString rawValue(OTPAlgorithm algorithm);
// Exact, case-sensitive match of a raw text.
std::optional<OTPAlgorithm> fromRawValue(QStringView raw);
Crypto::HashAlgorithm hashAlgorithm(OTPAlgorithm algorithm);
} // namespace OTPAlgorithms

namespace OTPKinds {
inline constexpr std::array<OTPKind, 2> allCases = {OTPKind::totp, OTPKind::hotp};
QString rawValue(OTPKind kind);
std::optional<OTPKind> fromRawValue(QStringView raw);
} // namespace OTPKinds

// One one-time-code generator: the shared secret, the code parameters and the texts shown to the
// user. A plain value; nothing is validated here (the parsers only make accepted values and the
// code generator refuses the others). `secret` is sensitive: it is never logged.
struct OTPConfiguration
{
    QByteArray secret;
    QString issuer;      // may be empty
    QString accountName; // may be empty
    OTPAlgorithm algorithm = OTPAlgorithm::sha1;
    int64_t digits = 6;
    int64_t period = 30; // seconds per time step (time-based codes)
    OTPKind kind = OTPKind::totp;
    uint64_t counter = 0; // moving factor of counter-based codes

    OTPConfiguration() = default;
    OTPConfiguration(QByteArray secret, QString issuer, QString accountName, OTPAlgorithm algorithm, int64_t digits,
                     int64_t period, OTPKind kind, uint64_t counter);

    // Every field equal: the secret byte for byte, the texts by canonical equivalence.
    bool operator==(const OTPConfiguration& other) const;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h); `context` is the key path named in errors.
    static OTPConfiguration fromJson(const Json& value, std::string context = "OTPConfiguration");
    static Expected<OTPConfiguration, JsonError> decode(QByteArrayView bytes);
    QByteArray encode() const { return serializeJson(toJson()); }
};

} // namespace tambrel
