#pragma once

// The value types of the password vault in one include: saved logins and their earlier passwords,
// suggestions with their kind and confidence, suppressions, login fragments and one-time-code
// configurations and import candidates.
#include "CredentialFragment.h"
#include "OTPConfiguration.h"
#include "OTPImportCandidate.h"
#include "PasswordRecord.h"
#include "PasswordSuggestion.h"
#include "PasswordSuggestionKind.h"
#include "SecretVersion.h"
#include "SuggestionSuppression.h"
