/*
 * Checks that clips sealed into a password-protected transfer file come back unchanged, and that a
 * faulty file or password is refused with the right error. Plain tests go through the codec's
 * encode and decode; the fixture instead keeps one valid file and one derived key, from which it
 * crafts files with a single fault in the envelope, the ciphertext or the payload. The last tests
 * measure side effects: the time until a stopped caller is answered, the memory a cut-off file
 * costs, and whether clear text stays out of core dumps. Those use process-wide figures, so other
 * work in the process at the same time would disturb them.
 */
#include "Transfer/HistoryTransferCodec.h"

#include "Foundation/Base64.h"
#include "Foundation/Crypto.h"
#include "Foundation/JsonCoding.h"
#include "Foundation/UuidText.h"
#include "History/ContentClassifier.h"
#include "Transfer/HistoryTransferEnvelope.h"
#include "TestSupport/CoreDumpTesting.h"
#include "TestSupport/ResidentMemory.h"
#include "Transfer/HistoryTransferPayload.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tambrel;

namespace {

// The lowest round count the format accepts keeps each derivation short.
constexpr int64_t kRounds = HistoryTransferCodec::minimumPBKDF2Rounds;
// 13 characters, well over the minimum of 8, and plain ASCII, so precomposing leaves its bytes as
// they are.
const QString kPassword = QStringLiteral("correct horse");

// Builds a clip whose hash and byte count agree with its one representation. The hash is taken
// before the representations are moved into the clip, and the size comes from the text for the
// same reason: the order in which the arguments are handled is not fixed. The preview holds the
// whole text, so a long text appears twice in a payload.
ClipItem textClip(const QString& text, Date at)
{
    std::vector<ClipRepresentation> reps{{0, QStringLiteral("public.utf8-plain-text"), text.toUtf8()}};
    const QString hash = ContentClassifier::hash(reps);
    return ClipItem(UuidText::create(), at, std::nullopt, ClipKind::text, false, text.left(80), text,
                    std::nullopt, std::nullopt, hash, text.toUtf8().size(), std::move(reps));
}

// Three clips that between them fill the optional fields. Tests reach into them by position: 1 is
// the image and 2 the JSON text with a credential classification. Every call asks for new ids, so
// a test that compares items must keep the vector it encoded instead of calling this again.
std::vector<ClipItem> sampleItems()
{
    // Its letters and emoji take 22 bytes of UTF-8 but 17 UTF-16 units, so a byte count taken from
    // the string's length would show.
    ClipItem plain = textClip(QStringLiteral("Grüße aus Köln 👋"), 100.5);

    // Starts as a text clip and then has everything derived from that text replaced, so the hash
    // and the byte count must be set again after the representations.
    ClipItem image = textClip(QStringLiteral("unused"), 200.25);
    image.kind = ClipKind::image;
    image.isFavorite = true;
    image.title = QStringLiteral("Image");
    image.preview = QString();
    // The lengths are given because the data contains zero bytes, at which a plain C string would
    // end.
    image.representations = {
        {0, QStringLiteral("public.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {0, QStringLiteral("public.tiff"), QByteArray("MM\0*", 4)}};
    image.contentHash = ContentClassifier::hash(image.representations);
    // 16 bytes of the first representation and 4 of the second.
    image.byteCount = 20;
    image.sourceAppName = QStringLiteral("Viewer");
    image.sourceBundleIdentifier = QStringLiteral("org.example.viewer");
    image.thumbnailData = QByteArray("\0\1\2thumb", 8);
    image.imagePixelWidth = 640;
    image.imagePixelHeight = 480;
    image.contentMetadataVersion = 1;
    image.recognizedText = QStringLiteral("Line one\nLine two");
    image.recognizedCodePayloads = QStringList{QStringLiteral("otpauth://totp/x?secret=JBSWY3DP")};
    image.textRecognitionVersion = 2;
    image.textRecognitionFailed = true;

    ClipItem code = textClip(QStringLiteral("{\"a\": 1}"), 150.125);
    code.lastUsedAt = 300.0;
    code.credentialClassification = CredentialClassification{1, false};
    code.textFormat = TextContentFormat::json;
    code.textFormatVersion = 1;
    // This is 2^53 + 1. Passed through a double it would come back as 9007199254740992, and the
    // comparison after a round trip would fail.
    code.capturedFileSizeBytes = 9007199254740993; // not exact as a double
    return {plain, image, code};
}

// Gives the keys in the order the object yields them and does not sort them, so comparing with a
// list checks the names and their order at once.
std::vector<std::string> keysOf(const Json& object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

// Reports text that is not JSON as a failure and goes on with a null value, since a fatal
// assertion cannot be used in a function that returns something.
Json parsed(const QByteArray& bytes)
{
    std::optional<Json> json = parseJson(bytes);
    EXPECT_TRUE(json.has_value());
    return json.value_or(Json());
}

} // namespace

// Asks for 64 bytes, two SHA-256 blocks, so the second block of the derivation is checked as well
// as the first. The row with 80000 rounds shows that the iterations are really carried out.
TEST(HistoryTransferCodecTest, KeyDerivationMatchesRfc7914Vectors)
{
    // RFC 7914 section 11, the PBKDF2-HMAC-SHA256 test vectors.
    struct Row
    {
        QByteArray password;
        QByteArray salt;
        int rounds;
        const char* hex;
    };
    const Row rows[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Row& row : rows) {
        std::optional<QByteArray> key = Crypto::pbkdf2HmacSha256(row.password, row.salt, row.rounds, 64);
        ASSERT_TRUE(key.has_value()) << row.rounds;
        EXPECT_EQ(Crypto::hexLower(*key), QLatin1String(row.hex)) << row.rounds;
    }
}

// A password needs at least 8 characters as a reader counts them and at most 4096 bytes of UTF-8
// once precomposed. Seven family emoji are refused although they fill 126 bytes. For the upper
// limit, 2048 decomposed accents are 6144 bytes as typed but 4096 after precomposing, so they
// pass; 2049 of them make 4098 bytes and do not.
TEST(HistoryTransferCodecTest, PasswordsAreCountedInCharactersAfterPrecomposing)
{
    const QString acute = QStringLiteral("\u00e9");              // é, 2 bytes of UTF-8
    const QString decomposed = QStringLiteral("e\u0301");        // e + combining acute, 3 bytes
    const QString family = QStringLiteral("👨‍👩‍👧"); // one character of 18 bytes
    struct Row
    {
        const char* name;
        QString password;
        bool accepted;
    };
    const Row rows[] = {
        {"7 letters", QStringLiteral("abcdefg"), false},
        {"8 letters", QStringLiteral("abcdefgh"), true},
        {"empty", QString(), false},
        {"7 family emoji, 126 bytes", family.repeated(7), false},
        {"8 family emoji", family.repeated(8), true},
        {"8 decomposed accents", decomposed.repeated(8), true},
        {"4096 ASCII letters", QString(4096, u'a'), true},
        {"4097 ASCII letters", QString(4097, u'a'), false},
        {"2048 precomposed accents, 4096 bytes", acute.repeated(2048), true},
        {"2048 decomposed accents, 4096 bytes once precomposed", decomposed.repeated(2048), true},
        {"2049 decomposed accents", decomposed.repeated(2049), false},
    };
    for (const Row& row : rows) {
        // Looks at the key input alone, so no row pays for a key derivation.
        Expected<QByteArray, HistoryTransferError> input =
            HistoryTransferCodec::passwordKeyInput(row.password);
        EXPECT_EQ(input.ok(), row.accepted) << row.name;
        if (!input.ok()) {
            EXPECT_EQ(input.error(), HistoryTransferError::invalidPassword()) << row.name;
        }
    }
    // Both spellings derive from the same bytes.
    EXPECT_EQ(HistoryTransferCodec::passwordKeyInput(decomposed.repeated(8)).value(),
              acute.repeated(8).toUtf8());
}

TEST(HistoryTransferCodecTest, RoundTripsClipsUnchangedInFileOrder)
{
    // Kept in one vector, because the decoded items are compared with exactly these, ids and order
    // included.
    const std::vector<ClipItem> items = sampleItems();
    const HistoryTransferCodec codec(kRounds);
    // The password typed with a decomposed accent opens a file sealed with the precomposed one.
    const QString precomposed = QStringLiteral("pass\u00e9word");
    const QString decomposed = QStringLiteral("passe\u0301word");
    auto file = codec.encode(items, precomposed, QStringLiteral("2.4.1"), 800000000.125);
    ASSERT_TRUE(file.ok());

    auto decoded = codec.decode(*file, decomposed);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // The fraction .125 is exact in binary, so the time can be compared for equality without a
    // tolerance.
    EXPECT_EQ(decoded->exportedAt, 800000000.125);
    EXPECT_EQ(decoded->sourceAppVersion, QStringLiteral("2.4.1"));
    EXPECT_EQ(decoded->items, items);

    // A second export of the same clips has a new salt and nonce but opens to the same result.
    auto again = codec.encode(items, precomposed, QStringLiteral("2.4.1"), 800000000.125);
    ASSERT_TRUE(again.ok());
    // Equal files would mean that salt and nonce were reused. With AES-GCM, a nonce used twice
    // under one key gives away relations between the texts, so both are checked separately below.
    EXPECT_NE(*again, *file);
    const Json first = parsed(*file);
    const Json second = parsed(*again);
    EXPECT_NE(first["salt"], second["salt"]);
    // 16 Base64 characters stand for 12 bytes, the length of the nonce at the front of the sealed
    // data.
    EXPECT_NE(first["ciphertext"].get<std::string>().substr(0, 16),
              second["ciphertext"].get<std::string>().substr(0, 16));
    auto decodedAgain = codec.decode(*again, precomposed);
    ASSERT_TRUE(decodedAgain.ok()) << decodedAgain.error();
    EXPECT_EQ(*decodedAgain, *decoded);
}

// Pins the written form that other readers of the format rely on. An export without clips is
// enough, as the envelope does not depend on them.
TEST(HistoryTransferCodecTest, EnvelopeIsWrittenWithSortedKeysAndTheFixedForms)
{
    const HistoryTransferCodec codec(kRounds);
    auto file = codec.encode(std::vector<ClipItem>{}, kPassword, std::nullopt, 0);
    ASSERT_TRUE(file.ok());
    const Json envelope = parsed(*file);
    EXPECT_EQ(keysOf(envelope), (std::vector<std::string>{"ciphertext", "formatIdentifier", "keyDerivation",
                                                          "keyDerivationRounds", "salt", "transferVersion"}));
    EXPECT_EQ(envelope["formatIdentifier"], "com.pelgrove.tambrel.history");
    EXPECT_EQ(envelope["keyDerivation"], "PBKDF2-HMAC-SHA256");
    // The type is checked apart from the value, because a JSON number written as 1.0 would also
    // compare equal to 1.
    EXPECT_TRUE(envelope["keyDerivationRounds"].is_number_integer());
    EXPECT_EQ(envelope["keyDerivationRounds"], kRounds);
    EXPECT_TRUE(envelope["transferVersion"].is_number_integer());
    EXPECT_EQ(envelope["transferVersion"], 1);
    EXPECT_EQ(Base64::decode(envelope["salt"].get<std::string>())->size(), 16);
    EXPECT_FALSE(file->contains('\n')); // compact

    // The payload inside opens under the password's key and is sorted at every level.
    const QByteArray salt = *Base64::decode(envelope["salt"].get<std::string>());
    // Derives the key by hand instead of calling decode, so a mistake made the same way in encode
    // and decode still shows. The password repeats kPassword as bytes and has to change along with
    // it; 32 bytes make an AES-256 key.
    const QByteArray key = *Crypto::pbkdf2HmacSha256("correct horse", salt, static_cast<int>(kRounds), 32);
    const std::optional<QByteArray> plaintext =
        Crypto::aesGcmOpen(key, *Base64::decode(envelope["ciphertext"].get<std::string>()));
    ASSERT_TRUE(plaintext.has_value());
    const Json payload = parsed(*plaintext);
    // No source version was given to encode, and its key is then left out, not written as null.
    EXPECT_EQ(keysOf(payload), (std::vector<std::string>{"archive", "exportedAt", "payloadVersion"}));
    EXPECT_EQ(payload["archive"]["schemaVersion"], 2);
}

// Encodes the payload without sealing it, so the clear JSON can be looked at directly and no key
// is derived.
TEST(HistoryTransferCodecTest, PayloadKeysAreSortedAtEveryLevel)
{
    HistoryTransferPayload payload;
    payload.archive.items = sampleItems();
    payload.exportedAt = 12.5;
    payload.sourceAppVersion = QStringLiteral("1.0");
    const Json json = parsed(payload.encode());
    EXPECT_EQ(keysOf(json),
              (std::vector<std::string>{"archive", "exportedAt", "payloadVersion", "sourceAppVersion"}));
    EXPECT_EQ(keysOf(json["archive"]), (std::vector<std::string>{"items", "schemaVersion"}));
    for (const Json& clip : json["archive"]["items"]) {
        std::vector<std::string> keys = keysOf(clip);
        // The keys of a clip are checked for their order alone; the smaller objects around them
        // are compared with full lists.
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        for (const Json& representation : clip["representations"]) {
            EXPECT_EQ(keysOf(representation),
                      (std::vector<std::string>{"data", "itemIndex", "typeIdentifier"}));
        }
    }
    // Position 2 is the sample clip that carries a classification.
    EXPECT_EQ(keysOf(json["archive"]["items"][2]["credentialClassification"]),
              (std::vector<std::string>{"detectorVersion", "isCredential"}));
}

// Covers both ends of the range from just outside, then zero, a negative count and one too large
// for 32 bits. The last row breaks both rules and must report the password, which fixes the order
// of the two checks.
TEST(HistoryTransferCodecTest, EncodeChecksPasswordThenRoundsBeforeDerivingAKey)
{
    struct Row
    {
        int64_t rounds;
        QString password;
        HistoryTransferError error;
    };
    const Row rows[] = {
        {HistoryTransferCodec::minimumPBKDF2Rounds - 1, kPassword,
         HistoryTransferError::invalidKeyDerivationParameters()},
        {HistoryTransferCodec::maximumPBKDF2Rounds + 1, kPassword,
         HistoryTransferError::invalidKeyDerivationParameters()},
        {0, kPassword, HistoryTransferError::invalidKeyDerivationParameters()},
        {-210000, kPassword, HistoryTransferError::invalidKeyDerivationParameters()},
        {int64_t(1) << 40, kPassword, HistoryTransferError::invalidKeyDerivationParameters()},
        {kRounds, QStringLiteral("short"), HistoryTransferError::invalidPassword()},
        {0, QStringLiteral("short"), HistoryTransferError::invalidPassword()}, // the password comes first
    };
    for (const Row& row : rows) {
        auto file = HistoryTransferCodec(row.rounds).encode(sampleItems(), row.password, std::nullopt, 0);
        ASSERT_FALSE(file.ok()) << row.rounds;
        // The error of encode is a variant. If it held something other than a transfer error,
        // std::get would throw and the test would fail.
        EXPECT_EQ(std::get<HistoryTransferError>(file.error()), row.error) << row.rounds;
    }
}

namespace {

// One valid export and the means to craft variants of it: the key of its salt is derived once,
// so payloads of any content can be sealed the way the codec seals them.
class HistoryTransferDecodeTest : public ::testing::Test
{
protected:
    // Runs once for all tests of the fixture, as each key derivation is slow by design. The valid
    // file has a salt of its own made by encode; s_salt and s_key belong together and serve just
    // the files made by sealed(). Tests must leave all three unchanged, since the next test uses
    // the same objects.
    static void SetUpTestSuite()
    {
        s_valid = new QByteArray(
            HistoryTransferCodec(kRounds).encode(sampleItems(), kPassword, std::nullopt, 5).value());
        // 16 bytes is the salt length the envelope accepts; 15 is refused in the table of broken
        // checks.
        s_salt = new QByteArray(16, '\x5a');
        s_key = new QByteArray(
            *Crypto::pbkdf2HmacSha256(kPassword.toUtf8(), *s_salt, static_cast<int>(kRounds), 32));
    }
    static void TearDownTestSuite()
    {
        delete s_valid;
        delete s_salt;
        delete s_key;
    }

    // Wraps any bytes, valid payload or not, in an envelope that passes the outer checks.
    // kPassword opens it, because decoding derives s_key again from that password, the salt and
    // the rounds stored here. A failure after that point therefore comes from the payload.
    static QByteArray sealed(const QByteArray& plaintext)
    {
        HistoryTransferEnvelope envelope;
        envelope.keyDerivationRounds = kRounds;
        envelope.salt = *s_salt;
        envelope.ciphertext = *Crypto::aesGcmSeal(*s_key, plaintext);
        return envelope.encode();
    }

    // Returns the payload as editable JSON. Export time and source version are left at their
    // defaults, which a later test reads back as 0 and absent.
    static Json validPayload(const std::vector<ClipItem>& items = sampleItems())
    {
        HistoryTransferPayload payload;
        payload.archive.items = items;
        return parsed(payload.encode());
    }

    // Changes the outer fields of the valid file and keeps the rest, including its salt and
    // ciphertext. A changed field that the key depends on, such as the rounds, means the
    // ciphertext no longer opens.
    static QByteArray withEnvelope(const std::function<void(Json&)>& change)
    {
        Json envelope = parsed(*s_valid);
        change(envelope);
        return serializeJson(envelope);
    }

    static QByteArray withCiphertext(const QByteArray& ciphertext)
    {
        return withEnvelope([&](Json& j) { j["ciphertext"] = Base64::encode(ciphertext); });
    }

    // The sealed bytes in their binary form: 12 bytes of nonce, the encrypted payload, then a tag
    // of 16 bytes.
    static QByteArray validCiphertext()
    {
        return *Base64::decode(parsed(*s_valid)["ciphertext"].get<std::string>());
    }

    static inline QByteArray* s_valid = nullptr;
    static inline QByteArray* s_salt = nullptr;
    static inline QByteArray* s_key = nullptr;
};

} // namespace

// Starts each row from a valid file and gives it one fault, so the error can be put down to that
// fault; the row with two unreadable clips shows which of them decides. Wrong password, damaged
// ciphertext and damaged payload share one error, while content from a later version gets its own.
TEST_F(HistoryTransferDecodeTest, EachBrokenCheckGivesItsOwnError)
{
    using E = HistoryTransferError;
    QByteArray flipped = validCiphertext();
    // Byte 40 lies behind the 12-byte nonce, inside the encrypted payload. One changed bit there
    // is enough for the tag not to match.
    flipped[40] = static_cast<char>(flipped[40] ^ 0x01);
    Json payloadV2 = validPayload();
    payloadV2["payloadVersion"] = 2;
    Json schema3 = validPayload();
    schema3["archive"]["schemaVersion"] = 3;
    Json badClip = validPayload();
    // A single clip that cannot be read makes the whole file fail; it is not skipped.
    badClip["archive"]["items"][1]["createdAt"] = "yesterday";
    Json unknownKind = validPayload();
    unknownKind["archive"]["items"][1]["kind"] = "sound";
    // Has an unreadable clip at position 0 and an unknown kind at position 1. Clips are read in
    // order, so the unreadable one is met first and decides the error.
    Json unknownKindAfterBadClip = unknownKind;
    unknownKindAfterBadClip["archive"]["items"][0]["createdAt"] = "yesterday";
    Json noExportTime = validPayload();
    noExportTime.erase("exportedAt");

    struct Row
    {
        const char* name;
        QByteArray file;
        QString password;
        E error;
    };
    // The rows run from the outside in: password, JSON form, identifiers, version, key parameters,
    // then opening and payload. The shortest possible sealed data is 12 + 16 = 28 bytes with
    // nothing encrypted, so 27 bytes fail as bad parameters while 28 get as far as the tag check.
    // The literals 99999 and 1000001 lie just outside the accepted rounds and must follow if that
    // range moves.
    const Row rows[] = {
        {"password of 7 characters", *s_valid, QStringLiteral("1234567"), E::invalidPassword()},
        {"not JSON", QByteArray("\x00\x01not json", 10), kPassword, E::unsupportedFormat()},
        {"JSON but no object", QByteArray("[1, 2]"), kPassword, E::unsupportedFormat()},
        {"truncated file", s_valid->left(s_valid->size() / 2), kPassword, E::unsupportedFormat()},
        {"key missing", withEnvelope([](Json& j) { j.erase("salt"); }), kPassword, E::unsupportedFormat()},
        {"rounds as text", withEnvelope([](Json& j) { j["keyDerivationRounds"] = "100000"; }), kPassword,
         E::unsupportedFormat()},
        {"rounds with a fraction", withEnvelope([](Json& j) { j["keyDerivationRounds"] = 100000.5; }),
         kPassword, E::unsupportedFormat()},
        {"wrong format identifier",
         withEnvelope([](Json& j) { j["formatIdentifier"] = "com.example.history"; }), kPassword,
         E::unsupportedFormat()},
        {"wrong key derivation", withEnvelope([](Json& j) { j["keyDerivation"] = "scrypt"; }), kPassword,
         E::unsupportedFormat()},
        {"unsupported transfer version", withEnvelope([](Json& j) { j["transferVersion"] = 2; }), kPassword,
         E::unsupportedTransferVersion(2)},
        {"rounds below the range", withEnvelope([](Json& j) { j["keyDerivationRounds"] = 99999; }), kPassword,
         E::invalidKeyDerivationParameters()},
        {"rounds above the range", withEnvelope([](Json& j) { j["keyDerivationRounds"] = 1000001; }),
         kPassword, E::invalidKeyDerivationParameters()},
        {"salt of 15 bytes", withEnvelope([](Json& j) { j["salt"] = Base64::encode(QByteArray(15, 's')); }),
         kPassword, E::invalidKeyDerivationParameters()},
        {"salt not Base64", withEnvelope([](Json& j) { j["salt"] = "not*base64*salt!"; }), kPassword,
         E::invalidKeyDerivationParameters()},
        {"ciphertext not Base64", withEnvelope([](Json& j) { j["ciphertext"] = "@@@@"; }), kPassword,
         E::invalidKeyDerivationParameters()},
        {"ciphertext of 27 bytes", withCiphertext(validCiphertext().left(27)), kPassword,
         E::invalidKeyDerivationParameters()},
        {"wrong password", *s_valid, QStringLiteral("incorrect horse"), E::invalidPasswordOrCorruptArchive()},
        {"flipped ciphertext byte", withCiphertext(flipped), kPassword, E::invalidPasswordOrCorruptArchive()},
        {"ciphertext of 28 bytes", withCiphertext(validCiphertext().left(28)), kPassword,
         E::invalidPasswordOrCorruptArchive()},
        {"payload not JSON", sealed("{\"archive\":"), kPassword, E::invalidPasswordOrCorruptArchive()},
        {"payload without export time", sealed(serializeJson(noExportTime)), kPassword,
         E::invalidPasswordOrCorruptArchive()},
        {"payload with one unreadable clip", sealed(serializeJson(badClip)), kPassword,
         E::invalidPasswordOrCorruptArchive()},
        // Written by a later version: said as such, not as a wrong password.
        {"payload with a clip of a kind this version does not know", sealed(serializeJson(unknownKind)),
         kPassword, E::unsupportedContent()},
        {"unreadable clip before a clip of an unknown kind", sealed(serializeJson(unknownKindAfterBadClip)),
         kPassword, E::invalidPasswordOrCorruptArchive()},
        {"unsupported payload version", sealed(serializeJson(payloadV2)), kPassword,
         E::unsupportedTransferVersion(2)},
        {"payload of an unknown schema", sealed(serializeJson(schema3)), kPassword,
         E::unsupportedHistorySchema(3)},
    };
    const HistoryTransferCodec codec(kRounds);
    for (const Row& row : rows) {
        auto decoded = codec.decode(row.file, row.password);
        ASSERT_FALSE(decoded.ok()) << row.name;
        // Compares the whole error, so the version or schema number it carries has to match too.
        EXPECT_EQ(decoded.error(), row.error) << row.name;
    }
}

// Gives a file several faults at once to pin the order of the checks. The order matters to the
// user: a file with a foreign identifier should be called unsupported, whatever its other fields
// happen to say.
TEST_F(HistoryTransferDecodeTest, FirstFailingCheckDecides)
{
    using E = HistoryTransferError;
    struct Row
    {
        const char* name;
        QByteArray file;
        QString password;
        E error;
    };
    const Row rows[] = {
        {"short password before foreign data", QByteArray("garbage"), QStringLiteral("short"),
         E::invalidPassword()},
        {"identifier before version", withEnvelope([](Json& j) {
             j["formatIdentifier"] = "x";
             j["transferVersion"] = 7;
         }),
         kPassword, E::unsupportedFormat()},
        {"version before rounds", withEnvelope([](Json& j) {
             // Version 7 comes with 5 rounds, far below the range. The version must be reported,
             // because a later version may allow other rounds.
             j["transferVersion"] = 7;
             j["keyDerivationRounds"] = 5;
         }),
         kPassword, E::unsupportedTransferVersion(7)},
        {"rounds before salt", withEnvelope([](Json& j) {
             j["keyDerivationRounds"] = 5;
             j["salt"] = "?";
         }),
         kPassword, E::invalidKeyDerivationParameters()},
    };
    const HistoryTransferCodec codec(kRounds);
    for (const Row& row : rows) {
        auto decoded = codec.decode(row.file, row.password);
        ASSERT_FALSE(decoded.ok()) << row.name;
        EXPECT_EQ(decoded.error(), row.error) << row.name;
    }
}

TEST_F(HistoryTransferDecodeTest, CraftedPayloadsOfKnownSchemasOpen)
{
    // Schema 1 documents open too; unknown keys are ignored; a missing source version stays absent.
    const std::vector<ClipItem> items = sampleItems();
    // Made from the same vector that is compared below, since another call of sampleItems() would
    // have other ids.
    Json schema1 = validPayload(items);
    schema1["archive"]["schemaVersion"] = 1;
    schema1["futureKey"] = true;
    auto decoded = HistoryTransferCodec(kRounds).decode(sealed(serializeJson(schema1)), kPassword);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->items, items);
    EXPECT_FALSE(decoded->sourceAppVersion.has_value());
    EXPECT_EQ(decoded->exportedAt, 0);
}

// Decodes the envelope alone, which checks the rounds without using them. That keeps even the row
// with the maximum cheap, and the ciphertext need not open with the changed count.
TEST_F(HistoryTransferDecodeTest, EnvelopeAcceptsRoundsAtBothEndsOfTheRange)
{
    struct Row
    {
        int64_t rounds;
        bool accepted;
    };
    const Row rows[] = {
        {HistoryTransferCodec::minimumPBKDF2Rounds - 1, false},
        {HistoryTransferCodec::minimumPBKDF2Rounds, true},
        {HistoryTransferCodec::defaultPBKDF2Rounds, true},
        {HistoryTransferCodec::maximumPBKDF2Rounds, true},
        {HistoryTransferCodec::maximumPBKDF2Rounds + 1, false},
    };
    for (const Row& row : rows) {
        auto envelope = HistoryTransferEnvelope::decode(
            withEnvelope([&](Json& j) { j["keyDerivationRounds"] = row.rounds; }));
        EXPECT_EQ(envelope.ok(), row.accepted) << row.rounds;
        if (envelope.ok()) {
            EXPECT_EQ(envelope->keyDerivationRounds, row.rounds);
            EXPECT_EQ(envelope->salt.size(), 16);
        } else {
            EXPECT_EQ(envelope.error(), HistoryTransferError::invalidKeyDerivationParameters()) << row.rounds;
        }
    }
}

// Runs the same large payload intact and with a fault near its end. By then most clips have been
// read and their text given back, so this shows that no partial result gets out.
TEST_F(HistoryTransferDecodeTest, ALargeExportGivenBackAsReadOpensWholeOrIsRefusedWhole)
{
    // Megabytes of clips, so that the opened payload is given back in several steps while it is
    // read; a fault in the last clip is met after most of it was given back.
    std::vector<ClipItem> items;
    for (int i = 0; i < 48; ++i) {
        // A numbered text of 7 or 8 characters repeated 20000 times gives 140000 to 160000 bytes
        // per clip, about 7.5 million over the 48 clips before Base64 makes them larger.
        items.push_back(textClip(QStringLiteral("Clip %1 ").arg(i).repeated(20000), 100.0 + i));
        // Shortens the preview to the 80 characters of the title, so the long text is in the
        // payload once, as the representation's data.
        items.back().preview = items.back().title;
    }
    const Json payload = validPayload(items);
    Json unknownKind = payload;
    // Position 47 is the last of the 48 clips, so the fault is met as late as possible.
    unknownKind["archive"]["items"][47]["kind"] = "sound";
    Json damaged = payload;
    damaged["archive"]["items"][47]["id"] = "not an id";
    const QByteArray valid = serializeJson(payload);
    // Makes sure the payload spans several steps; if the step size grows, the clips here have to
    // grow as well.
    ASSERT_GT(valid.size(), qsizetype(4 * Crypto::WipeBehind::kStep));
    const struct
    {
        const char* name;
        QByteArray plaintext;
        std::optional<HistoryTransferError> error;
    } cases[] = {
        {"valid", valid, std::nullopt},
        {"a clip of a kind this version does not know", serializeJson(unknownKind),
         HistoryTransferError::unsupportedContent()},
        {"an unreadable last clip", serializeJson(damaged),
         HistoryTransferError::invalidPasswordOrCorruptArchive()},
        {"text after the payload", valid + " x", HistoryTransferError::invalidPasswordOrCorruptArchive()},
    };
    const HistoryTransferCodec codec(kRounds);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = sealed(c.plaintext);
        QByteArray spacious;
        // Reserving first and then appending leaves room behind the data. Assigning the file
        // instead would share its buffer, without that room.
        spacious.reserve(file.size() + HistoryTransferCodec::fileSpareCapacity);
        spacious.append(file);
        // Moved in, so this test keeps no second reference to the buffer. The unchanged file is
        // still needed for the second decode below.
        const auto decoded = codec.decodeFile(std::move(spacious), kPassword);
        if (c.error) {
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded->items, items);
        // The same from a file without room behind it, which is copied once.
        const auto fromView = codec.decode(file, kPassword);
        ASSERT_TRUE(fromView.ok()) << fromView.error();
        EXPECT_EQ(fromView->items, items);
    }
}

// First runs with the flag down to show that it changes nothing, then with the flag up before the
// call. The result is the same error as for a wrong password, so a caller has to look at its own
// flag to tell the two apart.
TEST_F(HistoryTransferDecodeTest, ACallerThatStopsWaitingEndsTheReadingAtTheNextClip)
{
    const HistoryTransferCodec codec(kRounds);
    std::atomic<bool> stop = false;
    const auto read = codec.decodeFile(*s_valid, kPassword, &stop);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->items, codec.decode(*s_valid, kPassword)->items);
    stop = true;
    const auto stopped = codec.decodeFile(*s_valid, kPassword, &stop);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), HistoryTransferError::invalidPasswordOrCorruptArchive());
}

// Times one full decode and one with the flag already up, both in this process and on the same
// file, so the speed of the machine cancels out.
TEST(HistoryTransferCodecTest, ACallerThatStopsWaitingIsAnsweredBeforeTheSlowSteps)
{
    // The most rounds a file may ask for: deriving its key alone takes a good part of a second.
    HistoryTransferCodec codec(HistoryTransferCodec::maximumPBKDF2Rounds);
    const auto file = codec.encode(sampleItems(), kPassword, std::nullopt, 100.0);
    ASSERT_TRUE(file.ok());
    const auto timed = [&](bool stopped) {
        // A flag of its own for each run; it lives until decodeFile has returned, which reads it
        // through the pointer.
        std::atomic<bool> stop = stopped;
        QElapsedTimer clock;
        clock.start();
        const auto decoded = codec.decodeFile(*file, kPassword, &stop);
        EXPECT_EQ(decoded.ok(), !stopped);
        if (stopped && !decoded.ok()) {
            EXPECT_EQ(decoded.error(), HistoryTransferError::invalidPasswordOrCorruptArchive());
        }
        return clock.nsecsElapsed();
    };
    const qint64 whole = timed(false);
    const qint64 stopped = timed(true);
    std::printf("decoded in %lld ms, stopped in %lld ms\n", static_cast<long long>(whole / 1000000),
                static_cast<long long>(stopped / 1000000));
    // Compares a ratio, not a fixed time: if the full decode takes 400 ms, the stopped one must
    // take less than 100 ms. That would fail if the key were derived before the flag is looked at.
    EXPECT_LT(stopped * 4, whole) << "stopped after " << stopped / 1000000 << " ms, whole " << whole / 1000000
                                  << " ms";
}

TEST(HistoryTransferCodecTest, ACutOffExportIsRefusedWithoutReadingItAgain)
{
    // An export of some megabytes, cut off at points in its sealed payload and after it: each is
    // refused as not an export, by one reading of the text, beside which hardly more than the
    // file itself is ever held (read again by a tree reader it would cost several times its size).
    std::vector<ClipItem> items;
    for (int i = 0; i < 32; ++i) {
        // The preview keeps the whole text here, so each clip adds it twice to the payload and the
        // file passes 16 MiB with 32 clips.
        items.push_back(textClip(QStringLiteral("Clip %1 ").arg(i).repeated(25000), 100.0 + i));
    }
    const auto whole = HistoryTransferCodec(HistoryTransferCodec::minimumPBKDF2Rounds)
                           .encode(items, kPassword, std::nullopt, 100.0);
    ASSERT_TRUE(whole.ok());
    ASSERT_GT(whole->size(), qsizetype(16) << 20);
    const HistoryTransferCodec codec;
    // The last value leaves off more than 160 bytes at this size, so nearly the whole file has
    // been read before the end is found missing.
    for (const double kept : {0.5, 0.9, 0.99999}) {
        SCOPED_TRACE(kept);
        QByteArray cut = whole->left(static_cast<qsizetype>(double(whole->size()) * kept));
        // Done before memory is measured, so the file itself belongs to the starting figure and
        // what decoding adds can be told apart.
        cut.reserve(cut.size() + HistoryTransferCodec::fileSpareCapacity);
        const double size = double(cut.size());
        const int64_t before = tambrel::testing::residentBytes("VmRSS");
        // Without this the peak would still be the one reached while the export was made, and the
        // comparison would say nothing about decoding.
        ASSERT_TRUE(tambrel::testing::restartPeakResident());
        const auto decoded = codec.decodeFile(std::move(cut), kPassword);
        // Read straight after decoding, before the checks and the output allocate memory of their
        // own.
        const int64_t peak = tambrel::testing::residentBytes("VmHWM");
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), HistoryTransferError::unsupportedFormat());
        std::printf("a cut-off export of %.1f MiB: %.1f MiB above it at the peak\n", size / 1048576,
                    double(peak - before) / 1048576);
        // A second full copy of the file would reach this limit, so decoding has to get by with
        // less than that on top of the file.
        EXPECT_LT(double(peak - before), size)
            << "above the file: " << (peak - before) / 1048576 << " MiB of " << size / 1048576 << " MiB";
    }
}

// Looks for the marks from outside, by comparing the process's mappings before and after each
// call. It relies on freed blocks staying mapped with their mark, so the clip must stay below 128
// KiB.
TEST(HistoryTransferCodecTest, TheExportInTheClearIsLeftOutOfCoreDumps)
{
    using tambrel::testing::bytesNewlyExcludedFromCoreDumps;
    using tambrel::testing::clearExclusionsBeforeACall;
    // Clips of several pages, below the size allocators give memory of its own for (which they give
    // back when it is freed).
    const std::vector<ClipItem> items{textClip(QString(64 << 10, u'e'), 100.5)};
    // The text is 65536 ASCII letters, one byte each in UTF-8.
    const uint64_t clipBytes = 64 << 10;
    const HistoryTransferCodec codec(kRounds);

    auto before = clearExclusionsBeforeACall();
    const auto file = codec.encode(items, kPassword, std::nullopt, 800000000.125);
    ASSERT_TRUE(file.ok());
    // A lower bound: marks cover whole pages, and further buffers may be marked besides the clip's
    // text.
    EXPECT_GE(bytesNewlyExcludedFromCoreDumps(before), clipBytes) << "encoding";

    // Cleared again, because the marks left by encoding would otherwise count as known and hide
    // those that decoding sets on the same memory.
    before = clearExclusionsBeforeACall();
    const auto decoded = codec.decode(*file, kPassword);
    ASSERT_TRUE(decoded.ok());
    EXPECT_GE(bytesNewlyExcludedFromCoreDumps(before), clipBytes) << "decoding";
}
