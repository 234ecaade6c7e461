/*
 * Decides whether a clip's text looks like a credential and stamps the verdict with the detector
 * version. classify on a clip picks the text to judge, isCredential trims it and runs the tests,
 * of which one match is enough, and upgrade repeats this for clips whose verdict is absent or from
 * another version. The patterns are function-local statics, built on first use and shared by later
 * calls.
 */
#include "History/CredentialDetector.h"

#include "Foundation/Base64.h"
#include "Foundation/IcuRegex.h"
#include "Foundation/JsonCoding.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UrlReference.h"

#include <array>
#include <cmath>

namespace tambrel::CredentialDetector {
namespace {

const IcuRegex& exactEmail()
{
    static const IcuRegex re(
        uR"re(^[A-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Z0-9](?:[A-Z0-9-]{0,61}[A-Z0-9])?(?:\.[A-Z0-9](?:[A-Z0-9-]{0,61}[A-Z0-9])?)+$)re",
        IcuRegex::CaseInsensitive);
    return re;
}

// Needs a whole-word label, then ":" or "=", then at least four characters without whitespace:
// "pwd: abcd" matches, "pwd: abc" and "tokens: abcd" do not. The whitespace around the sign may
// include a line break, so the value can stand on the next line.
const IcuRegex& labelledSecret()
{
    static const IcuRegex re(
        uR"re((?im)\b(?:password|passwd|pwd|secret|api[ _-]?key|access[ _-]?token|auth[ _-]?token|refresh[ _-]?token|token)\b\s*[:=]\s*[^\s]{4,})re");
    return re;
}

// The opening boundary of a PEM private-key block (RFC 7468), with an optional key-type label
// such as "RSA ", "EC " or "OPENSSH ".
const IcuRegex& privateKeyHeader()
{
    static const IcuRegex re(uR"re(-----BEGIN (?:[A-Z0-9][A-Z0-9 ]* )?PRIVATE KEY-----)re");
    return re;
}

// The published prefixes of GitHub classic and fine-grained tokens, GitLab personal access
// tokens, Stripe secret keys, Slack tokens and AWS access key identifiers.
const IcuRegex& knownTokenPrefix()
{
    static const IcuRegex re(
        uR"re(^(?:gh[pousr]_[A-Za-z0-9_]{20,}|github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_-]{16,}|sk_(?:live|test)_[A-Za-z0-9]{16,}|xox[baprs]-[A-Za-z0-9-]{16,}|AKIA[A-Z0-9]{16})$)re");
    return re;
}

// Used to rule text out: isHighEntropyStandaloneToken rejects what matches. The version digit must
// be 1 to 5 and the variant digit 8, 9, a or b.
const IcuRegex& uuidPattern()
{
    static const IcuRegex re(uR"re(^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$)re",
                             IcuRegex::CaseInsensitive);
    return re;
}

// Also a reason for rejection, so that plain hexadecimal words such as digests do not count as
// random tokens.
const IcuRegex& hexadecimal()
{
    static const IcuRegex re(uR"re(^(?:0x|#)?[0-9a-f]+$)re", IcuRegex::CaseInsensitive);
    return re;
}

// Maps the URL alphabet back to the standard one and restores the padding that tokens leave out:
// 22 characters leave a remainder of 2 and get two "=", 24 get none.
std::optional<QByteArray> decodeBase64Url(QStringView piece)
{
    std::string text = piece.toString().toStdString();
    for (char& c : text) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        }
    }
    while (text.size() % 4 != 0) {
        text.push_back('=');
    }
    return Base64::decode(text);
}

// Valid JSON of another type, such as an array or a number, is not enough.
bool isJsonObject(const QByteArray& bytes)
{
    const std::optional<Json> parsed = parseJson(bytes);
    return parsed && parsed->is_object();
}

// The limit of 0x7F also lets isHighEntropyStandaloneToken use each character as an index into its
// 128 counters, so it must run before the counting.
bool isAsciiWithoutWhitespace(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0x7F || UnicodeText::isTrimCharacter(u) || u == u' ') {
            return false;
        }
    }
    return true;
}

} // namespace

bool isJWT(QStringView text)
{
    // Empty pieces are kept, so a text ending in its second dot still has three and fails on the
    // length of the last one.
    const QList<QStringView> pieces = text.split(u'.');
    if (pieces.size() != 3) {
        return false;
    }
    // The third piece is only measured; the first two must decode to JSON objects.
    if (UnicodeText::characterCount(pieces[2]) < 16) {
        return false;
    }
    const std::optional<QByteArray> header = decodeBase64Url(pieces[0]);
    if (!header) {
        return false;
    }
    const std::optional<QByteArray> payload = decodeBase64Url(pieces[1]);
    if (!payload) {
        return false;
    }
    return isJsonObject(*header) && isJsonObject(*payload);
}

bool isHighEntropyStandaloneToken(QStringView text)
{
    // Lets through 20 to 512 characters, both included: 19 are too few, 513 too many.
    if (UnicodeText::hasMoreCharactersThan(text, 512) || !UnicodeText::hasMoreCharactersThan(text, 19)) {
        return false;
    }
    if (!isAsciiWithoutWhitespace(text)) {
        return false;
    }
    if (const std::optional<UrlReference> url = UrlReference::parse(text); url && url->scheme) {
        return false;
    }
    if (uuidPattern().matches(text) || hexadecimal().matches(text)) {
        return false;
    }
    if (text.contains(u'/') || text.contains(u'\\')) {
        return false;
    }
    // ASCII only from here on, so every UTF-16 unit is one byte.
    std::array<int, 128> counts{};
    bool lower = false, upper = false, digit = false, other = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        ++counts[u];
        if (u >= u'a' && u <= u'z') {
            lower = true;
        } else if (u >= u'A' && u <= u'Z') {
            upper = true;
        } else if (u >= u'0' && u <= u'9') {
            digit = true;
        } else {
            other = true;
        }
    }
    const int classes = int(lower) + int(upper) + int(digit) + int(other);
    int distinct = 0;
    for (int n : counts) {
        distinct += n > 0 ? 1 : 0;
    }
    // A cheap early exit before the logarithms. The entropy limit below asks for more: 12 distinct
    // characters reach at most log2(12), about 3.58, so at least 13 are needed to pass.
    if (classes < 2 || distinct < 10) {
        return false;
    }
    const double length = static_cast<double>(text.size());
    double entropy = 0;
    // Shannon entropy in bits per character. Unused characters are skipped because log2(0) would
    // turn the sum into NaN. Ten characters used twice each give about 3.32 and fail; sixteen used
    // twice each give 4.0 and pass.
    for (int n : counts) {
        if (n > 0) {
            const double p = n / length;
            entropy -= p * std::log2(p);
        }
    }
    return entropy >= 3.6;
}

bool isCredential(const std::optional<QString>& text, bool wasConcealed)
{
    // Decided before the text is looked at, so concealed content counts even when it has no text.
    if (wasConcealed) {
        return true;
    }
    if (!text) {
        return false;
    }
    const QString t = UnicodeText::trimmed(*text);
    // Longer text is reported as no credential without running a pattern on it.
    if (t.isEmpty() || UnicodeText::hasMoreCharactersThan(t, maximumScannedCharacters)) {
        return false;
    }
    return exactEmail().matches(t) || labelledSecret().matches(t) || privateKeyHeader().matches(t) ||
           knownTokenPrefix().matches(t) || isJWT(t) || isHighEntropyStandaloneToken(t);
}

CredentialClassification classify(const std::optional<QString>& text, bool wasConcealed)
{
    return CredentialClassification{currentVersion, isCredential(text, wasConcealed)};
}

CredentialClassification classify(const ClipItem& item)
{
    // Only the first plain-text representation is judged; those of other types before it are
    // skipped. The clip has no concealed flag, so false is passed and the verdict rests on the
    // text alone.
    for (const ClipRepresentation& representation : item.representations) {
        if (representation.typeIdentifier == u"public.utf8-plain-text" ||
            representation.typeIdentifier == u"NSStringPboardType") {
            if (std::optional<QString> text = UnicodeText::decodeUtf8(representation.data)) {
                return classify(text, false);
            }
            break; // a first representation that is not UTF-8 falls back to the preview
        }
    }
    return classify(std::optional<QString>(item.preview), false);
}

UpgradeResult upgrade(std::vector<ClipItem> items)
{
    UpgradeResult result{std::move(items), false};
    for (ClipItem& item : result.items) {
        // Tests for a different version, not just an older one, so a verdict from a newer detector
        // is redone too. changed reports that a clip was classified again, even if the verdict
        // came out the same; a second run with the same version leaves it false.
        if (!item.credentialClassification || item.credentialClassification->detectorVersion != currentVersion) {
            item.credentialClassification = classify(item);
            result.changed = true;
        }
    }
    return result;
}

} // namespace tambrel::CredentialDetector
