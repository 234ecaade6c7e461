#include "OneTimeCodes/OTPProvisioningParser.h"

#include "Foundation/IcuRegex.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UrlReference.h"
#include "Foundation/UuidText.h"
#include "OneTimeCodes/Base32.h"
#include "OneTimeCodes/GoogleAuthenticatorMigration.h"
#include "OneTimeCodes/OTPLabel.h"

#include <QHash>

#include <limits>
#include <optional>

#include <unicode/uchar.h>

namespace tambrel::OTPProvisioningParser {
namespace {

constexpr qsizetype kMinimumSecretBytes = 10;

// Whether the lower-cased `text` begins with `prefix` (ASCII, lower case, one code unit per
// character), comparing characters: a prefix whose last letter a combining mark joins in the
// text is not there. Lower-casing keeps a one-unit character one unit long or makes it longer,
// so the first characters of the text as many as the prefix has are enough.
bool hasPrefixIgnoringCase(QStringView text, QLatin1StringView prefix)
{
    return text.size() >= prefix.size() &&
           UnicodeText::characterPrefix(text, prefix.size()).toLower() == prefix;
}

// An optional sign and decimal digits, nothing else, within the signed 64-bit range; any other
// text reads as 0.
int64_t decimalInt64(QStringView text)
{
    bool ok = false;
    const qsizetype start = !text.isEmpty() && (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    if (text.size() == start) {
        return 0;
    }
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return 0;
        }
    }
    const qlonglong value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// Decimal digits with an optional "+", within the unsigned 64-bit range; any other text
// (a negative number included) reads as 0.
uint64_t decimalUInt64(QStringView text)
{
    const qsizetype start = !text.isEmpty() && text[0] == u'+' ? 1 : 0;
    if (text.size() == start) {
        return 0;
    }
    uint64_t value = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return 0;
        }
        const auto digit = static_cast<uint64_t>(text[i].unicode() - u'0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

OTPImportCandidate candidateOf(OTPConfiguration configuration)
{
    return OTPImportCandidate(UuidText::create(), std::move(configuration), std::nullopt, std::nullopt, std::nullopt);
}

// Reads one otpauth link; the first failing rule decides the error.
Expected<OTPConfiguration, OTPError> parseOTPAuth(QStringView text)
{
    const std::optional<UrlReference> url = UrlReference::parse(text);
    if (!url || !url->scheme || url->scheme->toLower() != u"otpauth" || !url->host) {
        return OTPError::invalidURI;
    }
    const std::optional<QString> host = UrlReference::percentDecode(*url->host);
    if (!host) {
        return OTPError::invalidURI;
    }
    const QString kindName = host->toLower();
    OTPKind kind;
    if (kindName == u"totp") {
        kind = OTPKind::totp;
    } else if (kindName == u"hotp") {
        kind = OTPKind::hotp;
    } else {
        return OTPError::invalidURI;
    }

    const std::optional<std::vector<UrlReference::QueryItem>> rawItems = url->queryItems();
    if (!rawItems) {
        return OTPError::invalidURI;
    }
    QHash<QString, QString> items;
    for (const UrlReference::QueryItem& item : *rawItems) {
        // Names are texts: two spellings of one name (letter case, composed or decomposed
        // accents) are the same name.
        QString name = UnicodeText::toNfc(item.name.toLower());
        if (!item.value || items.contains(name)) {
            return OTPError::invalidURI;
        }
        items.insert(std::move(name), *item.value);
    }
    const auto itemValue = [&items](const char16_t* name) -> std::optional<QString> {
        const auto it = items.constFind(QString::fromUtf16(name));
        return it == items.cend() ? std::nullopt : std::optional<QString>(*it);
    };

    const std::optional<QString> secretText = itemValue(u"secret");
    std::optional<QByteArray> secret = secretText ? Base32::decode(*secretText) : std::nullopt;
    if (!secret || secret->size() < kMinimumSecretBytes) {
        return OTPError::invalidSecret;
    }

    const QString algorithmName = itemValue(u"algorithm").value_or(QStringLiteral("SHA1")).toUpper();
    OTPAlgorithm algorithm;
    if (algorithmName == u"SHA1") {
        algorithm = OTPAlgorithm::sha1;
    } else if (algorithmName == u"SHA256") {
        algorithm = OTPAlgorithm::sha256;
    } else if (algorithmName == u"SHA512") {
        algorithm = OTPAlgorithm::sha512;
    } else {
        return OTPError::unsupportedAlgorithm;
    }

    const int64_t digits = decimalInt64(itemValue(u"digits").value_or(QStringLiteral("6")));
    if (digits != 6 && digits != 8) {
        return OTPError::unsupportedDigits;
    }
    const int64_t period = decimalInt64(itemValue(u"period").value_or(QStringLiteral("30")));
    if (kind == OTPKind::totp && period != 30 && period != 60) {
        return OTPError::unsupportedPeriod;
    }

    // The label is decoded twice: some issuers encode it once more inside the link.
    QString label;
    if (const std::optional<QString> path = url->decodedPath()) {
        qsizetype start = 0;
        while (start < path->size() && path->at(start) == u'/') {
            ++start;
        }
        label = UrlReference::percentDecode(QStringView(*path).sliced(start)).value_or(QString());
    }
    const OTPLabel pieces = OTPLabel::split(label);
    const std::optional<QString> issuerItem = itemValue(u"issuer");
    const QString issuer = issuerItem ? *issuerItem : pieces.issuer;

    const std::optional<QString> counterText = itemValue(u"counter");
    const uint64_t counter = counterText ? decimalUInt64(*counterText) : 0;
    if (kind == OTPKind::hotp && !counterText) {
        return OTPError::invalidURI;
    }

    return OTPConfiguration(*std::move(secret), OTPLabel::cleanedText(issuer),
                            OTPLabel::cleanedText(pieces.accountName), algorithm, digits, period, kind, counter);
}

bool isWhiteSpace(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Letters an OCR engine may read from the wrong script, mapped to their Latin look-alikes.
char16_t latinLookAlike(char16_t c)
{
    switch (c) {
    case 0x0410: return u'A';
    case 0x0412: return u'B';
    case 0x0415: return u'E';
    case 0x041A: return u'K';
    case 0x041C: return u'M';
    case 0x041D: return u'H';
    case 0x041E: return u'O';
    case 0x0420: return u'P';
    case 0x0421: return u'C';
    case 0x0422: return u'T';
    case 0x0425: return u'X';
    case 0x0423: return u'Y';
    case 0x0417: return u'3';
    case 0x0391: return u'A';
    case 0x0392: return u'B';
    case 0x0395: return u'E';
    case 0x0396: return u'Z';
    case 0x0397: return u'H';
    case 0x0399: return u'I';
    case 0x039A: return u'K';
    case 0x039C: return u'M';
    case 0x039D: return u'N';
    case 0x039F: return u'O';
    case 0x03A1: return u'P';
    case 0x03A4: return u'T';
    case 0x03A5: return u'Y';
    case 0x03A7: return u'X';
    default: return c;
    }
}

// The label word in front of a key ("Secret:", "Setup key =", "ключ настройки:"). It is anchored,
// so at most its one match at the start is removed.
const IcuRegex& labelPattern()
{
    static const IcuRegex pattern(
        uR"re((?i)^\s*(?:secret|setup\s*key|secret\s*key|otp\s*(?:key|secret)?|totp\s*(?:key|secret)?|key|ключ(?:\s+настройки)?)\s*[:=]\s*)re");
    return pattern;
}

const IcuRegex& keyDigitPattern()
{
    static const IcuRegex pattern(u"[2-7]");
    return pattern;
}

// The line without white space, "-" and "=", as Base32 decoding will see it.
QString cleanedKey(QStringView line)
{
    QString cleaned;
    cleaned.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        char32_t c = line[i].unicode();
        qsizetype width = 1;
        if (line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(line[i], line[i + 1]);
            width = 2;
        }
        if (c != U'-' && c != U'=' && !isWhiteSpace(c)) {
            cleaned += line.sliced(i, width);
        }
        i += width - 1;
    }
    return cleaned;
}

bool hasSecret(const std::vector<OTPImportCandidate>& candidates, const QByteArray& secret)
{
    for (const OTPImportCandidate& candidate : candidates) {
        if (candidate.configuration.secret == secret) {
            return true;
        }
    }
    return false;
}

} // namespace

Expected<std::vector<OTPImportCandidate>, OTPError> parse(QStringView text)
{
    if (text.isEmpty() || UnicodeText::hasMoreCharactersThan(text, maximumPayloadCharacters)) {
        return OTPError::oversizedPayload;
    }
    if (hasPrefixIgnoringCase(text, QLatin1StringView("otpauth://"))) {
        Expected<OTPConfiguration, OTPError> configuration = parseOTPAuth(text);
        if (!configuration) {
            return configuration.error();
        }
        return std::vector<OTPImportCandidate>{candidateOf(*std::move(configuration))};
    }
    if (hasPrefixIgnoringCase(text, QLatin1StringView("otpauth-migration://"))) {
        return GoogleAuthenticatorMigration::decode(text);
    }
    return OTPError::invalidURI;
}

Expected<OTPConfiguration, OTPError> parseSetupKey(QStringView key, QStringView issuer, QStringView accountName)
{
    if (UnicodeText::hasMoreCharactersThan(key, maximumPayloadCharacters)) {
        return OTPError::oversizedPayload;
    }
    std::optional<QByteArray> secret = Base32::decode(key);
    if (!secret || secret->size() < kMinimumSecretBytes) {
        return OTPError::invalidSecret;
    }
    return OTPConfiguration(*std::move(secret), OTPLabel::cleanedText(issuer), OTPLabel::cleanedText(accountName),
                            OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0);
}

Expected<std::vector<OTPImportCandidate>, OTPError> setupCandidates(QStringView text, bool imageText)
{
    if (UnicodeText::hasMoreCharactersThan(text, maximumPayloadCharacters)) {
        return OTPError::oversizedPayload;
    }
    const QString trimmed = UnicodeText::trimmed(text);
    if (hasPrefixIgnoringCase(trimmed, QLatin1StringView("otpauth"))) {
        return parse(trimmed);
    }
    // Typed text is first tried as one key, unless it begins with a label word: the words and
    // an "=" separator are themselves Base32 ("key = ABC..." would read as "KEYABC...") and give a
    // wrong secret; the line pass below removes the label.
    if (!imageText && !labelPattern().matches(trimmed)) {
        Expected<OTPConfiguration, OTPError> whole = parseSetupKey(trimmed, {}, {});
        if (whole) {
            return std::vector<OTPImportCandidate>{candidateOf(*std::move(whole))};
        }
    }

    std::vector<OTPImportCandidate> candidates;
    qsizetype lineStart = 0;
    // Candidates past the limit would be cut off, so reading stops once it is reached.
    while (lineStart <= trimmed.size() && static_cast<qsizetype>(candidates.size()) < maximumAccounts) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < trimmed.size() && !isLineBreak(trimmed[lineEnd].unicode())) {
            ++lineEnd;
        }
        const QString line = UnicodeText::trimmed(QStringView(trimmed).sliced(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        if (line.isEmpty()) {
            continue;
        }

        if (hasPrefixIgnoringCase(line, QLatin1StringView("otpauth"))) {
            Expected<std::vector<OTPImportCandidate>, OTPError> linked = parse(line);
            if (linked) {
                for (OTPImportCandidate& candidate : *linked) {
                    candidates.push_back(std::move(candidate));
                }
                continue;
            }
        }

        // The label pattern needs a ":" or "="; most lines have neither and skip the regex.
        QString key = line;
        bool labelled = false;
        if (line.contains(u':') || line.contains(u'=')) {
            key = labelPattern().replaceAll(line, u"");
            labelled = key != line;
        }
        if (imageText) {
            key = key.toUpper();
            for (QChar& c : key) {
                c = QChar(latinLookAlike(c.unicode()));
            }
        }
        if (!labelled) {
            const QString cleaned = cleanedKey(key);
            if (!UnicodeText::hasMoreCharactersThan(cleaned, 15) || !keyDigitPattern().matches(cleaned)) {
                continue;
            }
        }
        Expected<OTPConfiguration, OTPError> configuration = parseSetupKey(key, {}, {});
        if (!configuration || hasSecret(candidates, configuration->secret)) {
            continue;
        }
        candidates.push_back(candidateOf(*std::move(configuration)));
    }

    if (candidates.empty()) {
        return OTPError::invalidSecret;
    }
    if (static_cast<qsizetype>(candidates.size()) > maximumAccounts) {
        candidates.resize(static_cast<size_t>(maximumAccounts));
    }
    return candidates;
}

QString editableText(const OTPConfiguration& configuration)
{
    QString label = configuration.issuer;
    if (!configuration.issuer.isEmpty() && !configuration.accountName.isEmpty()) {
        label += u':';
    }
    label += configuration.accountName;
    // The reader decodes the label twice and drops leading "/": "%" and "/" are escaped once
    // before the link's own escaping so that both come back as written.
    label.replace(u'%', QStringLiteral("%25"));
    label.replace(u'/', QStringLiteral("%2F"));

    QString link = QStringLiteral("otpauth://");
    link += configuration.kind == OTPKind::hotp ? QStringLiteral("hotp") : QStringLiteral("totp");
    link += u'/';
    link += UrlReference::percentEncode(label, UrlReference::Component::path);
    link += QStringLiteral("?secret=") + Base32::encode(configuration.secret);
    link += QStringLiteral("&issuer=") +
            UrlReference::percentEncode(configuration.issuer, UrlReference::Component::queryValue);
    link += QStringLiteral("&algorithm=") + OTPAlgorithms::rawValue(configuration.algorithm).toUpper();
    link += QStringLiteral("&digits=") + QString::number(configuration.digits);
    link += QStringLiteral("&period=") + QString::number(configuration.period);
    // A time-based link read with a counter keeps it (the code does not use it); writing it back
    // makes every configuration read back unchanged, so an edit changes only what was edited.
    if (configuration.kind == OTPKind::hotp || configuration.counter != 0) {
        link += QStringLiteral("&counter=") + QString::number(configuration.counter);
    }
    return link;
}

} // namespace tambrel::OTPProvisioningParser
