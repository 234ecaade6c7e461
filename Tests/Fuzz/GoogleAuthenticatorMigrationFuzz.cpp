#include "Foundation/Base64.h"
#include "OneTimeCodes/GoogleAuthenticatorMigration.h"
#include "OneTimeCodes/OTPProvisioningParser.h"

#include <cstddef>
#include <cstdint>

using namespace tambrel;

// Arbitrary bytes as a migration page, both directly and wrapped in a link, must decode or fail
// with an error, never crash or read out of bounds; what decodes obeys the page limits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView page(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto direct = GoogleAuthenticatorMigration::decodePage(page);
    if (direct.ok()) {
        if (direct->empty() || static_cast<qsizetype>(direct->size()) > OTPProvisioningParser::maximumAccounts) {
            __builtin_trap();
        }
        for (const OTPImportCandidate& candidate : *direct) {
            if (!candidate.batchID || !candidate.batchSize || !candidate.batchIndex || *candidate.batchSize < 1 ||
                *candidate.batchSize > 100 || *candidate.batchIndex < 0 ||
                *candidate.batchIndex >= *candidate.batchSize || candidate.configuration.secret.size() < 10 ||
                candidate.configuration.period != 30) {
                __builtin_trap();
            }
        }
    }
    const QString link = QStringLiteral("otpauth-migration://offline?data=") +
                         QString::fromStdString(Base64::encode(page)).replace(u'+', QStringLiteral("%2B"));
    if (link.size() <= OTPProvisioningParser::maximumPayloadCharacters) {
        auto viaLink = OTPProvisioningParser::parse(link);
        if (viaLink.ok() != direct.ok() || (!viaLink.ok() && viaLink.error() != direct.error())) {
            __builtin_trap();
        }
    }
    return 0;
}
