#pragma once

#include "Foundation/Expected.h"
#include "OneTimeCodes/OTPError.h"
#include "OneTimeCodes/OTPImportCandidate.h"

#include <QByteArrayView>
#include <QStringView>

#include <vector>

namespace tambrel::GoogleAuthenticatorMigration {

// Largest decoded page accepted, in bytes.
inline constexpr qsizetype maximumPageBytes = 24576;

// Decodes one authenticator export link ("otpauth-migration://offline?data=<Base64 page>") into
// one candidate per account, each carrying the page data (batch id, page count, page index) so
// that all pages of an export can be collected. Problems of the link, the Base64 text or the page
// structure fail with invalidMigration; one account's own problem (missing or short secret,
// unknown algorithm, digit count or type) fails the whole page with that account's error.
// Nothing partial is returned. A batch id written as a negative number (ten-byte varint) is read
// as two's complement. Pure and thread-safe; the caller limits the text length.
Expected<std::vector<OTPImportCandidate>, OTPError> decode(QStringView link);

// The same for the page bytes already taken out of the link.
Expected<std::vector<OTPImportCandidate>, OTPError> decodePage(QByteArrayView page);

} // namespace tambrel::GoogleAuthenticatorMigration
