#include "Foundation/Crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace tambrel;

TEST(CryptoTest, HashesAndHmacMatchKnownAnswers)
{
    EXPECT_EQ(Crypto::hexLower(Crypto::sha256("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(Crypto::hexLower(Crypto::hash(Crypto::HashAlgorithm::sha1, "abc")),
              QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // RFC 4231 test case 2.
    EXPECT_EQ(
        Crypto::hexLower(Crypto::hmac(Crypto::HashAlgorithm::sha256, "Jefe", "what do ya want for nothing?")),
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

TEST(CryptoTest, HkdfWithoutSaltAndInfoMatchesRfcVector)
{
    // RFC 5869 test case 3: the derivation a Secret Service session key uses (no salt, no info).
    auto derived = Crypto::hkdfSha256(QByteArray(22, '\x0b'), {}, {}, 42);
    ASSERT_TRUE(derived);
    EXPECT_EQ(Crypto::hexLower(*derived),
              QStringLiteral(
                  "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

TEST(CryptoTest, AesCbcMatchesNistVectorsPadsAndRefusesWhatDoesNotDecrypt)
{
    // NIST SP 800-38A F.2.1 and F.2.5: the first block of CBC-AES128 and CBC-AES256, then the
    // block of PKCS#7 padding a whole block of plaintext gets.
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plaintext = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
    const struct
    {
        const char* key;
        const char* firstBlock;
    } vectors[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "7649abac8119b246cee98e9b12e9197d"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
    };
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.key);
        const QByteArray key = QByteArray::fromHex(vector.key);
        auto sealed = Crypto::aesCbcEncrypt(key, iv, plaintext);
        ASSERT_TRUE(sealed);
        ASSERT_EQ(sealed->size(), 32);
        EXPECT_EQ(Crypto::hexLower(sealed->left(16)), QString::fromLatin1(vector.firstBlock));
        auto opened = Crypto::aesCbcDecrypt(key, iv, *sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, plaintext);

        // A flip in the first block changes the padding's last byte to 0x11: not PKCS#7.
        QByteArray damaged = *sealed;
        damaged[15] = static_cast<char>(damaged[15] ^ 0x01);
        EXPECT_FALSE(Crypto::aesCbcDecrypt(key, iv, damaged));
        // Not whole blocks, or nothing at all.
        EXPECT_FALSE(Crypto::aesCbcDecrypt(key, iv, sealed->left(31)));
        EXPECT_FALSE(Crypto::aesCbcDecrypt(key, iv, QByteArray()));
        // Short plaintexts are padded to a block; an empty one is a block of padding.
        for (const QByteArray& text : {QByteArray(), QByteArray("abc"), QByteArray(17, 'x')}) {
            auto round = Crypto::aesCbcEncrypt(key, iv, text);
            ASSERT_TRUE(round);
            EXPECT_EQ(round->size(), (text.size() / 16 + 1) * 16);
            EXPECT_EQ(Crypto::aesCbcDecrypt(key, iv, *round).value_or("?"), text);
        }
    }
    // Keys and IVs of other sizes are refused.
    EXPECT_FALSE(Crypto::aesCbcEncrypt(QByteArray(24, 'k'), iv, plaintext));
    EXPECT_FALSE(Crypto::aesCbcDecrypt(QByteArray(15, 'k'), iv, QByteArray(16, 'c')));
    EXPECT_FALSE(Crypto::aesCbcEncrypt(QByteArray(16, 'k'), iv.left(12), plaintext));
}

// The 1024-bit MODP group of RFC 2409, section 6.2.
const QByteArray kOakleyGroup2Prime = QByteArray::fromHex(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");

TEST(CryptoTest, Modp1024KeyPairsAgreeOnASecretOfThePrimesLength)
{
    auto alice = Crypto::Modp1024KeyPair::generate();
    auto bob = Crypto::Modp1024KeyPair::generate();
    ASSERT_TRUE(alice && bob);
    ASSERT_EQ(alice->publicKey().size(), Crypto::kModp1024Size);
    EXPECT_NE(alice->publicKey(), bob->publicKey());
    auto fromAlice = alice->sharedSecret(bob->publicKey());
    auto fromBob = bob->sharedSecret(alice->publicKey());
    ASSERT_TRUE(fromAlice && fromBob);
    EXPECT_EQ(fromAlice->size(), Crypto::kModp1024Size);
    EXPECT_EQ(*fromAlice, *fromBob);

    // The generator is 2: with the peer key 2 the secret is the pair's own public key.
    EXPECT_EQ(alice->sharedSecret(QByteArray("\x02", 1)).value_or("?"), alice->publicKey());

    // Only keys strictly between 1 and p - 1 are taken, which pins p to the RFC's prime.
    const auto minus = [](QByteArray number, int amount) {
        number[number.size() - 1] = static_cast<char>(static_cast<unsigned char>(number.back()) - amount);
        return number;
    };
    EXPECT_TRUE(alice->sharedSecret(minus(kOakleyGroup2Prime, 2)));
    const QByteArray refused[] = {QByteArray(),
                                  QByteArray(1, '\0'),
                                  QByteArray(128, '\0'),
                                  QByteArray("\x01", 1),
                                  minus(kOakleyGroup2Prime, 1),
                                  kOakleyGroup2Prime,
                                  QByteArray("\x01", 1) + kOakleyGroup2Prime,
                                  QByteArray(129, '\xff')};
    for (const QByteArray& peer : refused) {
        EXPECT_FALSE(alice->sharedSecret(peer)) << peer.toHex().toStdString();
    }
}

TEST(CryptoTest, Modp1024KeysAndSecretsKeepTheirLeadingZeros)
{
    // About one key in 256 begins with a zero byte: its public key and any secret equal to it
    // keep that byte, and a peer may send it with or without it.
    std::optional<Crypto::Modp1024KeyPair> pair;
    for (int attempt = 0; attempt < 8192 && !pair; ++attempt) {
        auto candidate = Crypto::Modp1024KeyPair::generate();
        ASSERT_TRUE(candidate);
        if (candidate->publicKey().front() == '\0') {
            pair = std::move(candidate);
        }
    }
    ASSERT_TRUE(pair) << "no public key with a leading zero byte in 8192 tries";
    const QByteArray publicKey = pair->publicKey();
    ASSERT_EQ(publicKey.size(), Crypto::kModp1024Size);
    EXPECT_EQ(pair->sharedSecret(QByteArray("\x02", 1)).value_or("?"), publicKey);
    auto other = Crypto::Modp1024KeyPair::generate();
    ASSERT_TRUE(other);
    const QByteArray stripped = publicKey.mid(1);
    EXPECT_EQ(other->sharedSecret(stripped).value_or("?"), other->sharedSecret(publicKey).value_or("!"));
    EXPECT_EQ(other->sharedSecret(stripped).value_or("?"),
              pair->sharedSecret(other->publicKey()).value_or("!"));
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

TEST(CryptoTest, AesGcmOpensInPlaceAndLeavesNoPlaintextOfADamagedBox)
{
    const QByteArray key(32, '\x07');
    QByteArray message;
    while (message.size() < 5000) {
        message += "the secret meeting point is the old mill; ";
    }
    const QByteArray sealed = *Crypto::aesGcmSeal(key, message);

    QByteArray box = sealed;
    ASSERT_EQ(Crypto::aesGcmOpenInPlace(key, box), message.size());
    EXPECT_EQ(box.mid(12, message.size()), message);
    EXPECT_EQ(box.right(16), sealed.right(16));

    // A changed byte anywhere (the first of the ciphertext, the last of the tag) fails, and what was
    // decrypted before the tag was checked does not stay behind.
    for (const qsizetype damaged : {qsizetype(12), qsizetype(sealed.size() - 1)}) {
        QByteArray bad = sealed;
        bad[damaged] = static_cast<char>(bad[damaged] ^ 0x01);
        EXPECT_FALSE(Crypto::aesGcmOpenInPlace(key, bad).has_value()) << damaged;
        EXPECT_FALSE(bad.contains("secret")) << damaged;
    }
    // The same limits as the copying form.
    QByteArray shortBox = sealed.left(27);
    EXPECT_FALSE(Crypto::aesGcmOpenInPlace(key, shortBox).has_value());
    QByteArray wrongKey = sealed;
    EXPECT_FALSE(Crypto::aesGcmOpenInPlace(QByteArray(31, '\x07'), wrongKey).has_value());
    EXPECT_EQ(wrongKey, sealed);
    QByteArray empty = *Crypto::aesGcmSeal(key, QByteArray());
    EXPECT_EQ(Crypto::aesGcmOpenInPlace(key, empty), 0);

    // A buffer shared with another copy is detached first: the other copy keeps the ciphertext.
    QByteArray shared = sealed;
    const QByteArray other = shared;
    ASSERT_TRUE(Crypto::aesGcmOpenInPlace(key, shared));
    EXPECT_EQ(other, sealed);
}

TEST(CryptoTest, WipeBehindGivesBackThePagesBehindTheReaderAndWipesTheRestAtTheEnd)
{
    constexpr size_t kStep = Crypto::WipeBehind::kStep;
    const auto size = static_cast<qsizetype>(4 * kStep + 12345);
    QByteArray text(size, 'x');
    char* const begin = text.data();
    char* const end = begin + size;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Pages wholly between `from` and `to` that are resident.
    auto residentPages = [&](const char* from, const char* to) {
        const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
        const uintptr_t last = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
        std::vector<unsigned char> pages((last - first) / page);
        EXPECT_EQ(::mincore(reinterpret_cast<void*>(first), last - first, pages.data()), 0);
        return std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
    };
    auto all = [](const char* from, const char* to, char c) {
        return std::all_of(from, to, [c](char b) { return b == c; });
    };
    const char* const reader = begin + 2 * kStep + 100;
    const char* const boundary =
        reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(reader) & ~(uintptr_t(kStep) - 1));
    ASSERT_GT(boundary, begin + page * 2);
    {
        Crypto::WipeBehind wipe(begin, end);
        EXPECT_FALSE(wipe.wipedAny());
        wipe.passed(reader);
        EXPECT_TRUE(wipe.wipedAny());
        // Given back (looked at first: reading maps the pages again) and wiped up to the step
        // boundary below the reader; the rest is untouched.
        EXPECT_EQ(residentPages(begin, boundary), 0);
        EXPECT_TRUE(all(begin, boundary, '\0'));
        EXPECT_TRUE(all(boundary, end, 'x'));
        EXPECT_GT(residentPages(boundary, end), 0);
        // A reader never goes back: an earlier position changes nothing.
        wipe.passed(begin + 10);
        EXPECT_TRUE(all(boundary, end, 'x'));
    }
    EXPECT_TRUE(all(begin, end, '\0'));
    // The buffer stays usable: given-back pages come back as zeros when written.
    text.fill('y');
    EXPECT_TRUE(all(begin, end, 'y'));
}
