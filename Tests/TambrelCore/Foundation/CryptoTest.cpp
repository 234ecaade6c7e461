#include "Foundation/Crypto.h"

#include <gtest/gtest.h>

using namespace tambrel;

TEST(CryptoTest, HashesAndHmacMatchKnownAnswers)
{
    EXPECT_EQ(Crypto::hexLower(Crypto::sha256("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(Crypto::hexLower(Crypto::hash(Crypto::HashAlgorithm::sha1, "abc")),
              QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // RFC 4231 test case 2.
    EXPECT_EQ(Crypto::hexLower(Crypto::hmac(Crypto::HashAlgorithm::sha256, "Jefe", "what do ya want for nothing?")),
              QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

TEST(CryptoTest, AesGcmSealsIntoNonceCiphertextTagAndDetectsTampering)
{
    const QByteArray key(32, '\x07');
    const QByteArray message("attack at dawn");
    auto sealed = Crypto::aesGcmSeal(key, message);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 12 + message.size() + 16);
    EXPECT_EQ(Crypto::aesGcmOpen(key, *sealed), message);

    for (qsizetype i = 0; i < sealed->size(); ++i) {
        QByteArray flipped = *sealed;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        EXPECT_FALSE(Crypto::aesGcmOpen(key, flipped).has_value()) << "byte " << i;
    }
    EXPECT_FALSE(Crypto::aesGcmOpen(QByteArray(32, '\x08'), *sealed).has_value());
    EXPECT_FALSE(Crypto::aesGcmOpen(key, sealed->left(27)).has_value());
    EXPECT_FALSE(Crypto::aesGcmSeal(QByteArray(31, 'k'), message).has_value());
    EXPECT_FALSE(Crypto::aesGcmOpen(QByteArray(33, 'k'), *sealed).has_value());

    // Empty plaintext still carries nonce and tag.
    auto empty = Crypto::aesGcmSeal(key, QByteArray());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 28);
    EXPECT_EQ(Crypto::aesGcmOpen(key, *empty), QByteArray());
}

TEST(CryptoTest, AesGcmMatchesNistVectorWithGivenNonce)
{
    // NIST GCM test case 14 (AES-256, 96-bit IV, one zero block).
    const QByteArray key(32, '\0');
    const QByteArray nonce(12, '\0');
    auto sealed = Crypto::aesGcmSeal(key, QByteArray(16, '\0'), QByteArrayView(nonce));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(Crypto::hexLower(sealed->mid(12)),
              QStringLiteral("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
}

TEST(CryptoTest, WipeClearsOwnedBuffers)
{
    QByteArray secret("password");
    Crypto::wipe(secret);
    EXPECT_TRUE(secret.isEmpty());
    QByteArray shared("shared");
    QByteArray copy = shared;
    Crypto::wipe(copy);
    EXPECT_EQ(shared, QByteArray("shared")); // the other holder keeps its value
}
