#pragma once

// The value types of the password vault in one include: saved logins and their earlier passwords,
// suggestions with their kind and confidence, suppressions, login fragments and one-time-code
// configurations and import candidates.
#include "Credentials/CredentialFragment.h"
#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"
#include "Credentials/PasswordSuggestionKind.h"
#include "Credentials/SecretVersion.h"
#include "OneTimeCodes/OTPConfiguration.h"
#include "OneTimeCodes/OTPImportCandidate.h"
#include "Vault/SuggestionSuppression.h"
