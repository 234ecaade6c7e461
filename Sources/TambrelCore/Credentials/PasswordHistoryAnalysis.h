#pragma once

#include "Credentials/CredentialFragment.h"
#include "History/ClipItem.h"
#include "OneTimeCodes/OTPImportCandidate.h"

#include <vector>

namespace tambrel {

// Chooses which text of a clip is read for logins and which one-time-code setups it offers.
// Pure functions; callable from any thread.
namespace PasswordHistoryAnalysis {

// Texts larger than this many UTF-8 bytes are not read from a representation.
inline constexpr qsizetype maximumTextBytes = 262144;

// The login fragments of the clip's text (its first plain-text or URL representation, else its
// recognized text). A historical reading stamps them with the clip's creation date, a live one
// with its last use.
std::vector<CredentialFragment> fragments(const ClipItem& clip, bool historical);

// The setups of the clip's QR payloads, then of its plain text when that is an otpauth link.
std::vector<OTPImportCandidate> otpCandidates(const ClipItem& clip);

} // namespace PasswordHistoryAnalysis
} // namespace tambrel
