#pragma once

#include "Foundation/Expected.h"
#include "OneTimeCodes/OTPConfiguration.h"
#include "OneTimeCodes/OTPError.h"
#include "OneTimeCodes/OTPImportCandidate.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace tambrel::OTPProvisioningParser {

// Longest text accepted, in characters (grapheme clusters).
inline constexpr qsizetype maximumPayloadCharacters = 32768;
// Most candidates returned from free text, and most accounts of one migration page.
inline constexpr qsizetype maximumAccounts = 100;

// Reads one setup link exactly as given (not trimmed): an otpauth link gives one candidate, an
// authenticator migration link the candidates of its page. An empty text, or one longer than
// maximumPayloadCharacters, fails with oversizedPayload; any other text with invalidURI; a link's
// own problem with its error. Candidates get new random ids.
Expected<std::vector<OTPImportCandidate>, OTPError> parse(QStringView text);

// A typed Base32 setup key: a time-based SHA-1 generator of 6 digits every 30 s. Issuer and account
// name are trimmed and limited to 256 characters.
Expected<OTPConfiguration, OTPError> parseSetupKey(QStringView key, QStringView issuer, QStringView accountName);

// Every setup found in free text: links, keys on their own line or behind a label such as
// "Secret key:". `imageText` is true for text recognized in an image, whose letters are upper-cased
// and mapped back from Cyrillic and Greek look-alikes. Bad lines are skipped; the same secret is
// offered once; at most maximumAccounts candidates. A text that begins with "otpauth" is read as
// one link and reports that link's error; otherwise nothing found fails with invalidSecret.
Expected<std::vector<OTPImportCandidate>, OTPError> setupCandidates(QStringView text, bool imageText);

// The configuration as an otpauth link for editing; parse() reads it back to the same
// configuration (issuer and account name free of ":"; a lone issuer also becomes the account name).
QString editableText(const OTPConfiguration& configuration);

} // namespace tambrel::OTPProvisioningParser
