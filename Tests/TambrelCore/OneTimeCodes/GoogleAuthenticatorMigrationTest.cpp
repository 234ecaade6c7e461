/*
 * Checks the import of account pages carried by otpauth-migration links. Most tests write a page
 * field by field in protobuf form, turn it into a link and hand that to
 * OTPProvisioningParser::parse, so percent-decoding, Base64 and the page reader are exercised
 * together. The result is either a list of candidates, each with a configuration and the batch
 * data of its page, or one error for the whole link. Faults in the link or the page structure give
 * invalidMigration, while unusable account values have errors of their own.
 */
#include "OneTimeCodes/GoogleAuthenticatorMigration.h"

#include "Foundation/Base64.h"
#include "Foundation/UrlReference.h"
#include "OneTimeCodes/OTPProvisioningParser.h"
#include "TestSupport/OTPTestSupport.h"
#include "TestSupport/ProtobufWriter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// The defaults make an acceptable account, so a test needs to set only the field it is about. In
// the numbers of the page, algorithm 1 is SHA-1, digits 1 means six digits and type 2 is TOTP; the
// second golden account uses 2, 2 and 1 for SHA-256, eight digits and HOTP.
struct Account
{
    QByteArray secret = "12345678901234567890";
    QByteArray name = "alice";
    QByteArray issuer;
    uint64_t algorithm = 1;
    uint64_t digits = 1;
    uint64_t type = 2;
    uint64_t counter = 0;

    QByteArray encoded() const
    {
        // Each field is passed on whatever its value, so the tests for absent fields put their
        // bytes together without this method.
        return bytesField(1, secret) + bytesField(2, name) + bytesField(3, issuer) + varintField(4, algorithm) +
               varintField(5, digits) + varintField(6, type) + varintField(7, counter);
    }
};

Account accountWith(QByteArray secret, QByteArray name = "alice")
{
    Account account;
    account.secret = std::move(secret);
    account.name = std::move(name);
    return account;
}

// Accounts are a repeated field 1, followed by version, page count, page index and batch id. Tests
// append further fields to the returned bytes, which works because a protobuf message has no
// length or end mark of its own.
QByteArray pageOf(const std::vector<QByteArray>& accounts, uint64_t version = 1, uint64_t size = 1,
                  uint64_t index = 0, uint64_t id = 0)
{
    QByteArray page;
    for (const QByteArray& account : accounts) {
        page += bytesField(1, account);
    }
    return page + varintField(2, version) + varintField(3, size) + varintField(4, index) + varintField(5, id);
}

QString linkOf(const QByteArray& page)
{
    // Base64 may contain plus, slash and equals signs, so it is percent-encoded before it goes
    // into the query.
    return QStringLiteral("otpauth-migration://offline?data=") +
           UrlReference::percentEncode(QString::fromStdString(Base64::encode(page)),
                                       UrlReference::Component::queryValue);
}

// Goes through the link parser and not straight to GoogleAuthenticatorMigration::decodePage, so
// the outer layers are tested with every page.
Expected<std::vector<OTPImportCandidate>, OTPError> decodePage(const QByteArray& page)
{
    return OTPProvisioningParser::parse(linkOf(page));
}

} // namespace

TEST(GoogleAuthenticatorMigrationTest, DecodesTheGoldenLink)
{
    // Two accounts: "Example:alice@example.org" (issuer field "Example", SHA-1, 6 digits, TOTP, the
    // 20-byte test seed) and "Bank: bob " (no issuer field, SHA-256, 8 digits, HOTP at counter 42,
    // the bytes E0..FF); version 1, page 1 of 2, batch id -1 written as a ten-byte varint.
    const QString golden = QStringLiteral(
        "otpauth-migration://offline?data=CkAKFDEyMzQ1Njc4OTAxMjM0NTY3ODkwEhlFeGFtcGxlOmFsaWNlQGV4YW1wbGUub3JnGgdF"
        "eGFtcGxlIAEoATACCjYKIODh4uPk5ebn6Onq6%2Bzt7u%2Fw8fLz9PX29%2Fj5%2Bvv8%2Ff7%2FEgpCYW5rOiBib2IgIAIoAjABOCoQAR"
        "gCIAEo%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2F%2FAQ%3D%3D");
    // These 32 bytes are not valid UTF-8, so the secret survives only if it is handled as raw
    // bytes and never as text.
    QByteArray highBytes;
    for (int b = 0xE0; b <= 0xFF; ++b) {
        highBytes.append(static_cast<char>(b));
    }
    // The page carries no period, so both accounts get 30 seconds. Bank comes from the label, as
    // that account has no issuer field, and the spaces around bob are trimmed.
    const std::vector<OTPConfiguration> expected = {
        {"12345678901234567890", "Example", "alice@example.org", OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0},
        {highBytes, "Bank", "bob", OTPAlgorithm::sha256, 8, 30, OTPKind::hotp, 42},
    };

    const auto candidates = OTPProvisioningParser::parse(golden);
    ASSERT_TRUE(candidates.ok()) << OTPErrors::name(candidates.error());
    // Stops the test here if the count is wrong, since the loop below reads by index.
    ASSERT_EQ(candidates->size(), 2u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(candidates->at(i).configuration, expected[i]) << i;
        // Batch data belongs to the page, so both candidates carry the same values.
        EXPECT_EQ(candidates->at(i).batchID, -1);
        EXPECT_EQ(candidates->at(i).batchSize, 2);
        EXPECT_EQ(candidates->at(i).batchIndex, 1);
    }
    // Candidates of one page still need ids that tell them apart.
    EXPECT_NE(candidates->at(0).id, candidates->at(1).id);

    // The same page built here decodes alike, also in upper-case scheme and host.
    Account bob = accountWith(highBytes, "Bank: bob ");
    bob.algorithm = 2;
    bob.digits = 2;
    bob.type = 1;
    bob.counter = 42;
    Account alice = accountWith("12345678901234567890", "Example:alice@example.org");
    alice.issuer = "Example";
    // UINT64_MAX has all 64 bits set, which reads as -1 when taken as signed and so matches the
    // batch id of the golden link.
    const QString built = linkOf(pageOf({alice.encoded(), bob.encoded()}, 1, 2, 1, UINT64_MAX));
    const auto again = OTPProvisioningParser::parse(QString(built).replace(0, 27, QStringLiteral("OTPAUTH-MIGRATION://OFFLINE")));
    ASSERT_TRUE(again.ok()) << OTPErrors::name(again.error());
    ASSERT_EQ(again->size(), 2u);
    EXPECT_EQ(again->at(0).configuration, expected[0]);
    EXPECT_EQ(again->at(1).configuration, expected[1]);
}

TEST(GoogleAuthenticatorMigrationTest, ReadsAccountsByTheLabelRules)
{
    struct Row
    {
        QByteArray name;
        QByteArray issuer;
        QString expectedIssuer;
        QString expectedAccount;
    };
    const std::vector<Row> rows = {
        {"Issuer:acct", "", "Issuer", "acct"},
        {"Issuer:acct", "Field", "Field", "acct"},
        {":acct", "", "", ":acct"},
        {"acct", "Field", "Field", "acct"},
        {"", "", "", ""},
        {"  Spaced : x:y ", "", "Spaced", "x:y"},
        // A colon with a combining accent is one character, not a colon: no cut there.
        {"Issuer:\xCC\x81" "acct", "", "", QString::fromUtf8("Issuer:\xCC\x81" "acct")},
        {"a:\xCC\x81:b", "", "a:\u0301", "b"},
        {QByteArray(256, 'n'), QByteArray(256, 'i'), QString(256, u'i'), QString(256, u'n')},
    };
    for (const Row& row : rows) {
        Account account;
        account.name = row.name;
        account.issuer = row.issuer;
        const auto candidates = decodePage(pageOf({account.encoded()}));
        ASSERT_TRUE(candidates.ok()) << row.name.toStdString();
        EXPECT_EQ(candidates->front().configuration.issuer, row.expectedIssuer) << row.name.toStdString();
        EXPECT_EQ(candidates->front().configuration.accountName, row.expectedAccount) << row.name.toStdString();
        EXPECT_EQ(candidates->front().configuration.period, 30);
    }
}

// The structure of the page is checked ahead of the account values: a short secret alone gives
// invalidSecret, but together with a bad wire type the page gives invalidMigration. One unusable
// account rejects the whole page, so no partial list is returned.
TEST(GoogleAuthenticatorMigrationTest, RefusesBadPagesWithTheRightError)
{
    const QByteArray good = Account{}.encoded();
    // Applies one change to a fresh default account and wraps it in a valid page, so an error can
    // come only from that change.
    const auto withAccount = [](std::function<void(Account&)> change) {
        Account a;
        change(a);
        return pageOf({a.encoded()});
    };
    // One account beyond the limit of 100; the vector below holds exactly as many as are allowed.
    std::vector<QByteArray> hundredOne(101, good);
    std::vector<QByteArray> hundred(100, good);
    // Rows at a limit come with a neighbour on the other side where possible, such as index 2 and
    // index 3 of 3 pages. The account over 4096 bytes keeps its secret and name within their own
    // limits: 1000, 256 and 3000 bytes already make 4256, so the total alone is what refuses it.
    struct Row
    {
        const char* name;
        QByteArray page;
        std::optional<OTPError> error; // nothing: decodes
    };
    // A varint holds 7 bits per byte, so nine bytes carry 63 bits and the tenth may add only one
    // more: 0x01 is accepted, 0x02 is not. A tag keeps the wire type in its low 3 bits, which
    // makes UINT64_MAX >> 3 the largest field number that fits. Known fields with an unexpected
    // wire type are skipped like unknown ones. A length near 2^64 would wrap if added to the read
    // position, so it has to be refused against the bytes that remain.
    const std::vector<Row> rows = {
        {"good", pageOf({good}), std::nullopt},
        {"no version", bytesField(1, good), OTPError::invalidMigration},
        {"version 2", pageOf({good}, 2), OTPError::invalidMigration},
        {"index equals size", pageOf({good}, 1, 3, 3), OTPError::invalidMigration},
        {"index below size", pageOf({good}, 1, 3, 2), std::nullopt},
        {"size 0", pageOf({good}, 1, 0, 0), OTPError::invalidMigration},
        {"size 101", pageOf({good}, 1, 101, 0), OTPError::invalidMigration},
        {"size 100", pageOf({good}, 1, 100, 99), std::nullopt},
        {"negative index", pageOf({good}, 1, 3, UINT64_MAX), OTPError::invalidMigration},
        {"no accounts", pageOf({}), OTPError::invalidMigration},
        {"100 accounts", pageOf(hundred), std::nullopt},
        {"101 accounts", pageOf(hundredOne), OTPError::invalidMigration},
        {"empty page", QByteArray(), OTPError::invalidMigration},
        {"group wire type 3", pageOf({good}) + tag(9, 3), OTPError::invalidMigration},
        {"group wire type 4", pageOf({good}) + tag(9, 4), OTPError::invalidMigration},
        {"wire type 6", pageOf({good}) + tag(9, 6), OTPError::invalidMigration},
        {"field 0", pageOf({good}) + tag(0, 0) + varint(1), OTPError::invalidMigration},
        {"unknown fixed32 skipped", pageOf({good}) + tag(9, 5) + "abcd", std::nullopt},
        {"unknown fixed64 skipped", pageOf({good}) + tag(9, 1) + "abcdefgh", std::nullopt},
        {"huge field number skipped", pageOf({good}) + tag(UINT64_MAX >> 3, 0) + varint(5), std::nullopt},
        {"truncated fixed32", pageOf({good}) + tag(9, 5) + "abc", OTPError::invalidMigration},
        {"truncated fixed64", pageOf({good}) + tag(9, 1) + "abcdefg", OTPError::invalidMigration},
        {"version as bytes is skipped", pageOf({good}) + bytesField(2, "x"), std::nullopt},
        {"account as varint is skipped", pageOf({good}) + varintField(1, 7), std::nullopt},
        {"later version wins", pageOf({good}) + varintField(2, 2), OTPError::invalidMigration},
        {"truncated varint", pageOf({good}) + tag(9, 0) + "\x80", OTPError::invalidMigration},
        {"eleven-byte varint", pageOf({good}) + tag(9, 0) + QByteArray(10, '\x80') + QByteArray(1, '\x00'),
         OTPError::invalidMigration},
        {"tenth byte 0x02", pageOf({good}) + tag(9, 0) + QByteArray(9, '\xFF') + QByteArray(1, '\x02'),
         OTPError::invalidMigration},
        {"tenth byte 0x01", pageOf({good}) + tag(9, 0) + QByteArray(9, '\xFF') + QByteArray(1, '\x01'), std::nullopt},
        {"length past the end", pageOf({good}) + tag(9, 2) + varint(5) + "abcd", OTPError::invalidMigration},
        {"length near 2^64", pageOf({good}) + tag(9, 2) + varint(UINT64_MAX - 2) + "abcd", OTPError::invalidMigration},
        {"account over 4096 bytes", pageOf({accountWith(QByteArray(1000, 's'), QByteArray(256, 'n')).encoded() +
                                            bytesField(9, QByteArray(3000, 'x'))}),
         OTPError::invalidMigration},
        {"secret over 1024 bytes", withAccount([](Account& a) { a.secret = QByteArray(1025, 's'); }),
         OTPError::invalidMigration},
        {"secret of 1024 bytes", withAccount([](Account& a) { a.secret = QByteArray(1024, 's'); }), std::nullopt},
        {"name over 256 bytes", withAccount([](Account& a) { a.name = QByteArray(257, 'n'); }),
         OTPError::invalidMigration},
        {"name not UTF-8", withAccount([](Account& a) { a.name = "\xC3\x28"; }), OTPError::invalidMigration},
        {"issuer not UTF-8", withAccount([](Account& a) { a.issuer = "\xFF"; }), OTPError::invalidMigration},
        {"9-byte secret", withAccount([](Account& a) { a.secret = "123456789"; }), OTPError::invalidSecret},
        {"no secret", pageOf({bytesField(2, "x")}), OTPError::invalidSecret},
        {"algorithm 4", withAccount([](Account& a) { a.algorithm = 4; }), OTPError::unsupportedAlgorithm},
        {"algorithm 0", withAccount([](Account& a) { a.algorithm = 0; }), OTPError::unsupportedAlgorithm},
        {"algorithm above int64", withAccount([](Account& a) { a.algorithm = UINT64_MAX; }),
         OTPError::unsupportedAlgorithm},
        {"digits 3", withAccount([](Account& a) { a.digits = 3; }), OTPError::unsupportedDigits},
        {"type 0", withAccount([](Account& a) { a.type = 0; }), OTPError::unsupportedKind},
        {"one bad account rejects the page", pageOf({good, accountWith("short").encoded()}), OTPError::invalidSecret},
        {"structure error wins over account error", pageOf({accountWith("short").encoded()}) + tag(9, 3),
         OTPError::invalidMigration},
    };
    for (const Row& row : rows) {
        const auto decoded = decodePage(row.page);
        if (row.error) {
            // An assertion, because error may be read only when there is no value.
            ASSERT_FALSE(decoded.ok()) << row.name;
            EXPECT_EQ(decoded.error(), *row.error) << row.name;
        } else {
            // GoogleTest evaluates the streamed message only when the check fails, so error is not
            // called on a successful result.
            EXPECT_TRUE(decoded.ok()) << row.name << ": " << OTPErrors::name(decoded.error());
        }
    }
    // Two accounts on the last of three pages: both must carry the batch id, count and index of
    // the page.
    const auto paged = decodePage(pageOf({good, good}, 1, 3, 2, 77));
    ASSERT_TRUE(paged.ok());
    for (const OTPImportCandidate& c : *paged) {
        EXPECT_EQ(c.batchID, 77);
        EXPECT_EQ(c.batchSize, 3);
        EXPECT_EQ(c.batchIndex, 2);
    }
    // Size, index and batch id are left out and fall back to 1, 0 and 0. The version has no such
    // default, as the row without one is refused.
    const auto defaults = decodePage(bytesField(1, good) + varintField(2, 1));
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->front().batchID, 0);
    EXPECT_EQ(defaults->front().batchSize, 1);
    EXPECT_EQ(defaults->front().batchIndex, 0);
    // With only a secret, the account becomes a six-digit SHA-1 TOTP. Absent is not the same as
    // zero here: an algorithm or type written as 0 is refused in the rows above. Ten bytes are
    // also enough for a secret, where nine are not.
    const auto accountDefaults = decodePage(pageOf({bytesField(1, "0123456789")}));
    ASSERT_TRUE(accountDefaults.ok());
    EXPECT_EQ(accountDefaults->front().configuration,
              OTPConfiguration("0123456789", "", "", OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0));
}

TEST(GoogleAuthenticatorMigrationTest, RefusesBadLinks)
{
    const QString data = QString::fromStdString(Base64::encode(pageOf({Account{}.encoded()})));
    struct Row
    {
        QString link;
        bool decodes;
    };
    // The first item named data is used, so a second one after it changes nothing. Names are
    // compared with their case: Data alone is refused, and DATA is passed over in favour of the
    // later data. With three slashes the host is empty and "offline" is part of the path. Missing
    // or surplus characters at the end of the Base64 text are refused, as is a percent sign
    // without two hex digits.
    const std::vector<Row> rows = {
        {QStringLiteral("otpauth-migration://offline?data=") + data, true},
        {QStringLiteral("otpauth-migration://offline?x=1&data=") + data + QStringLiteral("&data=AAAA"), true},
        {QStringLiteral("otpauth-migration://online?data=") + data, false},
        {QStringLiteral("otpauth-migration:///offline?data=") + data, false},
        {QStringLiteral("otpauth-migration://offline?Data=") + data, false},
        {QStringLiteral("otpauth-migration://offline?DATA=") + data + QStringLiteral("&data=") + data, true},
        {QStringLiteral("otpauth-migration://offline?data"), false},
        {QStringLiteral("otpauth-migration://offline"), false},
        {QStringLiteral("otpauth-migration://offline?data=") + data.chopped(1), false},
        {QStringLiteral("otpauth-migration://offline?data=") + data + QStringLiteral("===="), false},
        {QStringLiteral("otpauth-migration://offline?data=%ZZ"), false},
    };
    for (const Row& row : rows) {
        const auto decoded = OTPProvisioningParser::parse(row.link);
        EXPECT_EQ(decoded.ok(), row.decodes) << row.link.toStdString();
        // Whatever is wrong with the link, the error is the same, so callers cannot tell a wrong
        // host from damaged data.
        if (!decoded.ok()) {
            EXPECT_EQ(decoded.error(), OTPError::invalidMigration) << row.link.toStdString();
        }
    }
    // A page beyond the size limit is refused before it is read.
    EXPECT_EQ(GoogleAuthenticatorMigration::decodePage(QByteArray(24577, '\0')).error(), OTPError::invalidMigration);
}
