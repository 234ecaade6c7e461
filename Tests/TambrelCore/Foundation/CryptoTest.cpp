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
