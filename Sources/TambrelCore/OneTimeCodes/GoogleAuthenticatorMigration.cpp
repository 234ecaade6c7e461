/*
 * Turns an otpauth-migration link into import candidates. decode() checks the link and extracts
 * the Base64 page, decodePage() reads the batch header and collects the raw account messages, and
 * decodeAccount() turns each into a configuration. Both page levels use the same bounds-checked
 * reader, whose exception is caught in the function that created it and becomes invalidMigration.
 * The result is all or nothing: one unusable account fails the whole page. Account messages are
 * views into the page, so its bytes must stay alive until decodePage() returns.
 */
#include "OneTimeCodes/GoogleAuthenticatorMigration.h"

#include "Foundation/Base64.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UrlReference.h"
#include "Foundation/UuidText.h"
#include "OneTimeCodes/OTPLabel.h"
#include "OneTimeCodes/OTPProvisioningParser.h"

#include <optional>

namespace tambrel::GoogleAuthenticatorMigration {
namespace {

// A failed read of the page structure; the decoder turns it into invalidMigration.
struct MalformedPage
{
};

// The group markers 3 and 4 of the wire format are left out, so readTag() refuses them.
enum WireType : uint8_t
{
    varintWire = 0,
    fixed64Wire = 1,
    lengthDelimitedWire = 2,
    fixed32Wire = 5,
};

// One field header; readTag() yields only field numbers from 1 up and the four wire types above.
struct Tag
{
    uint64_t fieldNumber = 0;
    uint8_t wireType = 0;
};

// A minimal reader of the Protocol Buffers wire format: varints, length-delimited fields and
// skipping. Every read checks the bytes left before it moves, so no length taken from the data
// is ever added to the position unchecked. Throws MalformedPage, caught inside this file.
class ProtobufReader
{
public:
    // Keeps a view, not a copy: the bytes must outlive the reader and every view readBytes()
    // returns.
    explicit ProtobufReader(QByteArrayView data) : m_data(data) {}

    bool atEnd() const { return m_offset >= m_data.size(); }

    // Reads seven bits per byte, lowest group first, until a byte without the top bit. The bytes
    // AC 02 give 0x2C + (2 << 7) = 300.
    uint64_t readVarint()
    {
        uint64_t value = 0;
        for (int index = 0; index < 10; ++index) {
            if (atEnd()) {
                throw MalformedPage{};
            }
            const auto byte = static_cast<uint8_t>(m_data[m_offset++]);
            if (index == 9 && byte > 1) {
                // The tenth byte holds only bit 63 and must end the value.
                throw MalformedPage{};
            }
            value |= static_cast<uint64_t>(byte & 0x7F) << (7 * index);
            if (byte < 0x80) {
                return value;
            }
        }
        throw MalformedPage{};
    }

    Tag readTag()
    {
        const uint64_t value = readVarint();
        // Below 8 the field number would be 0, which the format does not allow.
        if (value < 8) {
            throw MalformedPage{};
        }
        // The low three bits are the wire type and the rest is the field number: 0x0A gives field
        // 1, length-delimited.
        const auto wire = static_cast<uint8_t>(value & 0x07);
        if (wire != varintWire && wire != fixed64Wire && wire != lengthDelimitedWire && wire != fixed32Wire) {
            throw MalformedPage{};
        }
        return Tag{value >> 3, wire};
    }

    // Reads a length and returns a view of that many bytes; zero gives an empty view. A length
    // above maximum, which must not be negative, fails even when the bytes are there.
    QByteArrayView readBytes(qsizetype maximum)
    {
        const uint64_t length = readVarint();
        // Compared unsigned, before the casts below, so a huge length cannot turn into a negative
        // size.
        if (length > static_cast<uint64_t>(maximum) || length > static_cast<uint64_t>(remaining())) {
            throw MalformedPage{};
        }
        const QByteArrayView bytes = m_data.sliced(m_offset, static_cast<qsizetype>(length));
        m_offset += static_cast<qsizetype>(length);
        return bytes;
    }

    // Steps over the value of a field whose tag has just been read, with the same bounds checks as
    // a normal read. This lets unknown fields pass without failing the page.
    void skip(uint8_t wire)
    {
        switch (wire) {
        case varintWire: (void)readVarint(); return;
        case fixed64Wire: advance(8); return;
        case fixed32Wire: advance(4); return;
        // A page is never larger than this limit, so the bytes left are what really bounds the
        // length.
        case lengthDelimitedWire: (void)readBytes(maximumPageBytes); return;
        default: throw MalformedPage{};
        }
    }

private:
    qsizetype remaining() const { return m_data.size() - m_offset; }

    void advance(qsizetype count)
    {
        if (remaining() < count) {
            throw MalformedPage{};
        }
        m_offset += count;
    }

    QByteArrayView m_data;
    qsizetype m_offset = 0;
};

// Exceeding one of the maximums makes the read throw and ends as invalidMigration, whereas a
// secret below the minimum gives invalidSecret. The text limit counts UTF-8 bytes, so it allows
// fewer characters outside ASCII.
constexpr qsizetype kMaximumAccountBytes = 4096;
constexpr qsizetype kMaximumSecretBytes = 1024;
constexpr qsizetype kMaximumTextBytes = 256;
constexpr qsizetype kMinimumSecretBytes = 10;

// Throws on invalid UTF-8, so it must be called inside a try block that handles MalformedPage.
QString utf8Text(QByteArrayView bytes)
{
    std::optional<QString> text = UnicodeText::decodeUtf8(bytes);
    if (!text) {
        throw MalformedPage{};
    }
    return *std::move(text);
}

// Accepts the fields in any order; a repeated one overwrites the earlier value. A known number
// with an unexpected wire type is skipped like an unknown field.
Expected<OTPConfiguration, OTPError> decodeAccount(QByteArrayView message)
{
    std::optional<QByteArray> secret;
    QString name;
    QString issuer;
    // These starting values stand for absent fields: SHA-1, six digits, time-based. A field that
    // is present with the value 0 is refused by the switches below.
    uint64_t algorithm = 1;
    uint64_t digits = 1;
    uint64_t type = 2;
    uint64_t counter = 0;
    try {
        ProtobufReader reader(message);
        while (!reader.atEnd()) {
            const Tag tag = reader.readTag();
            const bool bytesField = tag.wireType == lengthDelimitedWire;
            const bool varintField = tag.wireType == varintWire;
            if (tag.fieldNumber == 1 && bytesField) {
                // Copied, because the view ends with the page while the configuration keeps the
                // secret.
                secret = reader.readBytes(kMaximumSecretBytes).toByteArray();
            } else if (tag.fieldNumber == 2 && bytesField) {
                name = utf8Text(reader.readBytes(kMaximumTextBytes));
            } else if (tag.fieldNumber == 3 && bytesField) {
                issuer = utf8Text(reader.readBytes(kMaximumTextBytes));
            } else if (tag.fieldNumber == 4 && varintField) {
                algorithm = reader.readVarint();
            } else if (tag.fieldNumber == 5 && varintField) {
                digits = reader.readVarint();
            } else if (tag.fieldNumber == 6 && varintField) {
                type = reader.readVarint();
            } else if (tag.fieldNumber == 7 && varintField) {
                counter = reader.readVarint();
            } else {
                reader.skip(tag.wireType);
            }
        }
    } catch (const MalformedPage&) {
        return OTPError::invalidMigration;
    }

    // A missing secret and one under 10 bytes (80 bits) give the same error.
    if (!secret || secret->size() < kMinimumSecretBytes) {
        return OTPError::invalidSecret;
    }
    OTPAlgorithm otpAlgorithm;
    switch (algorithm) {
    case 1: otpAlgorithm = OTPAlgorithm::sha1; break;
    case 2: otpAlgorithm = OTPAlgorithm::sha256; break;
    case 3: otpAlgorithm = OTPAlgorithm::sha512; break;
    default: return OTPError::unsupportedAlgorithm;
    }
    // The field holds a code, not a count: 1 means six digits and 2 means eight, so a literal 6 is
    // refused.
    int64_t digitCount;
    switch (digits) {
    case 1: digitCount = 6; break;
    case 2: digitCount = 8; break;
    default: return OTPError::unsupportedDigits;
    }
    OTPKind kind;
    switch (type) {
    case 1: kind = OTPKind::hotp; break;
    case 2: kind = OTPKind::totp; break;
    default: return OTPError::unsupportedKind;
    }

    // The name "Example:alice" gives the account "alice" and, if the issuer field is empty, the
    // issuer "Example". A filled issuer field wins, but the prefix is still cut from the account
    // name.
    const OTPLabel label = OTPLabel::split(name);
    if (issuer.isEmpty() && label.hasTwoPieces) {
        issuer = label.issuer;
    }
    return OTPConfiguration(*std::move(secret), OTPLabel::cleanedText(issuer), OTPLabel::cleanedText(label.accountName),
                            otpAlgorithm, digitCount, 30, kind, counter);
}

} // namespace

// Works on raw page bytes and repeats the size check, so it can be called without decode(). An
// empty page fails, having neither a version nor an account.
Expected<std::vector<OTPImportCandidate>, OTPError> decodePage(QByteArrayView page)
{
    if (page.size() > maximumPageBytes) {
        return OTPError::invalidMigration;
    }
    std::vector<QByteArrayView> accounts;
    // Starts at an unaccepted value, so a page must state version 1. The batch defaults instead
    // describe a single page, so those fields may be absent. Indexes count from 0: a batch of 3
    // allows 0 to 2.
    uint64_t version = 0;
    uint64_t batchSize = 1;
    uint64_t batchIndex = 0;
    uint64_t batchID = 0;
    try {
        ProtobufReader reader(page);
        while (!reader.atEnd()) {
            const Tag tag = reader.readTag();
            if (tag.fieldNumber == 1 && tag.wireType == lengthDelimitedWire) {
                const QByteArrayView account = reader.readBytes(kMaximumAccountBytes);
                // Checked before adding, so exactly maximumAccounts accounts still pass.
                if (accounts.size() >= static_cast<size_t>(OTPProvisioningParser::maximumAccounts)) {
                    // Beyond the account limit the page fails anyway; stop collecting early.
                    throw MalformedPage{};
                }
                accounts.push_back(account);
            } else if (tag.fieldNumber >= 2 && tag.fieldNumber <= 5 && tag.wireType == varintWire) {
                const uint64_t value = reader.readVarint();
                switch (tag.fieldNumber) {
                case 2: version = value; break;
                case 3: batchSize = value; break;
                case 4: batchIndex = value; break;
                default: batchID = value; break;
                }
            } else {
                reader.skip(tag.wireType);
            }
        }
    } catch (const MalformedPage&) {
        return OTPError::invalidMigration;
    }

    // Sizes and indexes are compared unsigned, so values beyond the signed 64-bit range (negative
    // numbers written as ten-byte varints) fail the range checks.
    if (version != 1 || batchSize < 1 || batchSize > static_cast<uint64_t>(OTPProvisioningParser::maximumAccounts) ||
        batchIndex >= batchSize || accounts.empty()) {
        return OTPError::invalidMigration;
    }

    std::vector<OTPImportCandidate> candidates;
    candidates.reserve(accounts.size());
    for (const QByteArrayView account : accounts) {
        // The first account that fails ends the import with its own error, and the candidates
        // built so far are dropped.
        Expected<OTPConfiguration, OTPError> configuration = decodeAccount(account);
        if (!configuration) {
            return configuration.error();
        }
        // The batch id has no range check: a negative id, written as a ten-byte varint, becomes
        // negative again in the cast. Size and index were checked above, so their casts keep the
        // value.
        candidates.emplace_back(UuidText::create(), *std::move(configuration), static_cast<int64_t>(batchID),
                                static_cast<int64_t>(batchSize), static_cast<int64_t>(batchIndex));
    }
    return candidates;
}

Expected<std::vector<OTPImportCandidate>, OTPError> decode(QStringView link)
{
    const std::optional<UrlReference> url = UrlReference::parse(link);
    // Scheme and host are compared without regard to case, and the host only after its percent
    // escapes are decoded.
    if (!url || !url->scheme || url->scheme->toLower() != u"otpauth-migration" || !url->host) {
        return OTPError::invalidMigration;
    }
    const std::optional<QString> host = UrlReference::percentDecode(*url->host);
    if (!host || host->toLower() != u"offline") {
        return OTPError::invalidMigration;
    }
    const std::optional<std::vector<UrlReference::QueryItem>> items = url->queryItems();
    if (!items) {
        return OTPError::invalidMigration;
    }
    const UrlReference::QueryItem* data = nullptr;
    // The first "data" item decides; later ones are ignored, even if the first has no value and
    // the link is refused.
    for (const UrlReference::QueryItem& item : *items) {
        if (item.name == u"data") {
            data = &item;
            break;
        }
    }
    if (!data || !data->value) {
        return OTPError::invalidMigration;
    }
    // Percent escapes are already decoded; a "+" stays a "+", as Base64 needs it.
    std::optional<QByteArray> page = Base64::decode(data->value->toStdString());
    if (!page || page->size() > maximumPageBytes) {
        return OTPError::invalidMigration;
    }
    return decodePage(*page);
}

} // namespace tambrel::GoogleAuthenticatorMigration
