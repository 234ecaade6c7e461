#include "Foundation/UnicodeText.h"
#include "OneTimeCodes/OTPLabel.h"
#include "OneTimeCodes/OTPProvisioningParser.h"

#include <cstddef>
#include <cstdint>

using namespace tambrel;

// Arbitrary text read as a setup link, a setup key and free text (typed and recognized) must give
// candidates or an error, never a crash; a parsed otpauth link must read back from its editable
// form with the same code parameters (an issuer cut inside its limit is trimmed once more).
namespace {

void checkLink(const QString& text)
{
    auto links = OTPProvisioningParser::parse(text);
    if (links.ok()) {
        for (const OTPImportCandidate& candidate : *links) {
            if (candidate.batchID) {
                continue; // migration pages have no editable form
            }
            const OTPConfiguration& c = candidate.configuration;
            auto again = OTPProvisioningParser::parse(OTPProvisioningParser::editableText(c));
            if (!again.ok() || again->size() != 1) {
                __builtin_trap();
            }
            const OTPConfiguration& d = again->front().configuration;
            if (d.secret != c.secret || d.algorithm != c.algorithm || d.digits != c.digits || d.period != c.period ||
                d.kind != c.kind || d.counter != c.counter || d.issuer != OTPLabel::cleanedText(c.issuer)) {
                __builtin_trap();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = UnicodeText::fromUtf8(QByteArrayView(data, static_cast<qsizetype>(size)));

    // The input as a whole, and as the rest of a link after fixed heads, so that short runs reach
    // the label and query rules without first having to discover the scheme.
    checkLink(text);
    checkLink(QStringLiteral("otpauth://totp/") + text);
    checkLink(QStringLiteral("otpauth://hotp/Issuer:me?secret=JBSWY3DPEHPK3PXP&") + text);
    (void)OTPProvisioningParser::parseSetupKey(text, text, text);
    (void)OTPProvisioningParser::setupCandidates(text, false);
    (void)OTPProvisioningParser::setupCandidates(text, true);
    return 0;
}
