/*
 * Checks how the password vault is turned into sealed bytes and back. Sealing derives a vault key
 * from the 32-byte root key, writes the archive as JSON and encrypts it with AES-GCM; opening runs
 * the same path backwards and reports the first step that fails. The tests follow that order: key
 * length, authentication, then the shape of the document and its schema version. The last one
 * checks that the key and the clear text stay out of core dumps.
 */
#include "Vault/PasswordVaultCipher.h"

#include "Foundation/Crypto.h"
#include "History/BrelArchive.h"
#include "TestSupport/CoreDumpTesting.h"

#include <gtest/gtest.h>

using namespace tambrel;
using Kind = PasswordVaultCipherError::Kind;

namespace {

QByteArray rootKey()
{
    QByteArray key(32, '\0');
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<char>(i);
    }
    return key;
}

// The record gets a random id on each call, so two samples are not equal. A test that compares
// archives has to keep one and reuse it.
PasswordVaultArchive sampleArchive()
{
    PasswordVaultArchive archive;
    archive.records.emplace_back(QUuid::createUuid(), QStringLiteral("GitHub"), QStringLiteral("https://github.com"),
                                 QStringLiteral("octo"), QStringLiteral("S3cret!pw"), std::vector<SecretVersion>{},
                                 std::nullopt, QStringLiteral("notes"), 10.5);
    archive.suppressions.emplace_back(QByteArray(32, 'f'), 3.25);
    return archive;
}

} // namespace

TEST(PasswordVaultCipherTest, HkdfMatchesRfc5869CaseThreeAndTheVaultKeyIsKnown)
{
    // RFC 5869 test case 3: SHA-256, 22 bytes of 0x0b, empty salt and info.
    const auto okm = Crypto::hkdfSha256(QByteArray(22, '\x0b'), {}, {}, 42);
    ASSERT_TRUE(okm);
    EXPECT_EQ(Crypto::hexLower(*okm), QStringLiteral("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                                                     "9d201395faa4b61a96c8"));
    // Derived independently: HKDF-SHA256(ikm = 00 01 .. 1f, salt = "", info = "Tambrel/password-vault/v1").
    auto key = PasswordVaultCipher::derivedKey(rootKey());
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(Crypto::hexLower(*key), QStringLiteral("f13c90e06e8a950ba046c3f0b3fecdaa546b043a3c5405aa974ce8fed53beeb3"));
    // Derivation has no random part: the same root key must give the same vault key, or a vault
    // sealed earlier could not be opened again.
    EXPECT_EQ(PasswordVaultCipher::derivedKey(rootKey()).value(), key.value());
}

TEST(PasswordVaultCipherTest, KeysOfTheWrongLengthFailFirst)
{
    // 31 and 33 sit on both sides of the required 32 bytes, and 0 covers an empty key.
    for (const int length : {0, 31, 33}) {
        const QByteArray key(length, 'k');
        EXPECT_EQ(PasswordVaultCipher::derivedKey(key).error(), PasswordVaultCipherError::invalidKey());
        EXPECT_EQ(PasswordVaultCipher::seal(sampleArchive(), key).error(), PasswordVaultCipherError::invalidKey());
        // Three bytes are also too short to be a sealed vault. Expecting invalidKey shows that the
        // key is checked before the data.
        EXPECT_EQ(PasswordVaultCipher::open(QByteArray(3, 'x'), key).error(), PasswordVaultCipherError::invalidKey());
    }
}

TEST(PasswordVaultCipherTest, SealsAndOpensAndDetectsEveryChange)
{
    const PasswordVaultArchive archive = sampleArchive();
    auto first = PasswordVaultCipher::seal(archive, rootKey());
    auto second = PasswordVaultCipher::seal(archive, rootKey());
    ASSERT_TRUE(first.ok() && second.ok());
    // Each seal must use a fresh nonce, since repeating one under the same key breaks AES-GCM.
    // Equal archives therefore give different bytes.
    EXPECT_NE(first.value(), second.value());
    // The 28 extra bytes are the 12-byte nonce and the 16-byte tag of AES-GCM; the encrypted text
    // is as long as the JSON.
    EXPECT_EQ(first->size(), serializeJson(archive.toJson()).size() + 28);
    EXPECT_EQ(PasswordVaultCipher::open(*first, rootKey()).value(), archive);
    EXPECT_EQ(PasswordVaultCipher::open(*second, rootKey()).value(), archive);

    // Flips one bit in every seventh byte. The step is smaller than both the nonce and the tag, so
    // each of them is hit as well as the encrypted text.
    for (qsizetype i = 0; i < first->size(); i += 7) {
        QByteArray damaged = *first;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x20);
        EXPECT_EQ(PasswordVaultCipher::open(damaged, rootKey()).error().kind, Kind::authenticationFailed) << i;
    }
    QByteArray otherKey = rootKey();
    otherKey[0] = 'x';
    EXPECT_EQ(PasswordVaultCipher::open(*first, otherKey).error().kind, Kind::authenticationFailed);
    // 27 bytes are one short of nonce plus tag, so there is not even room for an empty text. This
    // is reported like damaged data.
    EXPECT_EQ(PasswordVaultCipher::open(first->left(27), rootKey()).error().kind, Kind::authenticationFailed);
}

TEST(PasswordVaultCipherTest, SchemaAndDocumentShape)
{
    // The writer always writes the supported schema, so nothing sealed is refused on opening.
    PasswordVaultArchive future = sampleArchive();
    future.schemaVersion = 2;
    auto sealed = PasswordVaultCipher::seal(future, rootKey());
    ASSERT_TRUE(sealed.ok());
    auto opened = PasswordVaultCipher::open(*sealed, rootKey());
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->schemaVersion, 1);

    const QByteArray key = PasswordVaultCipher::derivedKey(rootKey()).value();
    // Encrypts a JSON document of the test's choice under the real vault key. It passes
    // authentication, which is the only way to reach the later checks, and avoids seal, which
    // would write version 1.
    const auto sealRaw = [&](const Json& document) {
        return Crypto::aesGcmSeal(key, serializeJson(document)).value();
    };
    Json document = sampleArchive().toJson();
    document["schemaVersion"] = 2;
    EXPECT_EQ(PasswordVaultCipher::open(sealRaw(document), rootKey()).error(),
              PasswordVaultCipherError::unsupportedSchema(2));
    document["schemaVersion"] = 1;
    // With the version back at 1 the schema is no longer a reason to refuse, so the failure comes
    // from the missing list. An absent list is not read as an empty one.
    document.erase("suppressions");
    document["records"] = Json::array();
    EXPECT_EQ(PasswordVaultCipher::open(sealRaw(document), rootKey()).error().kind, Kind::decodingFailed);
    // A document of another shape fails decoding before its schema is looked at.
    EXPECT_EQ(PasswordVaultCipher::open(sealRaw(Json{{"schemaVersion", 9}}), rootKey()).error().kind, Kind::decodingFailed);

    PasswordVaultArchive scanned;
    // An unset scan version leaves its key out of the JSON, while a set one must survive sealing
    // and opening.
    EXPECT_FALSE(scanned.toJson().contains("historyScanVersion"));
    scanned.historyScanVersion = 5;
    EXPECT_EQ(PasswordVaultCipher::open(PasswordVaultCipher::seal(scanned, rootKey()).value(), rootKey())->historyScanVersion, 5);
}

TEST(PasswordVaultCipherTest, AHistoryArchiveUnderTheSameRootKeyDoesNotOpen)
{
    BrelArchive history;
    // The history is sealed with the root key itself and the vault opens with the derived one, so
    // the tag check fails before any JSON is read.
    const QByteArray sealedHistory = Crypto::aesGcmSeal(rootKey(), history.encode()).value();
    EXPECT_EQ(PasswordVaultCipher::open(sealedHistory, rootKey()).error().kind, Kind::authenticationFailed);
}

TEST(PasswordVaultCipherTest, TheDerivedKeyAndTheVaultInTheClearAreLeftOutOfCoreDumps)
{
    using tambrel::testing::bytesNewlyExcludedFromCoreDumps;
    using tambrel::testing::clearExclusionsBeforeACall;
    const auto key = PasswordVaultCipher::derivedKey(rootKey());
    ASSERT_TRUE(key.ok());
    EXPECT_TRUE(tambrel::testing::excludedFromCoreDumps(key->constData()));

    // Notes of several pages, below the size allocators give memory of its own for (which they give
    // back when it is freed).
    PasswordVaultArchive archive = sampleArchive();
    // 65536 letters take one byte each in the JSON, so the clear text is at least this long. That
    // makes it the lower bound for both checks below.
    const uint64_t notesBytes = 64 << 10;
    archive.records.emplace_back(QUuid::createUuid(), QStringLiteral("Bank"), std::nullopt,
                                 QStringLiteral("ann"), QStringLiteral("pw"), std::vector<SecretVersion>{},
                                 std::nullopt, QString(static_cast<qsizetype>(notesBytes), u'n'), 11.5);

    auto before = clearExclusionsBeforeACall();
    const auto sealed = PasswordVaultCipher::seal(archive, rootKey());
    ASSERT_TRUE(sealed.ok());
    EXPECT_GE(bytesNewlyExcludedFromCoreDumps(before), notesBytes) << "sealing";

    // Cleared again so that memory excluded while sealing is not counted for opening.
    before = clearExclusionsBeforeACall();
    const auto opened = PasswordVaultCipher::open(*sealed, rootKey());
    ASSERT_TRUE(opened.ok());
    EXPECT_GE(bytesNewlyExcludedFromCoreDumps(before), notesBytes) << "opening";
}
