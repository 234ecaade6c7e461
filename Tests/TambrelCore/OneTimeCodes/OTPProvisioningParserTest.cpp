/*
 * Checks how one-time code setups are read from links, typed keys and free text, and how a
 * configuration is written back as a link. Each way in has its own rules: parse() takes a link
 * exactly as given, parseSetupKey() takes a bare key with names beside it, and setupCandidates()
 * searches whole texts, trying them as one piece before going line by line. Many tables pair an
 * input with one exact error, so the order in which the rules are checked is tested as well. The
 * round trip through editableText() and parse() ties writing to reading.
 */
#include "OneTimeCodes/OTPProvisioningParser.h"

#include "OneTimeCodes/Base32.h"
#include "TestSupport/OTPTestSupport.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// 10 and 9 secret bytes.
const QString kKey10 = Base32::encode(QByteArray("0123456789"));
// Ten bytes are the shortest secret accepted, so these two keys sit on either side of the limit.
// They take 16 and 15 Base32 characters.
const QString kKey9 = Base32::encode(QByteArray("012345678"));
// 32 Base32 characters of 5 bits each make 160 bits, or 20 bytes.
const QString kKey20 = QStringLiteral("JBFHX9CSUMMI2IFVJBFHX9CSUMMI2IFV");

// Reduces the candidate list to its configuration. A plain link must give exactly one candidate
// without page fields; an error is passed on unchanged, so callers can test for it.
Expected<OTPConfiguration, OTPError> parseOne(const QString& link)
{
    auto candidates = OTPProvisioningParser::parse(link);
    if (!candidates) {
        return candidates.error();
    }
    EXPECT_EQ(candidates->size(), 1u);
    EXPECT_FALSE(candidates->front().batchID.has_value());
    EXPECT_FALSE(candidates->front().batchSize.has_value());
    EXPECT_FALSE(candidates->front().batchIndex.has_value());
    return candidates->front().configuration;
}

// The text in rest follows the secret directly, so it has to begin with "&" to start a new
// parameter.
QString link(const QString& rest)
{
    return QStringLiteral("otpauth://totp/Example:me?secret=") + kKey20 + rest;
}

} // namespace

TEST(OTPProvisioningParserTest, ReadsOtpauthLinks)
{
    // The defaults below are what a link with only a secret must give, so a row names its values
    // only as far as the last one that differs.
    struct Row
    {
        QString text;
        // When set, parsing must fail with this error and the fields after it are not looked at.
        std::optional<OTPError> error;
        // The issuer parameter wins over the part of the label before the colon, even when it is
        // empty, and is trimmed. Without it the label is split: "a:b:c" gives "a" and "b:c", and
        // the leading colons of "::a::b" are skipped. In ":me" nothing stands before the colon, so
        // the issuer stays empty and the whole label becomes the account name.
        QString issuer = {};
        // The label is decoded, loses its leading slashes and is decoded again. "%2F/Ex" therefore
        // becomes "Ex", while "%252FEx" first turns into "%2FEx", has no slash to lose yet, and
        // ends as "/Ex".
        QString accountName = {};
        // Names match without regard to case, but "SHA-256" with a hyphen is unknown.
        OTPAlgorithm algorithm = OTPAlgorithm::sha1;
        // A value that isn't a whole number, or is too large for one, is refused as unsupported;
        // it doesn't fall back to 6.
        int64_t digits = 6;
        // Time-based links take 30 or 60 only. Counter-based links keep any number, such as 45,
        // and turn unreadable text into 0.
        int64_t period = 30;
        // Comes from the host part of the link, in any case. A link without "//" has no host and
        // is refused.
        OTPKind kind = OTPKind::totp;
        // A counter-based link must have this parameter, but a value that is negative, not a
        // number or above 64 bits reads as 0.
        uint64_t counter = 0;
    };
    // Parameter names are compared after decoding, without regard to case and by canonical
    // equivalence, so "caf%C3%A9" and "CAFE%CC%81" count as a duplicate, while plain "cafe" is
    // another name. A duplicate makes the link invalid even when both values agree, and so does a
    // parameter without "=" or an empty one after a trailing "&". The secret is checked before the
    // counter too: a counter-based link with the secret "AA" and no counter reports the secret.
    const std::vector<Row> rows = {
        {link(""), {}, "Example", "me"},
        {QStringLiteral("OTPAUTH://TOTP/Example:me?SECRET=") + kKey20 + QStringLiteral("&Algorithm=sha512&DIGITS=8"),
         {}, "Example", "me", OTPAlgorithm::sha512, 8},
        {link("&algorithm=sha256&period=60"), {}, "Example", "me", OTPAlgorithm::sha256, 6, 60},
        {link("&issuer=Other"), {}, "Other", "me"},
        {link("&issuer="), {}, "", "me"},
        {link("&issuer=%20Spaced%20"), {}, "Spaced", "me"},
        {QStringLiteral("otpauth://totp/:me?secret=") + kKey20, {}, "", ":me"},
        {QStringLiteral("otpauth://totp/a:b:c?secret=") + kKey20, {}, "a", "b:c"},
        {QStringLiteral("otpauth://totp/::a::b?secret=") + kKey20, {}, "a", ":b"},
        // A colon that a combining accent joins is part of another character, not a separator.
        {QStringLiteral("otpauth://totp/Acme:%CC%81me?secret=") + kKey20, {}, "", QStringLiteral("Acme:\u0301me")},
        {QStringLiteral("otpauth://totp/Caf%C3%A9%20Inc:me%40x.org?secret=") + kKey20, {}, "Café Inc", "me@x.org"},
        {QStringLiteral("otpauth://totp/%252FEx:me?secret=") + kKey20, {}, "/Ex", "me"},
        {QStringLiteral("otpauth://totp///%2F/Ex:me?secret=") + kKey20, {}, "Ex", "me"},
        // "%2541" decodes to "%41", and once more to "A".
        {QStringLiteral("otpauth://totp/%2541cme:me?secret=") + kKey20, {}, "Acme", "me"},
        // A second decoding that fails leaves the label empty.
        {QStringLiteral("otpauth://totp/%25zz:me?secret=") + kKey20, {}, "", ""},
        {QStringLiteral("otpauth://totp?secret=") + kKey20, {}, "", ""},
        {QStringLiteral("otpauth://totp/x?secret=") + kKey10, {}, "", "x"},
        {QStringLiteral("otpauth://totp/x?secret=") + kKey9, OTPError::invalidSecret},
        {QStringLiteral("otpauth://totp/x?secret="), OTPError::invalidSecret},
        {QStringLiteral("otpauth://totp/x?issuer=a"), OTPError::invalidSecret},
        {QStringLiteral("otpauth://totp/x?secret=ABCDEFGH0JKLMNOP"), OTPError::invalidSecret},
        {link("&Secret=") + kKey20, OTPError::invalidURI},
        {link("&digits"), OTPError::invalidURI},
        {link("&"), OTPError::invalidURI},
        {link("&digits=8&DIGITS=8"), OTPError::invalidURI},
        {link("&caf%C3%A9=1&CAFE%CC%81=2"), OTPError::invalidURI},
        {link("&caf%C3%A9=1&cafe=2"), {}, "Example", "me"},
        {link("&period=45"), OTPError::unsupportedPeriod},
        {link("&period=abc"), OTPError::unsupportedPeriod},
        {link("&period=+60"), {}, "Example", "me", OTPAlgorithm::sha1, 6, 60},
        {link("&digits=7"), OTPError::unsupportedDigits},
        {link("&digits=6.0"), OTPError::unsupportedDigits},
        {link("&digits=99999999999999999999"), OTPError::unsupportedDigits},
        {link("&algorithm=MD5"), OTPError::unsupportedAlgorithm},
        {link("&algorithm=SHA-256"), OTPError::unsupportedAlgorithm},
        // The first failing rule decides: the secret comes before the digits.
        {QStringLiteral("otpauth://totp/x?secret=AA&digits=7"), OTPError::invalidSecret},
        {QStringLiteral("otpauth://hotp/x?secret=") + kKey20 + QStringLiteral("&period=45&counter=7"),
         {}, "", "x", OTPAlgorithm::sha1, 6, 45, OTPKind::hotp, 7},
        {QStringLiteral("otpauth://hotp/x?secret=") + kKey20 + QStringLiteral("&period=x&counter=18446744073709551615"),
         {}, "", "x", OTPAlgorithm::sha1, 6, 0, OTPKind::hotp, UINT64_MAX},
        {QStringLiteral("otpauth://hotp/x?secret=") + kKey20 + QStringLiteral("&counter=18446744073709551616"),
         {}, "", "x", OTPAlgorithm::sha1, 6, 30, OTPKind::hotp, 0},
        {QStringLiteral("otpauth://hotp/x?secret=") + kKey20 + QStringLiteral("&counter=-1"),
         {}, "", "x", OTPAlgorithm::sha1, 6, 30, OTPKind::hotp, 0},
        {QStringLiteral("otpauth://hotp/x?secret=") + kKey20 + QStringLiteral("&counter=abc"),
         {}, "", "x", OTPAlgorithm::sha1, 6, 30, OTPKind::hotp, 0},
        {QStringLiteral("otpauth://hotp/x?secret=") + kKey20, OTPError::invalidURI},
        {QStringLiteral("otpauth://hotp/x?secret=AA"), OTPError::invalidSecret},
        {QStringLiteral("otpauth://steam/x?secret=") + kKey20, OTPError::invalidURI},
        {QStringLiteral("otpauth:totp/x?secret=") + kKey20, OTPError::invalidURI},
        {QStringLiteral("otpauth://totp/a b?secret=") + kKey20, OTPError::invalidURI},
        {QStringLiteral("otpauth://totp/x?secret=") + kKey20 + QStringLiteral("&issuer=%FF"), OTPError::invalidURI},
        {QStringLiteral("otpauth://"), OTPError::invalidURI},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const auto parsed = parseOne(row.text);
        if (row.error) {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error(), *row.error);
            // A failed result holds no configuration, so the comparisons below must not run.
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << OTPErrors::name(parsed.error());
        EXPECT_EQ(parsed->issuer, row.issuer);
        EXPECT_EQ(parsed->accountName, row.accountName);
        EXPECT_EQ(parsed->algorithm, row.algorithm);
        EXPECT_EQ(parsed->digits, row.digits);
        EXPECT_EQ(parsed->period, row.period);
        EXPECT_EQ(parsed->kind, row.kind);
        EXPECT_EQ(parsed->counter, row.counter);
    }
    // The rows don't hold the expected secret, so the decoded bytes are checked once here.
    EXPECT_EQ(parseOne(QStringLiteral("otpauth://totp/x?secret=") + kKey10)->secret, QByteArray("0123456789"));
}

TEST(OTPProvisioningParserTest, ParseRefusesWhatIsNotALink)
{
    // The empty text falls under the size rule, not the link rule. Nothing is trimmed: one leading
    // space makes a good link invalid, although setupCandidates() accepts space around a link. A
    // bare key is refused as well, since only the other two ways in read keys.
    const std::vector<std::pair<QString, OTPError>> rows = {
        {QString(), OTPError::oversizedPayload},
        {QStringLiteral("   "), OTPError::invalidURI},
        {QStringLiteral(" otpauth://totp/x?secret=") + kKey20, OTPError::invalidURI},
        {kKey20, OTPError::invalidURI},
        {QStringLiteral("https://example.org"), OTPError::invalidURI},
        {QStringLiteral("otpauth-migration://offline?data="), OTPError::invalidMigration},
        // Prefixes are compared by characters: a slash with a combining accent is not a slash.
        {QStringLiteral("otpauth-migration://\u0301offline?data="), OTPError::invalidURI},
        {link("&x=") + QString(32768, u'a'), OTPError::oversizedPayload},
    };
    for (const auto& [text, error] : rows) {
        const auto parsed = OTPProvisioningParser::parse(text);
        // Only the first 60 characters go into the message, because one row is longer than 32768.
        ASSERT_FALSE(parsed.ok()) << text.left(60).toStdString();
        EXPECT_EQ(parsed.error(), error) << text.left(60).toStdString();
    }
    // Exactly the limit is accepted; characters are grapheme clusters, not UTF-16 units.
    const QString prefix = link("&x=");
    // The prefix is plain ASCII, so its size is also its number of characters and the filler
    // brings the total to exactly 32768.
    EXPECT_TRUE(OTPProvisioningParser::parse(prefix + QString(32768 - prefix.size(), u'a')).ok());
    QString combining = prefix;
    // The limit applies to the link as written, before percent decoding. The loop ends with about
    // 9,400 escaped letters, which would be well under the limit once decoded, but they take some
    // 65,500 characters of text.
    while (combining.size() < 32768 * 2 - 10) {
        combining += QStringLiteral("e%CC%81"); // 7 characters of ASCII text each
    }
    EXPECT_EQ(OTPProvisioningParser::parse(combining).error(), OTPError::oversizedPayload);
}

TEST(OTPProvisioningParserTest, ReadsSetupKeys)
{
    // Small letters, spaces and hyphens in the key are accepted. The issuer is trimmed, line break
    // included, and the account name of 300 characters is cut to 256 instead of being refused.
    const auto config = OTPProvisioningParser::parseSetupKey(QStringLiteral("jbsw y3dp-ehpk 3pxp"),
                                                             QStringLiteral("  Issuer \n"), QString(300, u'a'));
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->secret, Base32::decode(u"JBFHX9CSUMMI2IFV"));
    EXPECT_EQ(config->issuer, QStringLiteral("Issuer"));
    EXPECT_EQ(config->accountName, QString(256, u'a'));
    // A bare key says nothing about these settings, so they must equal the defaults of a link.
    EXPECT_EQ(config->algorithm, OTPAlgorithm::sha1);
    EXPECT_EQ(config->digits, 6);
    EXPECT_EQ(config->period, 30);
    EXPECT_EQ(config->kind, OTPKind::totp);
    EXPECT_EQ(config->counter, 0u);

    EXPECT_EQ(OTPProvisioningParser::parseSetupKey(kKey9, {}, {}).error(), OTPError::invalidSecret);
    EXPECT_TRUE(OTPProvisioningParser::parseSetupKey(kKey10, {}, {}).ok());
    EXPECT_EQ(OTPProvisioningParser::parseSetupKey(QStringLiteral("not a key"), {}, {}).error(),
              OTPError::invalidSecret);
    // The size is checked before the key is read; otherwise a text of nothing but spaces would
    // give invalidSecret.
    EXPECT_EQ(OTPProvisioningParser::parseSetupKey(QString(32769, u' '), {}, {}).error(), OTPError::oversizedPayload);
}

TEST(OTPProvisioningParserTest, FindsSetupsInFreeText)
{
    const QString keyA = QStringLiteral("JBFHX9CSUMMI2IFV");                 // 16 characters with digits
    const QString keyB = Base32::encode(QByteArray("another secret"));       // distinct
    // In full this is GAYTEMZUGU3DOOBZ. Its two letters O are what the row with the Cyrillic
    // letter replaces.
    const QString shortKey = Base32::encode(QByteArray("0123456789"));       // 16 characters
    // Tells the two line rules apart: such a line could be an ordinary word, so it counts as a key
    // only behind a label.
    const QString noDigits = QStringLiteral("ABCDEFGHABCDEFGHABCD");         // valid Base32, no 2-7
    struct Row
    {
        const char* name;
        QString text;
        // True for text recognized from an image. Cyrillic and Greek letters that look like Latin
        // ones are then read as Latin; in typed text they stay foreign and spoil the key.
        bool imageText;
        std::vector<QByteArray> secrets; // empty: fails
        // Compared only when secrets is empty.
        OTPError error = OTPError::invalidSecret;
    };
    // The whole text is tried first: the typed key broken over two lines has only 8 characters in
    // each, too few alone. A text that starts with a link after trimming is treated as that link,
    // and its error is final even if a good key follows on the next line. Otherwise each line may
    // add a candidate, in the order of the text. An unlabelled line needs enough characters and a
    // digit from 2 to 7. The same secret counts once, however it is spelled, and a bad link line
    // is passed over.
    const std::vector<Row> rows = {
        {"empty", QString(), false, {}},
        {"blank", QStringLiteral(" \n\t "), false, {}},
        {"typed whole key", QStringLiteral("  jbsw y3dp\nehpk 3pxp "), false, {*Base32::decode(keyA)}},
        {"labelled short key", QStringLiteral("Account: me\nSecret: ") + Base32::encode(QByteArray("0123456789")),
         false, {QByteArray("0123456789")}},
        {"setup key label", QStringLiteral("Setup key = ") + keyB + QStringLiteral("\nthanks"), false,
         {QByteArray("another secret")}},
        // A typed label with "=" is not read as part of the key.
        {"typed label with =", QStringLiteral("  Secret = ") + keyA, false, {*Base32::decode(keyA)}},
        {"typed setup key label with =", QStringLiteral("setup key=") + keyA.toLower(), false,
         {*Base32::decode(keyA)}},
        {"Russian label", QStringLiteral("ключ настройки: ") + keyA + QStringLiteral("\nok"), false,
         {*Base32::decode(keyA)}},
        {"unlabelled without digits", QStringLiteral("line 1\n") + noDigits, false, {}},
        {"labelled without digits", QStringLiteral("line 1\nkey: ") + noDigits, false, {*Base32::decode(noDigits)}},
        {"unlabelled short", QStringLiteral("line 1\nMZXW6YTBOI"), false, {}},
        {"same key twice", QStringLiteral("x\n") + keyA + QStringLiteral("\nsecret: ") + keyA.toLower(), false,
         {*Base32::decode(keyA)}},
        {"two keys", QStringLiteral("line 1\n") + keyA + QStringLiteral("\r\n") + keyB, false,
         {*Base32::decode(keyA), QByteArray("another secret")}},
        {"link line and key line",
         QStringLiteral("Scan or type\notpauth://totp/x?secret=") + keyB + QStringLiteral("\n") + keyA, false,
         {QByteArray("another secret"), *Base32::decode(keyA)}},
        {"bad link line falls through", QStringLiteral("x\notpauth:") + keyA, false, {}},
        {"whole text link error", QStringLiteral("  otpauth://totp/x?secret=AA\n") + keyA, false, {},
         OTPError::invalidURI},
        {"whole text link", QStringLiteral("\n otpauth://totp/x?secret=AA \n"), false, {}, OTPError::invalidSecret},
        // "otpauth" whose last letter carries an accent is no link: the lines are read instead.
        {"accented otpauth", QStringLiteral("otpauth\u0301://totp/x\n") + keyA, false, {*Base32::decode(keyA)}},
        {"whole text bad link", QStringLiteral("otpauth://totp/x?secret=") + keyA + QStringLiteral("&digits=7\n"),
         false, {}, OTPError::unsupportedDigits},
        {"recognized Cyrillic O", QStringLiteral("Secret: ") + shortKey.toLower().replace(u'o', QChar(0x043E)), true,
         {QByteArray("0123456789")}},
        {"recognized Greek letters", QStringLiteral("x\n") + QString(keyA).replace(u'P', QChar(0x03A1)), true,
         {*Base32::decode(keyA)}},
        {"typed Cyrillic stays foreign", QStringLiteral("x\nSecret: ") + QString(keyA).replace(u'P', QChar(0x0420)),
         false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto found = OTPProvisioningParser::setupCandidates(row.text, row.imageText);
        if (row.secrets.empty()) {
            ASSERT_FALSE(found.ok());
            EXPECT_EQ(found.error(), row.error);
            continue;
        }
        ASSERT_TRUE(found.ok()) << OTPErrors::name(found.error());
        // Stops the test on a wrong count, which keeps at(i) in range below.
        ASSERT_EQ(found->size(), row.secrets.size());
        for (size_t i = 0; i < row.secrets.size(); ++i) {
            EXPECT_TRUE(found->at(i).configuration.secret == row.secrets[i]) << "candidate " << i;
            EXPECT_FALSE(found->at(i).batchID.has_value());
        }
    }
}

TEST(OTPProvisioningParserTest, FreeTextKeepsTheFirstHundred)
{
    QString text = QStringLiteral("keys\n");
    for (int i = 0; i < 150; ++i) {
        // The number makes each secret different; equal ones would be merged and never reach the
        // limit.
        text += QStringLiteral("key: ") + Base32::encode(QByteArray("secret number ") + QByteArray::number(i)) + u'\n';
    }
    const auto found = OTPProvisioningParser::setupCandidates(text, false);
    ASSERT_TRUE(found.ok());
    // Keys past the hundredth are dropped without an error, and the first ones are kept: secrets 0
    // to 99.
    ASSERT_EQ(found->size(), 100u);
    EXPECT_EQ(found->front().configuration.secret, QByteArray("secret number 0"));
    EXPECT_EQ(found->back().configuration.secret, QByteArray("secret number 99"));
    // Each candidate gets an id of its own, even when they come from the same text.
    EXPECT_NE(found->at(0).id, found->at(1).id);

    EXPECT_EQ(OTPProvisioningParser::setupCandidates(QString(32769, u'a'), false).error(), OTPError::oversizedPayload);
}

TEST(OTPProvisioningParserTest, EditableTextReadsBack)
{
    const QByteArray secret("a secret of 20 bytes");
    // Names with "&", "=", "#" and "?" would break the link if left unescaped. The "%" in "50%
    // off" has to survive two decodings of the label, since a failed second one would leave the
    // account name empty. The counters cover 0, the largest value and a time-based setup that has
    // one.
    const std::vector<OTPConfiguration> configurations = {
        {secret, "Example", "me@example.org", OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0},
        {secret, "Ex & Co = #1 ?", "user+tag/x y", OTPAlgorithm::sha256, 8, 60, OTPKind::totp, 0},
        {secret, "Café", "Jörg", OTPAlgorithm::sha512, 6, 30, OTPKind::hotp, UINT64_MAX},
        {secret, "", "only account", OTPAlgorithm::sha1, 8, 30, OTPKind::hotp, 7},
        {secret, "", "", OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0},
        {secret, "/Slash", "50% off", OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0},
        {secret, "Issuer", "", OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0},
        {secret, "Issuer", "x", OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 1}, // a time-based link keeps its counter
        {secret, "Issuer", "x", OTPAlgorithm::sha1, 6, 30, OTPKind::hotp, 0},
    };
    for (const OTPConfiguration& c : configurations) {
        const QString text = OTPProvisioningParser::editableText(c);
        SCOPED_TRACE(c.issuer.toStdString() + " / " + c.accountName.toStdString());
        const auto parsed = parseOne(text);
        ASSERT_TRUE(parsed.ok()) << OTPErrors::name(parsed.error());
        OTPConfiguration expected = c;
        if (c.accountName.isEmpty()) {
            // With no account name the label holds just the issuer and no colon, so reading takes
            // it as the account name. The issuer itself still comes back through its own
            // parameter.
            expected.accountName = c.issuer;
        }
        EXPECT_EQ(*parsed, expected);
    }
    // Fixes the exact spelling and the order of the parameters. A time-based setup whose counter
    // is 0 gets no counter parameter.
    EXPECT_EQ(OTPProvisioningParser::editableText(configurations[0]),
              QStringLiteral("otpauth://totp/Example:me@example.org?secret=MEQHGZLDOJSXIIDPMYQDEMBAMJ4XIZLT"
                             "&issuer=Example&algorithm=SHA1&digits=6&period=30"));
    // The empty issuer is still written as a parameter, and the label begins without a colon. The
    // counter comes last.
    EXPECT_EQ(OTPProvisioningParser::editableText(configurations[3]),
              QStringLiteral("otpauth://hotp/only%20account?secret=MEQHGZLDOJSXIIDPMYQDEMBAMJ4XIZLT"
                             "&issuer=&algorithm=SHA1&digits=8&period=30&counter=7"));

    // A link as it is found: the read configuration and its editable text agree.
    const auto link = parseOne(QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&counter=1"));
    ASSERT_TRUE(link.ok());
    EXPECT_EQ(link->counter, 1u);
    // The counter of 1 must be written although the link is time-based; without it the second
    // reading would give 0 and the two would differ.
    const auto again = parseOne(OTPProvisioningParser::editableText(*link));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *link);
}
