/*
 * Maps the algorithm and kind enums to the lower-case texts used in storage, and turns a whole
 * configuration into JSON and back. Reading a text runs through allCases and compares it with
 * rawValue, so each spelling stands in one place and both directions agree. toJson and fromJson
 * share one set of keys. fromJson reports a bad value by throwing, while decode starts from raw
 * bytes and returns an Expected.
 */
#include "OneTimeCodes/OTPConfiguration.h"

#include "Foundation/UnicodeText.h"

namespace tambrel {

namespace OTPAlgorithms {

QString rawValue(OTPAlgorithm algorithm)
{
    switch (algorithm) {
    case OTPAlgorithm::sha1: return QStringLiteral("sha1");
    case OTPAlgorithm::sha256: return QStringLiteral("sha256");
    case OTPAlgorithm::sha512: return QStringLiteral("sha512");
    }
    return QString();
}

std::optional<OTPAlgorithm> fromRawValue(QStringView raw)
{
    // A new algorithm has to be added to allCases as well as to rawValue, or its text could be
    // written but not read back.
    for (OTPAlgorithm algorithm : allCases) {
        if (rawValue(algorithm) == raw) {
            return algorithm;
        }
    }
    return std::nullopt;
}

Crypto::HashAlgorithm hashAlgorithm(OTPAlgorithm algorithm)
{
    switch (algorithm) {
    case OTPAlgorithm::sha1: return Crypto::HashAlgorithm::sha1;
    case OTPAlgorithm::sha256: return Crypto::HashAlgorithm::sha256;
    case OTPAlgorithm::sha512: return Crypto::HashAlgorithm::sha512;
    }
    return Crypto::HashAlgorithm::sha1;
}

} // namespace OTPAlgorithms

namespace OTPKinds {

QString rawValue(OTPKind kind)
{
    switch (kind) {
    case OTPKind::totp: return QStringLiteral("totp");
    case OTPKind::hotp: return QStringLiteral("hotp");
    }
    return QString();
}

std::optional<OTPKind> fromRawValue(QStringView raw)
{
    for (OTPKind kind : allCases) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

} // namespace OTPKinds

OTPConfiguration::OTPConfiguration(QByteArray secret_, QString issuer_, QString accountName_, OTPAlgorithm algorithm_,
                                   int64_t digits_, int64_t period_, OTPKind kind_, uint64_t counter_)
    : secret(std::move(secret_)), issuer(std::move(issuer_)), accountName(std::move(accountName_)),
      algorithm(algorithm_), digits(digits_), period(period_), kind(kind_), counter(counter_)
{
}

bool OTPConfiguration::operator==(const OTPConfiguration& o) const
{
    // An issuer with "é" as U+00E9 equals one with "e" followed by U+0301, although their code
    // units differ.
    return secret == o.secret && UnicodeText::canonicallyEqual(issuer, o.issuer) &&
           UnicodeText::canonicallyEqual(accountName, o.accountName) && algorithm == o.algorithm &&
           digits == o.digits && period == o.period && kind == o.kind && counter == o.counter;
}

Json OTPConfiguration::toJson() const
{
    Json j = Json::object();
    // The secret itself goes into the object, so the JSON and the bytes made from it are as
    // sensitive as the secret.
    j["secret"] = JsonWrite::bytes(secret);
    j["issuer"] = JsonWrite::string(issuer);
    j["accountName"] = JsonWrite::string(accountName);
    j["algorithm"] = JsonWrite::string(OTPAlgorithms::rawValue(algorithm));
    j["digits"] = digits;
    j["period"] = period;
    j["kind"] = JsonWrite::string(OTPKinds::rawValue(kind));
    j["counter"] = counter; // stored as an unsigned JSON integer, exact over the whole range
    return j;
}

OTPConfiguration OTPConfiguration::fromJson(const Json& value, std::string context)
{
    // The context is moved into the reader and must not be used after this line.
    JsonObjectReader r(value, std::move(context));
    OTPConfiguration c;
    c.secret = r.requiredBytes("secret");
    c.issuer = r.requiredString("issuer");
    c.accountName = r.requiredString("accountName");
    // The match is exact, so "sha1" is accepted here and "SHA1", the spelling used in links, is
    // not.
    c.algorithm = r.requiredEnum<OTPAlgorithm>("algorithm", OTPAlgorithms::fromRawValue);
    c.digits = r.requiredInt64("digits");
    c.period = r.requiredInt64("period");
    c.kind = r.requiredEnum<OTPKind>("kind", OTPKinds::fromRawValue);
    c.counter = r.requiredUInt64("counter");
    return c;
}

Expected<OTPConfiguration, JsonError> OTPConfiguration::decode(QByteArrayView bytes)
{
    // The lambda is needed because default arguments are not part of a function's type: a plain
    // pointer to fromJson would demand the context as well.
    return decodeJsonDocument<OTPConfiguration>(bytes, [](const Json& j) { return fromJson(j); });
}

} // namespace tambrel
