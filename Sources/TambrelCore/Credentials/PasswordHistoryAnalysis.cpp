/*
 * Turns one clip into login fragments and one-time-code setups by picking the text to read and
 * handing it to the parsers. Both entry points pass representation data through boundedText, which
 * enforces the size limit. They share no state and can be called in either order.
 */
#include "Credentials/PasswordHistoryAnalysis.h"

#include "Credentials/CredentialFragmentParser.h"
#include "Foundation/UnicodeText.h"
#include "OneTimeCodes/OTPProvisioningParser.h"

namespace tambrel::PasswordHistoryAnalysis {
namespace {

std::optional<QString> boundedText(const ClipRepresentation& representation)
{
    // The limit counts raw bytes and is tested before decoding, so 262144 bytes are still read and
    // 262145 are not.
    if (representation.data.size() > maximumTextBytes) {
        return std::nullopt;
    }
    return UnicodeText::decodeUtf8(representation.data);
}

} // namespace

std::vector<CredentialFragment> fragments(const ClipItem& clip, bool historical)
{
    std::optional<QString> text;
    for (const ClipRepresentation& rep : clip.representations) {
        if (rep.typeIdentifier == u"public.utf8-plain-text" || rep.typeIdentifier == u"NSStringPboardType" ||
            rep.typeIdentifier == u"public.url") {
            text = boundedText(rep);
            // The first matching type ends the search even if boundedText returned nothing; the
            // recognized text is then tried, not a later representation.
            break;
        }
    }
    if (!text) {
        text = clip.recognizedText;
    }
    if (!text) {
        return {};
    }
    return CredentialFragmentParser::parseRecords(clip.id, clip.contentHash,
                                                  historical ? clip.createdAt : clip.lastUsedAt,
                                                  clip.sourceBundleIdentifier, *text);
}

std::vector<OTPImportCandidate> otpCandidates(const ClipItem& clip)
{
    QStringList payloads = clip.recognizedCodePayloads.value_or(QStringList());
    for (const ClipRepresentation& rep : clip.representations) {
        if (rep.typeIdentifier == u"public.utf8-plain-text") {
            // The prefix test is case-sensitive and does not trim, so leading white space keeps
            // the text out.
            if (const std::optional<QString> text = boundedText(rep); text && text->startsWith(u"otpauth")) {
                payloads.push_back(*text);
            }
            break;
        }
    }
    std::vector<OTPImportCandidate> result;
    for (const QString& payload : payloads) {
        auto candidates = OTPProvisioningParser::parse(payload);
        // A payload that fails to parse is skipped, and the remaining payloads still contribute
        // their candidates.
        if (candidates.ok()) {
            for (OTPImportCandidate& candidate : candidates.value()) {
                result.push_back(std::move(candidate));
            }
        }
    }
    return result;
}

} // namespace tambrel::PasswordHistoryAnalysis
