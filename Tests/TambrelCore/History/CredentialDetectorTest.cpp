/*
 * Fixes the limits of the credential rules from both sides: positive cases stand beside near
 * misses that differ in one property, such as one character less. The first tests judge bare text
 * with the concealed flag off, so the text alone decides, and then call the single rules for web
 * tokens and high-entropy tokens directly. The last two tests take the path used for stored clips:
 * choose a text from the representations or the preview, classify it, and classify again where the
 * stored detector version differs. The tests share no state, only the small builders at the top.
 */
#include "History/CredentialDetector.h"

#include "Foundation/Base64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace tambrel;
using namespace Qt::StringLiterals;

namespace {

// Lets a test spell non-ASCII text as UTF-8 bytes, so the result does not depend on how the
// compiler reads the source file.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

bool credential(const QString& text)
{
    return CredentialDetector::isCredential(text, false);
}

// Shannon entropy in bits per byte, computed here independently of the detector.
double entropyOf(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::map<char, int> counts;
    for (char c : bytes) {
        ++counts[c];
    }
    double h = 0;
    // Twelve symbols that fill 24 bytes evenly have p = 1/12 each, which sums to log2(12) = 3.585
    // bits. An empty text has no counts, so the loop does not run, nothing is divided by zero and
    // the result is 0.
    for (const auto& [c, n] : counts) {
        const double p = double(n) / double(bytes.size());
        h -= p * std::log2(p);
    }
    return h;
}

QString base64Url(const QByteArray& bytes)
{
    QString text = QString::fromStdString(Base64::encode(bytes));
    // Turns standard Base64 into the unpadded URL alphabet that web tokens use. "[1,2]" has 5
    // bytes, which encode to 8 characters with one "=" at the end, so 7 remain.
    text.replace(u'+', u'-').replace(u'/', u'_');
    while (text.endsWith(u'=')) {
        text.chop(1);
    }
    return text;
}

// The header line of a private-key block, assembled so that the source holds no such line.
QString privateKeyLine(const QString& label)
{
    // The label brings its own trailing space, as in "RSA ", so an empty label still gives a
    // single space after BEGIN.
    return QString(5, u'-') + u"BEGIN "_s + label + u"PRIVATE KEY"_s + QString(5, u'-');
}

ClipItem clipWith(std::vector<ClipRepresentation> representations, const QString& preview)
{
    // Clips built from equal arguments differ only in their random id. No classification is set,
    // which the upgrade test relies on for its missing case.
    return ClipItem(QUuid::createUuid(), 0, std::nullopt, ClipKind::text, false, preview, preview, std::nullopt,
                    std::nullopt, QString(64, u'0'), 0, std::move(representations));
}

} // namespace

TEST(CredentialDetectorTest, ConcealedContentIsAlwaysACredential)
{
    EXPECT_TRUE(CredentialDetector::isCredential(std::nullopt, true));
    EXPECT_TRUE(CredentialDetector::isCredential(QString(), true));
    EXPECT_TRUE(CredentialDetector::isCredential(u"hello"_s, true));
    EXPECT_FALSE(CredentialDetector::isCredential(std::nullopt, false));
    const CredentialClassification c = CredentialDetector::classify(std::nullopt, true);
    EXPECT_EQ(c, (CredentialClassification{1, true}));
}

TEST(CredentialDetectorTest, ExaminesAtMost4096TrimmedCharacters)
{
    const QString header = privateKeyLine(u"RSA "_s);
    // The "RSA " header has 31 characters, so 4065 fillers make exactly 4096. One more character
    // turns the verdict to false although the header still stands at the start: a longer text is
    // rejected whole, not cut and examined.
    const QString to4096 = header + QString(4096 - header.size(), u'x');
    // Decomposed é: one character of two code units.
    QString wide = header;
    // Takes 4065 rounds of two code units each, so the text has 8161 code units but 4096
    // characters. A limit counted in code units would reject it.
    while (wide.size() < header.size() + 2 * (4096 - header.size())) {
        wide += u8("e\xCC\x81");
    }
    struct Case
    {
        QString text;
        bool credential;
    };
    const Case cases[] = {
        {to4096, true},
        {u"  \n"_s + to4096 + u"\n\t "_s, true}, // white space around does not count
        {to4096 + u"x"_s, false},                // 4097 characters
        {wide, true},                             // 4096 characters in 8000 code units
        {wide + u"x"_s, false},
        {u" \n\t "_s, false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(credential(c.text), c.credential) << "size " << c.text.size();
    }
}

TEST(CredentialDetectorTest, CascadeOfRules)
{
    struct Case
    {
        QString text;
        bool credential;
        const char* why;
    };
    // A negative case has to escape all the rules, not just the one its note names.
    // "alice@localhost" fails as an address, carries no label and, at 15 characters, is too short
    // for the entropy rule.
    const Case cases[] = {
        {u"alice@example.com"_s, true, "lone e-mail address"},
        {u"  Alice.Smith+tag@Mail.Example.ORG \n"_s, true, "trimmed, any case"},
        {u"write to alice@example.com today"_s, false, "address inside a sentence"},
        {u"alice@localhost"_s, false, "no dot in the domain"},
        {u"password: abcd"_s, true, "label and four characters"},
        {u"password: abc"_s, false, "label and three characters"},
        {u"user bob\nPWD=hunter2"_s, true, "label on a later line, any case"},
        {u"api-key = abcd"_s, true, "separated label"},
        {u"refresh_token:wxyz"_s, true, "label without spaces"},
        {u"passwords: abcd"_s, false, "label must end at a word boundary"},
        {u"the password is abcd"_s, false, "no colon or equals sign"},
        {u"key follows\n"_s + privateKeyLine(u"OPENSSH "_s) + u"\nb3BlbnNzaC1r"_s, true, "OpenSSH key"},
        {privateKeyLine(QString()), true, "PKCS#8 key"},
        {privateKeyLine(u"ENCRYPTED "_s), true, "encrypted key"},
        {privateKeyLine(u"rsa "_s), false, "label must be upper case"},
        {QString(5, u'-') + u"BEGIN PUBLIC KEY"_s + QString(5, u'-'), false, "public key"},
        {u"hello world"_s, false, "plain words"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(credential(c.text), c.credential) << c.why;
    }
}

TEST(CredentialDetectorTest, KnownVendorTokenShapes)
{
    // Low-entropy bodies, so that only the token-shape rule can decide.
    const auto a = [](int n) { return QString(n, u'a'); };
    const auto A = [](int n) { return QString(n, u'A'); };
    struct Case
    {
        QString text;
        bool credential;
    };
    // Pairs such as 20 and 19, or 16 and 15, fix the minimum body length of a shape; hyphens and
    // underscores inside the body count, as in 8 + 2 + 6 = 16. Four prefix characters and 20 times
    // "a" have about 0.98 bits of entropy, far below the 3.6 needed by the entropy rule.
    const Case cases[] = {
        {u"gh"_s + u"p_"_s + a(20), true},
        {u"gh"_s + u"s_"_s + a(20), true},
        {u"gh"_s + u"r_"_s + a(19), false},
        {u"gh"_s + u"x_"_s + a(30), false},
        {u"github"_s + u"_pat_"_s + a(10) + u"_"_s + a(10), true},
        {u"gl"_s + u"pat-"_s + a(8) + u"-_"_s + a(6), true},
        {u"gl"_s + u"pat-"_s + a(15), false},
        {u"sk"_s + u"_live_"_s + a(16), true},
        {u"sk"_s + u"_test_"_s + a(16), true},
        {u"sk"_s + u"_live_"_s + a(15), false},
        {u"sk"_s + u"_prod_"_s + a(20), false},
        {u"xo"_s + u"xb-"_s + a(8) + u"-"_s + a(8), true},
        {u"xo"_s + u"xz-"_s + a(20), false},
        {u"AK"_s + u"IA"_s + A(16), true},
        {u"AK"_s + u"IA"_s + A(15), false},
        {u"AK"_s + u"IA"_s + A(17), false}, // exactly 16 after the prefix
        {u"AK"_s + u"IA"_s + a(16), false}, // upper case only
        {u"token "_s + u"gh"_s + u"p_"_s + a(20), false}, // must be the whole text
    };
    for (const Case& c : cases) {
        // Only the first eight characters are printed, so cases that differ in length alone show
        // the same label.
        EXPECT_EQ(credential(c.text), c.credential) << c.text.left(8).toStdString();
    }
}

TEST(CredentialDetectorTest, JsonWebTokens)
{
    const QString header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QString payload = base64Url(R"({"sub":"1234567890","name":"x"})");
    const QString arrayPart = base64Url("[1,2]");
    const QString signature16 = u"SflKxwRJSMeKKF2Q"_s;
    struct Case
    {
        QString text;
        bool jwt;
    };
    // The header JSON has 27 bytes, which encode to 36 characters without padding. An added "x"
    // makes 37, and no Base64 text leaves a remainder of 1 when divided by 4. The signature has
    // exactly 16 characters, so cutting it to 15 tests its minimum.
    const Case cases[] = {
        {header + u"."_s + payload + u"."_s + signature16, true},
        {header + u"."_s + payload + u"."_s + signature16.left(15), false},
        {header + u"."_s + arrayPart + u"."_s + signature16, false},    // payload is no object
        {header + u"."_s + payload + u"."_s + signature16 + u"."_s, false}, // four pieces
        {u"a.b"_s, false},
        {header + u"x."_s + payload + u"."_s + signature16, false},      // header no longer Base64
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CredentialDetector::isJWT(c.text), c.jwt) << c.text.toStdString();
    }
    EXPECT_TRUE(credential(cases[0].text));
}

TEST(CredentialDetectorTest, HighEntropyStandaloneTokens)
{
    QString long512;
    const QString alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"_s;
    // The alphabet has 64 symbols, so eight rounds give exactly 512 characters with 6 bits of
    // entropy. The 513-character case can therefore fail by its length only.
    while (long512.size() < 512) {
        long512 += alphabet;
    }
    struct Case
    {
        QString text;
        bool token;
        const char* why;
    };
    const Case cases[] = {
        {u"ghijkmnp2345ghijkmnp2345"_s, false, "12 symbols twice: 3.585 bits"},
        {u"ghijkmnpq2345ghijkmnpq2345"_s, true, "13 symbols twice: 3.700 bits"},
        {u"AbcDef123GhiJkl456MnoPqr"_s, true, "mixed random-looking"},
        {u"urn:AbcDef123GhiJkl456MnoPqr"_s, false, "URL with a scheme"},
        {u"550e8400-e29b-41d4-a716-446655440000"_s, false, "version-4 UUID"},
        {u"0123456789abcdef0123456789abcdef01234567"_s, false, "40-digit commit hash"},
        {u"0x0123456789ABCDEF0123"_s, false, "hexadecimal with 0x"},
        {u"src\\main\\Example123Abc"_s, false, "backslashes"},
        {u"Src/Main/Example123Abc"_s, false, "slashes"},
        {u"abcdefghijklmnopqrst"_s, false, "one class only"},
        {u"abcde1234abcde1234abcd"_s, false, "only 9 distinct characters"},
        {u"AbcDef123GhiJkl456Mn"_s, true, "20 characters"},
        {u"AbcDef123GhiJkl456M"_s, false, "19 characters"},
        {u8("\xC3\x84") + u"bcDef123GhiJkl456Mno"_s, false, "not ASCII"},
        {u"AbcDef123 GhiJkl456Mno"_s, false, "inner space"},
        {long512.left(512), true, "512 characters"},
        {long512.left(512) + u"x"_s, false, "513 characters"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CredentialDetector::isHighEntropyStandaloneToken(c.text), c.token) << c.why;
        // The full cascade must agree with the single rule, so a negative text added here must not
        // match another rule either.
        EXPECT_EQ(credential(c.text), c.token) << c.why;
    }
    // A UUID of version 0 or 6 is not excluded as a UUID; entropy decides.
    for (const QString& uuid : {u"550e8400-e29b-01d4-a716-446655440000"_s, u"550e8400-e29b-61d4-a716-446655440000"_s}) {
        // The digit after the second hyphen is the version. Both texts come to about 3.4 bits, so
        // the expected answer is false for both.
        EXPECT_EQ(CredentialDetector::isHighEntropyStandaloneToken(uuid), entropyOf(uuid) >= 3.6);
        EXPECT_EQ(credential(uuid), entropyOf(uuid) >= 3.6);
    }
    // Confirms with the independent calculation that the first two cases lie on either side of the
    // limit, at 3.585 and 3.700 bits.
    EXPECT_LT(entropyOf(cases[0].text), 3.6);
    EXPECT_GE(entropyOf(cases[1].text), 3.6);
}

TEST(CredentialDetectorTest, StoredClipsUseTheirFirstPlainTextRepresentation)
{
    const QString plain = u"public.utf8-plain-text"_s;
    const QString legacy = u"NSStringPboardType"_s;
    struct Case
    {
        std::vector<ClipRepresentation> representations;
        QString preview;
        bool credential;
        const char* why;
    };
    // The first representation of a plain-text type is the only one tried. If its bytes are not
    // valid UTF-8, the preview is judged instead, even when a later representation holds a
    // credential.
    const Case cases[] = {
        {{{0, plain, "password: hunter22"}}, u"x"_s, true, "plain text decides"},
        {{{0, u"public.html"_s, "<b>x</b>"}, {0, legacy, "alice@example.com"}}, u"x"_s, true, "legacy type"},
        {{{0, plain, "\xFF\xFE"}, {0, legacy, "alice@example.com"}}, u"hello"_s, false,
         "first one not UTF-8: the preview decides, later ones are not tried"},
        {{{0, plain, "\xFF\xFE"}}, u"alice@example.com"_s, true, "preview fallback"},
        {{{0, u"public.png"_s, "\x89PNG"}}, u"Image"_s, false, "no text representation"},
    };
    for (const Case& c : cases) {
        const CredentialClassification verdict = CredentialDetector::classify(clipWith(c.representations, c.preview));
        EXPECT_EQ(verdict.detectorVersion, 1) << c.why;
        EXPECT_EQ(verdict.isCredential, c.credential) << c.why;
    }
}

TEST(CredentialDetectorTest, UpgradeReclassifiesOnlyOtherVersions)
{
    // A fresh classification of this text gives true, so a stored false shows that a clip was left
    // alone.
    const std::vector<ClipRepresentation> secret = {{0, u"public.utf8-plain-text"_s, "password: hunter22"}};
    ClipItem current = clipWith(secret, u"p"_s);
    current.credentialClassification = CredentialClassification{1, false}; // kept although the text says otherwise
    ClipItem old = clipWith(secret, u"p"_s);
    old.credentialClassification = CredentialClassification{0, false};
    const ClipItem missing = clipWith(secret, u"p"_s);

    const CredentialDetector::UpgradeResult same = CredentialDetector::upgrade({current, current});
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(same.items, (std::vector<ClipItem>{current, current}));

    // Mixes the three states: version 1 is kept with its verdict, while version 0 and a missing
    // classification are both replaced by version 1. Order and ids must survive.
    const CredentialDetector::UpgradeResult upgraded = CredentialDetector::upgrade({current, old, missing});
    EXPECT_TRUE(upgraded.changed);
    ASSERT_EQ(upgraded.items.size(), 3u);
    EXPECT_EQ(upgraded.items[0], current);
    EXPECT_EQ(upgraded.items[1].credentialClassification, (CredentialClassification{1, true}));
    EXPECT_EQ(upgraded.items[2].credentialClassification, (CredentialClassification{1, true}));
    EXPECT_EQ(upgraded.items[1].id, old.id);
}
