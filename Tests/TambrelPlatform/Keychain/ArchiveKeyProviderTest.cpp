#include "Keychain/ArchiveKeyProvider.h"

#include "Keychain/InMemorySecretItemStore.h"
#include "TestSupport/CoreDumpTesting.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tambrel;

TEST(ArchiveKeyProviderTest, CreatesAMissingKeyOnceAndReturnsStoredDataUnchanged)
{
    auto secrets = std::make_shared<InMemorySecretItemStore>();
    ArchiveKeyProvider provider(secrets);
    const KeychainKeyStore item = KeychainKeyStore::archiveKey();
    EXPECT_EQ(item.service, QStringLiteral("com.pelgrove.Tambrel.archive-key.production"));
    EXPECT_EQ(item.account, QStringLiteral("primary"));

    auto created = provider.loadOrCreate(item);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created->size(), 32);
    EXPECT_EQ(secrets->writeCount(), 1);
    auto again = provider.loadOrCreate(item);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *created);
    EXPECT_EQ(secrets->writeCount(), 1);
    // Created or read, the key's memory is left out of core dumps.
    EXPECT_TRUE(tambrel::testing::excludedFromCoreDumps(created->constData()));
    EXPECT_TRUE(tambrel::testing::excludedFromCoreDumps(again->constData()));

    // Whatever the item holds comes back as it is; the cipher judges its length.
    const QByteArray shortKey(31, '\x01');
    ASSERT_FALSE(secrets->write(item.service, QStringLiteral("short"), shortKey).has_value());
    auto stored = provider.loadOrCreate({item.service, QStringLiteral("short")});
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, shortKey);
}

TEST(ArchiveKeyProviderTest, OnlyNotFoundCreatesAKey)
{
    const std::vector<SecretItemStoreErrorKind> failures = {
        SecretItemStoreErrorKind::locked,
        SecretItemStoreErrorKind::unavailable,
        SecretItemStoreErrorKind::timedOut,
        SecretItemStoreErrorKind::failed,
    };
    for (const auto kind : failures) {
        auto secrets = std::make_shared<InMemorySecretItemStore>();
        ArchiveKeyProvider provider(secrets);
        secrets->setFailure(SecretItemStoreError{kind, QStringLiteral("refused")});
        auto result = provider.loadOrCreate(KeychainKeyStore::archiveKey());
        ASSERT_FALSE(result.ok()) << static_cast<int>(kind);
        EXPECT_EQ(result.error().kind, KeychainKeyStoreError::Kind::unexpectedStatus);
        EXPECT_EQ(result.error().status, kind);
        EXPECT_EQ(secrets->writeCount(), 0);

        // Once the store answers again, the first key is made and kept.
        secrets->setFailure(std::nullopt);
        auto later = provider.loadOrCreate(KeychainKeyStore::archiveKey());
        ASSERT_TRUE(later.ok());
        EXPECT_EQ(secrets->writeCount(), 1);
    }
}

TEST(ArchiveKeyProviderTest, ConcurrentFirstUsersShareOneNewKey)
{
    auto secrets = std::make_shared<InMemorySecretItemStore>();
    ArchiveKeyProvider provider(secrets);
    std::vector<QByteArray> keys(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < keys.size(); ++i) {
        threads.emplace_back([&, i] {
            auto key = provider.loadOrCreate(KeychainKeyStore::archiveKey());
            if (key.ok()) {
                keys[i] = *key;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(secrets->writeCount(), 1);
    for (const QByteArray& key : keys) {
        EXPECT_EQ(key.size(), 32);
        EXPECT_EQ(key, keys.front());
    }
}
