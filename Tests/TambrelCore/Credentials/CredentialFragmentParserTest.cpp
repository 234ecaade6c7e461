#include "Credentials/CredentialFragmentParser.h"

#include "Foundation/UuidText.h"
#include "OneTimeCodes/Base32.h"

#include <gtest/gtest.h>

using namespace tambrel;
namespace P = CredentialFragmentParser;

namespace {

const QUuid kClip = QUuid::fromString(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));

std::optional<CredentialFragment> parse(const QString& text)
{
    return P::parse(kClip, QStringLiteral("hash"), 1000.5, QStringLiteral("org.example.app"), text);
}

QString crlf(QString text)
{
    return text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

struct Want
{
    std::optional<QString> service;
    std::optional<QString> website;
    std::optional<QString> user;
    std::optional<QString> password;
    QStringList evidence;
};

} // namespace

// Each text with the fragment it must give; nullopt means no fragment.
TEST(CredentialFragmentParserTest, CaseTable)
{
    struct Case
    {
        const char* name;
        QString text;
        std::optional<Want> expected;
    };
    const QString hex40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const Case cases[] = {
        {"empty", QString(), std::nullopt},
        {"white space only", QStringLiteral(" \n\t "), std::nullopt},
        {"labelled lines", QStringLiteral("Username: alice\nPassword: S3cret!pw"),
         Want{{}, {}, "alice", "S3cret!pw", {"label username", "label password"}}},
        {"two labels on one line", QStringLiteral("user: bob; pass: hunter2"),
         Want{{}, {}, "bob", "hunter2", {"label user", "label pass"}}},
        {"bold label, value in backticks", QStringLiteral("**Password**: `x9!Ab`"),
         Want{{}, {}, {}, "x9!Ab", {"label password"}}},
        {"second label inside an open quote", QStringLiteral("user: \"a; password: b"),
         Want{{}, {}, "\"a; password: b", {}, {"label user"}}},
        {"text before the first label", QStringLiteral("Log in with user: bob"), std::nullopt},
        {"conflicting user names", QStringLiteral("user: a\nuser: b"), std::nullopt},
        {"first service name wins", QStringLiteral("site: A\nsite: B"), Want{"A", {}, {}, {}, {"label site", "label site"}}},
        {"title line becomes the service", QStringLiteral("GitHub\nlogin: octo\npassword: pw"),
         Want{"GitHub", {}, "octo", "pw", {"label login", "label password"}}},
        {"title line alone with a password", QStringLiteral("GitHub\npassword: pw"),
         Want{{}, {}, {}, "pw", {"label password"}}},
        {"one link", QStringLiteral("HTTPS://GitHub.COM/Login?next=1#top"),
         Want{"github.com", "https://github.com/Login", {}, {}, {}}},
        {"bare host", QStringLiteral("example.org"),
         Want{"example.org", "https://example.org", {}, {}, {"standalone URL"}}},
        {"lone e-mail", QStringLiteral("a@example.com"), Want{{}, {}, "a@example.com", {}, {"standalone email"}}},
        {"compact pair", QStringLiteral("bob:Secr3t!x"),
         Want{{}, {}, "bob", "Secr3t!x", {"compact user/password pair"}}},
        {"password shape", QStringLiteral("aB3$efgh"), Want{{}, {}, {}, "aB3$efgh", {"standalone password shape"}}},
        {"hexadecimal candidate", hex40, Want{{}, {}, {}, hex40, {"standalone hexadecimal candidate"}}},
        {"decimal digits only", QString(40, u'7'), std::nullopt},
        {"validation message", QStringLiteral("user: Email is invalid\npassword: x1"), std::nullopt},
        {"code fence", QStringLiteral("```\nuser: a\npass: b\n```"), Want{{}, {}, "a", "b", {"label user", "label pass"}}},
        {"table rows", QStringLiteral("| user | bob |\n| password | pw |"),
         Want{{}, {}, "bob", "pw", {"table field", "table field"}}},
        {"json object", QStringLiteral(R"({"username":"u1","password":"p1","site":"Example"})"),
         Want{"Example", {}, "u1", "p1", {"structured username", "structured password", "structured site"}}},
        {"website words", QStringLiteral("website: three plain words"), std::nullopt},
        {"path is no service", QStringLiteral("site: /usr/bin\nuser: bob"), Want{{}, {}, "bob", {}, {"label user"}}},
        {"media type is no service", QStringLiteral("site: image/png\nuser: bob"), Want{{}, {}, "bob", {}, {"label user"}}},
        {"list and quote markers", QStringLiteral("- user: bob\n> pass: pw"),
         Want{{}, {}, "bob", "pw", {"label user", "label pass"}}},
        // A text that is itself the website is not read again as a password, e-mail or pair.
        {"capitalised bare host", QStringLiteral("Example.com"),
         Want{"example.com", "https://example.com", {}, {}, {"standalone URL"}}},
        {"link with user and password", QStringLiteral("https://bob:Secr3t!x@example.com"),
         Want{"example.com", "https://example.com", {}, {}, {}}},
        // What a label, a table row or a JSON object stored is not read again as a pair.
        {"labelled website", QStringLiteral("website: Example.COM"),
         Want{"example.com", "https://example.com", {}, {}, {"label website"}}},
        {"one-line json", QStringLiteral(R"({"site":"Example"})"), Want{"Example", {}, {}, {}, {"structured site"}}},
        {"table row", QStringLiteral("| site | Example.COM |"),
         Want{"Example.COM", "https://example.com", {}, {}, {"table field"}}},
        // A labelled line, table row or object holding no space is not read again as a whole
        // value: the label would become part of an e-mail address or a password.
        {"equals-sign label", QStringLiteral("Login=Octo1"), Want{{}, {}, "Octo1", {}, {"label login"}}},
        {"full-width colon label", QStringLiteral("Site\uFF1AGitHub"), Want{"GitHub", {}, {}, {}, {"label site"}}},
        {"labelled e-mail shaped password", QStringLiteral("pass=x@example.com"),
         Want{{}, {}, {}, "x@example.com", {"label pass"}}},
        {"tight table row", QStringLiteral("|user|Bob1!|"), Want{{}, {}, "Bob1!", {}, {"table field"}}},
        // Labels are compared by canonical equivalence: n with a combining tilde is the label ñ.
        {"composed label", QStringLiteral("Contrase\u00F1a: S3cret!pw"),
         Want{{}, {}, {}, "S3cret!pw", {QStringLiteral("label contrase\u00F1a")}}},
        {"decomposed label", QStringLiteral("Contrasen\u0303a: S3cret!pw"),
         Want{{}, {}, {}, "S3cret!pw", {QStringLiteral("label contrasen\u0303a")}}},
        {"decomposed table key", QStringLiteral("| Contrasen\u0303a | S3cret!pw |"),
         Want{{}, {}, {}, "S3cret!pw", {"table field"}}},
        {"decomposed json key", QStringLiteral(R"({"contrasen\u0303a":"p1"})"),
         Want{{}, {}, {}, "p1", {QStringLiteral("structured contrasen\u0303a")}}},
        // A quote joined by a combining mark is another character: the value keeps it.
        {"quote with a combining mark", QStringLiteral("user: \"\u0301bob\""),
         Want{{}, {}, QStringLiteral("\"\u0301bob\""), {}, {"label user"}}},
    };
    for (const Case& c : cases) {
        for (const bool useCrlf : {false, true}) {
            const QString text = useCrlf ? crlf(c.text) : c.text;
            const auto got = parse(text);
            const std::string name = std::string(c.name) + (useCrlf ? " (CRLF)" : "");
            ASSERT_EQ(got.has_value(), c.expected.has_value()) << name;
            if (!got) {
                continue;
            }
            EXPECT_EQ(got->serviceName, c.expected->service) << name;
            EXPECT_EQ(got->website, c.expected->website) << name;
            EXPECT_EQ(got->username, c.expected->user) << name;
            EXPECT_EQ(got->password, c.expected->password) << name;
            EXPECT_EQ(got->evidence, c.expected->evidence) << name;
            EXPECT_EQ(got->clipID, kClip);
            EXPECT_EQ(got->capturedAt, 1000.5);
        }
    }
}

TEST(CredentialFragmentParserTest, OtpSetupsUnderTheOtpLabel)
{
    const QString key = Base32::encode(QByteArray("12345678901234567890"));
    auto totp = parse(QStringLiteral("site: Example\notp: ") + key);
    ASSERT_TRUE(totp);
    ASSERT_TRUE(totp->otp);
    EXPECT_EQ(totp->otp->issuer, QStringLiteral("Example"));
    EXPECT_EQ(totp->otp->secret, QByteArray("12345678901234567890"));
    EXPECT_EQ(totp->otp->kind, OTPKind::totp);

    auto hotp = parse(QStringLiteral("otp: otpauth://hotp/Ex:bob?secret=") + key + QStringLiteral("&counter=3"));
    EXPECT_FALSE(hotp.has_value()); // counter-based setups are ignored
}

TEST(CredentialFragmentParserTest, LimitsAndRecords)
{
    EXPECT_FALSE(parse(QString(65537, u'a')).has_value());
    EXPECT_TRUE(P::parseRecords(kClip, "h", 0, std::nullopt, QString(65537, u'a')).empty());

    const QString array = QStringLiteral(R"([{"user":"a","password":"p1","site":"A"},{"user":"b","password":"p2","site":"B"},)"
                                         R"({"user":"c","password":"p3","site":"C"}])");
    const auto three = P::parseRecords(kClip, "h", 0, std::nullopt, array);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2].username, QStringLiteral("c"));
    EXPECT_EQ(three[0].serviceName, QStringLiteral("A"));

    const QString blocks = QStringLiteral("site: A\nuser: a\npass: 1\n\nsite: B\nuser: b\npass: 2");
    EXPECT_EQ(P::parseRecords(kClip, "h", 0, std::nullopt, blocks).size(), 2u);
    EXPECT_EQ(P::parseRecords(kClip, "h", 0, std::nullopt, crlf(blocks)).size(), 2u);
    // One complete block is not enough: the whole text is read as one.
    const QString oneComplete = QStringLiteral("site: A\nuser: a\npass: 1\n\nnotes");
    const auto whole = P::parseRecords(kClip, "h", 0, std::nullopt, oneComplete);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].username, QStringLiteral("a"));

    // 200 elements: only the first 128 are read.
    QString many = QStringLiteral("[");
    for (int i = 0; i < 200; ++i) {
        many += QStringLiteral(R"({"user":"u%1","password":"p%1"},)").arg(i);
    }
    many.chop(1);
    many += u']';
    EXPECT_EQ(P::parseRecords(kClip, "h", 0, std::nullopt, many).size(), 128u);

    // Deep nesting and a long line stay bounded.
    EXPECT_TRUE(P::parseRecords(kClip, "h", 0, std::nullopt, QString(20000, u'[') + QString(20000, u']')).empty());
    QString longLine;
    for (int i = 0; i < 5000; ++i) {
        longLine += QStringLiteral("'x user: a ");
    }
    EXPECT_FALSE(parse(longLine).has_value());
}

TEST(CredentialValueRulesTest, Predicates)
{
    using F = P::Field;
    EXPECT_EQ(P::stripQuotes(u"\""), QStringLiteral("\""));
    EXPECT_EQ(P::stripQuotes(u"\"\""), QString());
    EXPECT_EQ(P::stripQuotes(u"'a\""), QStringLiteral("'a\""));
    EXPECT_EQ(P::stripQuotes(u"\"'a'\""), QStringLiteral("'a'"));
    // The first and last characters are grapheme clusters: a quote with a mark on it stays.
    EXPECT_EQ(P::stripQuotes(u"\"\u0301a\""), QStringLiteral("\"\u0301a\""));
    EXPECT_EQ(P::stripQuotes(u"'a'\u0301"), QStringLiteral("'a'\u0301"));
    EXPECT_EQ(P::stripQuotes(u"`a\u0301`"), QStringLiteral("a\u0301"));
    EXPECT_EQ(P::stripQuotes(u"\"\u0301"), QStringLiteral("\"\u0301"));
    EXPECT_EQ(P::sourceValue(u"\"word\","), QStringLiteral("word"));
    EXPECT_EQ(P::sourceValue(u"word,"), QStringLiteral("word,"));
    EXPECT_EQ(P::sourceValue(u"  'a b'  "), QStringLiteral("a b"));
    EXPECT_EQ(P::field(u" User_Name "), F::username);
    EXPECT_EQ(P::field(u"E-Mail"), F::username);
    EXPECT_EQ(P::field(u"Mot de passe"), F::password);
    EXPECT_EQ(P::field(u"Service.Name"), F::service);
    EXPECT_EQ(P::field(u"User ID/Email"), F::username);
    EXPECT_EQ(P::field(u"Notes"), std::nullopt);
    EXPECT_EQ(P::field(u"Contrase\u00F1a"), F::password);
    EXPECT_EQ(P::field(u"CONTRASEN\u0303A"), F::password) << "canonically equivalent to the label";
    EXPECT_EQ(P::field(u"Contrasen-\u0303a"), F::password) << "compared once the separators are gone";
    for (const char16_t* path : {u"~/keys", u"C:\\Users", u"c:/tmp", u"/etc", u"\\\\server"}) {
        EXPECT_TRUE(P::looksLikePath(path));
    }
    EXPECT_FALSE(P::looksLikePath(u"C:Users"));
    EXPECT_FALSE(P::looksLikePath(u"..\\x"));

    const QString label63(63, u'a');
    EXPECT_TRUE(P::isPlausibleHost(label63 + QStringLiteral(".com")));
    EXPECT_FALSE(P::isPlausibleHost(label63 + QStringLiteral("a.com")));
    EXPECT_TRUE(P::isPlausibleHost(u"a..b"));
    EXPECT_TRUE(P::isPlausibleHost(QString::fromUtf8("ex\u00E4mple.de")));
    for (const char16_t* bad : {u"word", u"example.com.", u"-a.com", u"a b.com"}) {
        EXPECT_FALSE(P::isPlausibleHost(bad));
    }
    EXPECT_TRUE(P::isEmail(u"a@b.co"));
    for (const char16_t* bad : {u"a@b@c.com", u"@b.com", u"a @b.com"}) {
        EXPECT_FALSE(P::isEmail(bad));
    }
    EXPECT_FALSE(P::looksLikePassword(u"password1"));
    EXPECT_FALSE(P::looksLikePassword(u"Ab1 cdefgh"));
    EXPECT_TRUE(P::looksLikePassword(u"abcDEF12"));
    // A letter-first word and a colon never look like a password, whether or not the rest would
    // make a valid link.
    for (const char16_t* schemeShaped : {u"ab:cDEF12", u"C:\\Pass123", u"c:/Pass123", u"Pass:w\u00F6rd12",
                                         u"x+y.z-1:Ab3"}) {
        EXPECT_FALSE(P::looksLikePassword(schemeShaped)) << QString::fromUtf16(schemeShaped).toStdString();
    }
    EXPECT_TRUE(P::looksLikePassword(u"1C:\\Pass123")) << "no letter first";
    EXPECT_TRUE(P::looksLikePassword(u"A_b:Pass123")) << "an underscore is no scheme character";
    EXPECT_FALSE(P::looksLikePassword(QString(513, u'a') + QStringLiteral("A1")));
    // A combining mark is part of its letter, not a symbol: two classes only.
    EXPECT_FALSE(P::looksLikePassword(QString::fromUtf8("abcde\u0301f12")));

    EXPECT_FALSE(P::looksLikeHexadecimalCandidate(QString(31, u'a')));
    EXPECT_FALSE(P::looksLikeHexadecimalCandidate(QString(32, u'1')));
    EXPECT_FALSE(P::looksLikeHexadecimalCandidate(QStringLiteral("0123abc").repeated(5).left(32)));
    EXPECT_TRUE(P::looksLikeHexadecimalCandidate(QStringLiteral("0123456789abcdef").repeated(2)));

    EXPECT_EQ(P::compactPair(u"bob:Secr3t!x"), std::make_pair(QStringLiteral("bob"), QStringLiteral("Secr3t!x")));
    EXPECT_FALSE(P::compactPair(u"bob:Secr3t:x").has_value());
    EXPECT_FALSE(P::compactPair(u"bob://Secr3t!x").has_value());
    EXPECT_FALSE(P::compactPair(u"b:Secr3t!x").has_value());

    EXPECT_EQ(P::normalizedURL(u"HTTPS://user:pw@Example.COM:8443/?q=1#f"), QStringLiteral("https://example.com:8443"));
    EXPECT_FALSE(P::normalizedURL(u"ftp://example.com").has_value());
    EXPECT_FALSE(P::normalizedURL(u"https://localhost/").has_value());
}

TEST(CredentialValueRulesTest, InvalidDetections)
{
    PasswordSuggestion s;
    s.serviceName = QStringLiteral("---");
    EXPECT_TRUE(P::isInvalidDetection(s, {}));
    s.serviceName = QStringLiteral("GitHub");
    s.password = QStringLiteral("/Users/me/key.pem");
    EXPECT_TRUE(P::isInvalidDetection(s, {QStringLiteral("/Users/me/key.pem\n")}));
    EXPECT_FALSE(P::isInvalidDetection(s, {QStringLiteral("other")}));
    s.password.reset();
    s.username = QStringLiteral("\"Password is required\"");
    EXPECT_TRUE(P::isInvalidDetection(s, {}));
    EXPECT_FALSE(P::isInvalidDetection(PasswordSuggestion(), {}));
}
