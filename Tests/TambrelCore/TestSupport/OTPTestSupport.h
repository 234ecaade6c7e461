#pragma once

#include "OneTimeCodes/OTPConfiguration.h"
#include "OneTimeCodes/OTPError.h"

#include <QByteArray>
#include <QString>

#include <ostream>

// Test output for the one-time-code types. A configuration is printed without its secret (only
// its length), so a failing comparison never shows key material.
namespace tambrel {

inline void PrintTo(OTPError error, std::ostream* os)
{
    *os << OTPErrors::name(error);
}

inline void PrintTo(const OTPConfiguration& c, std::ostream* os)
{
    *os << "{secret: " << c.secret.size() << " bytes, issuer: \"" << c.issuer.toStdString() << "\", accountName: \""
        << c.accountName.toStdString() << "\", algorithm: " << OTPAlgorithms::rawValue(c.algorithm).toStdString()
        << ", digits: " << c.digits << ", period: " << c.period << ", kind: " << OTPKinds::rawValue(c.kind).toStdString()
        << ", counter: " << c.counter << "}";
}

} // namespace tambrel

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
