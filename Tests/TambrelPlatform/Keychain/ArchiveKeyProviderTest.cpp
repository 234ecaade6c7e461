#include "Keychain/ArchiveKeyProvider.h"

#include "Keychain/InMemorySecretItemStore.h"
#include "TestSupport/CoreDumpTesting.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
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

        // Once the store answers again, the first key is made and kept. A keyring that refused
        // is asked again only when that is asked for.
        secrets->setFailure(std::nullopt);
        if (kind == SecretItemStoreErrorKind::locked) {
            provider.askAgain();
        }
        auto later = provider.loadOrCreate(KeychainKeyStore::archiveKey());
        ASSERT_TRUE(later.ok());
        EXPECT_EQ(secrets->writeCount(), 1);
    }
}

TEST(ArchiveKeyProviderTest, AMissingItemIsCreatedOnlyWhenAllowedAndAKeyInUseIsWrittenBackAsItIs)
{
    auto secrets = std::make_shared<InMemorySecretItemStore>();
    ArchiveKeyProvider provider(secrets);
    const KeychainKeyStore item = KeychainKeyStore::archiveKey();

    // Not allowed (files sealed under a key that is gone, say): the answer is "not found".
    for (auto refused : {provider.loadOrCreate(item, [] { return false; }), provider.load(item)}) {
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(ArchiveKeyProvider::isMissing(refused.error()));
    }
    EXPECT_EQ(secrets->writeCount(), 0);
    auto created = provider.loadOrCreate(item, [] { return true; });
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(secrets->writeCount(), 1);

    // Removed meanwhile: written back unchanged, and read as it was.
    secrets->clear();
    EXPECT_FALSE(provider.restore(item, *created).has_value());
    auto read = provider.load(item);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, *created);

    // A store that fails is no missing item, and a write it refuses is said.
    secrets->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("locked")});
    auto locked = provider.load(item);
    ASSERT_FALSE(locked.ok());
    EXPECT_FALSE(ArchiveKeyProvider::isMissing(locked.error()));
    const auto refused = provider.restore(item, *created);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, SecretItemStoreErrorKind::locked);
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

namespace {

// Reads wait until the test lets them through, as behind a keyring's password prompt.
class PromptingSecrets final : public SecretItemStore
{
public:
    explicit PromptingSecrets(std::shared_ptr<InMemorySecretItemStore> inner) : m_inner(std::move(inner)) {}
    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override
    {
        std::unique_lock lock(m_mutex);
        ++m_reads;
        m_answered.wait(lock, [this] { return m_answering; });
        return m_inner->read(service, account);
    }
    std::optional<SecretItemStoreError> write(const QString& service, const QString& account,
                                              const QByteArray& data) override
    {
        return m_inner->write(service, account, data);
    }
    std::optional<SecretItemStoreError> remove(const QString& service, const QString& account) override
    {
        return m_inner->remove(service, account);
    }
    void answer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_answering = true;
        }
        m_answered.notify_all();
    }
    int reads()
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    std::shared_ptr<InMemorySecretItemStore> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_answering = false;
    int m_reads = 0;
};

} // namespace

TEST(ArchiveKeyProviderTest, StoppingEndsAWaitingReadAndLaterOnesWithoutMakingAKey)
{
    // No key stored yet: once the prompt is answered the store says "not found", which must not
    // lead to a new key after the wait was stopped.
    auto inner = std::make_shared<InMemorySecretItemStore>();
    auto secrets = std::make_shared<PromptingSecrets>(inner);
    ArchiveKeyProvider provider(secrets);
    std::optional<Expected<QByteArray, KeychainKeyStoreError>> waited;
    std::thread reader([&] { waited.emplace(provider.loadOrCreate(KeychainKeyStore::archiveKey())); });
    while (!provider.isWaiting() || secrets->reads() == 0) {
        std::this_thread::yield();
    }
    provider.stopWaiting();
    reader.join();
    EXPECT_FALSE(provider.isWaiting());
    ASSERT_TRUE(waited.has_value());
    ASSERT_FALSE(waited->ok());
    EXPECT_EQ(waited->error().status, SecretItemStoreErrorKind::timedOut);

    // Later calls end at once without asking the store.
    auto later = provider.loadOrCreate(KeychainKeyStore::archiveKey());
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().status, SecretItemStoreErrorKind::timedOut);
    EXPECT_EQ(secrets->reads(), 1);
    EXPECT_EQ(inner->writeCount(), 0);
    // The read left waiting ends on its own thread when the prompt is answered.
    secrets->answer();
}

TEST(ArchiveKeyProviderTest, AKeyringThatRefusedIsAskedAgainOnlyWhenThatIsAskedFor)
{
    auto inner = std::make_shared<InMemorySecretItemStore>();
    auto secrets = std::make_shared<PromptingSecrets>(inner);
    secrets->answer();
    ArchiveKeyProvider provider(secrets);
    const KeychainKeyStore item = KeychainKeyStore::archiveKey();

    // Other failures say nothing about the user's answer: each call asks again.
    for (const auto kind : {SecretItemStoreErrorKind::timedOut, SecretItemStoreErrorKind::unavailable,
                            SecretItemStoreErrorKind::failed}) {
        inner->setFailure(SecretItemStoreError{kind, QStringLiteral("no answer")});
        const int before = secrets->reads();
        EXPECT_FALSE(provider.loadOrCreate(item).ok());
        EXPECT_FALSE(provider.loadOrCreate(item).ok());
        EXPECT_EQ(secrets->reads(), before + 2) << static_cast<int>(kind);
        EXPECT_FALSE(provider.isHoldingBack());
    }

    // The unlock prompt was cancelled: the history's opening, its writes, the vault and every
    // showing of the panel get `locked` at once, and the keyring shows no prompt for them.
    inner->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("cancelled")});
    const int before = secrets->reads();
    for (int i = 0; i < 5; ++i) {
        auto refused = provider.loadOrCreate(item);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().status, SecretItemStoreErrorKind::locked);
    }
    EXPECT_EQ(secrets->reads(), before + 1);
    EXPECT_TRUE(provider.isHoldingBack());
    EXPECT_EQ(inner->writeCount(), 0);

    // Unlock asked for (or the keyring unlocked elsewhere): asked once more, and a key comes.
    inner->setFailure(std::nullopt);
    provider.askAgain();
    EXPECT_FALSE(provider.isHoldingBack());
    EXPECT_TRUE(provider.loadOrCreate(item).ok());
    EXPECT_EQ(secrets->reads(), before + 2);
}

TEST(ArchiveKeyProviderTest, ARefusalOfAPromptShownBeforeAnUnlockWasAskedForDoesNotHoldBack)
{
    auto inner = std::make_shared<InMemorySecretItemStore>();
    inner->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("cancelled")});
    auto secrets = std::make_shared<PromptingSecrets>(inner);
    ArchiveKeyProvider provider(secrets);
    std::optional<Expected<QByteArray, KeychainKeyStoreError>> first;
    std::thread reader([&] { first.emplace(provider.loadOrCreate(KeychainKeyStore::archiveKey())); });
    while (secrets->reads() == 0) {
        std::this_thread::yield();
    }
    // The user asks to unlock while the first prompt is still up, then that prompt is cancelled.
    provider.askAgain();
    secrets->answer();
    reader.join();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->ok());
    EXPECT_FALSE(provider.isHoldingBack());
    EXPECT_FALSE(provider.loadOrCreate(KeychainKeyStore::archiveKey()).ok());
    EXPECT_EQ(secrets->reads(), 2) << "the asked-for unlock reached the keyring";
    EXPECT_TRUE(provider.isHoldingBack());
}

TEST(ArchiveKeyProviderTest, AtQuitTheKeyringIsWaitedForOnlyUntilTheDeadline)
{
    auto inner = std::make_shared<InMemorySecretItemStore>();
    ASSERT_TRUE(ArchiveKeyProvider(inner).loadOrCreate(KeychainKeyStore::archiveKey()).ok());

    // A keyring that answers within the time keeps giving the key.
    {
        auto secrets = std::make_shared<PromptingSecrets>(inner);
        secrets->answer();
        ArchiveKeyProvider provider(secrets);
        provider.stopWaitingAt(std::chrono::steady_clock::now() + std::chrono::seconds(60));
        EXPECT_TRUE(provider.loadOrCreate(KeychainKeyStore::archiveKey()).ok());
        EXPECT_TRUE(provider.loadOrCreate(KeychainKeyStore::archiveKey()).ok());
    }
    // One that does not answer (its password prompt is up) ends the wait at the deadline, and later
    // calls end at once; no key is made up.
    auto secrets = std::make_shared<PromptingSecrets>(inner);
    ArchiveKeyProvider provider(secrets);
    const auto start = std::chrono::steady_clock::now();
    provider.stopWaitingAt(start + std::chrono::milliseconds(100));
    auto late = provider.loadOrCreate(KeychainKeyStore::archiveKey());
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().status, SecretItemStoreErrorKind::timedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(provider.loadOrCreate(KeychainKeyStore::archiveKey()).ok());
    EXPECT_EQ(secrets->reads(), 1);
    EXPECT_EQ(inner->writeCount(), 1);
    secrets->answer(); // lets the detached read end
}

TEST(ArchiveKeyProviderTest, ADeadlineSetWhileAReadWaitsEndsThatWaitToo)
{
    auto inner = std::make_shared<InMemorySecretItemStore>();
    auto secrets = std::make_shared<PromptingSecrets>(inner);
    ArchiveKeyProvider provider(secrets);
    std::optional<Expected<QByteArray, KeychainKeyStoreError>> waited;
    std::thread reader([&] { waited.emplace(provider.loadOrCreate(KeychainKeyStore::archiveKey())); });
    while (!provider.isWaiting()) {
        std::this_thread::yield();
    }
    provider.stopWaitingAt(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    reader.join();
    ASSERT_TRUE(waited.has_value());
    EXPECT_FALSE(waited->ok());
    EXPECT_EQ(inner->writeCount(), 0);
    secrets->answer();
}

TEST(ArchiveKeyProviderTest, AKeyringThatRefusedIsNotAskedToRemoveTheItemEither)
{
    // Moving the history back to the key file removes the keyring's item; after a cancelled
    // unlock prompt that removal waits for an unlock too, rather than asking the keyring again.
    auto inner = std::make_shared<InMemorySecretItemStore>();
    ArchiveKeyProvider provider(inner);
    const KeychainKeyStore item = KeychainKeyStore::archiveKey();
    ASSERT_TRUE(provider.loadOrCreate(item).ok());
    inner->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("cancelled")});
    EXPECT_FALSE(provider.load(item).ok());
    ASSERT_TRUE(provider.isHoldingBack());
    inner->setFailure(std::nullopt);

    const auto held = provider.remove(item);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->status, SecretItemStoreErrorKind::locked);
    EXPECT_TRUE(inner->read(item.service, item.account).ok());

    provider.askAgain();
    EXPECT_FALSE(provider.remove(item).has_value());
    EXPECT_FALSE(inner->read(item.service, item.account).ok());
}

namespace {

// A locked keyring in which the item is gone: a read finds nothing (and shows no prompt), while a
// write puts up the unlock prompt, which the user cancels.
class LockedForWritesSecrets final : public SecretItemStore
{
public:
    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override
    {
        if (unlocked) {
            return m_inner.read(service, account);
        }
        return SecretItemStoreError{SecretItemStoreErrorKind::notFound, QStringLiteral("Entry not found")};
    }
    std::optional<SecretItemStoreError> write(const QString& service, const QString& account,
                                              const QByteArray& data) override
    {
        ++prompts;
        if (unlocked) {
            return m_inner.write(service, account, data);
        }
        return SecretItemStoreError{SecretItemStoreErrorKind::locked,
                                    QStringLiteral("Cannot create an item in a locked collection")};
    }
    std::optional<SecretItemStoreError> remove(const QString& service, const QString& account) override
    {
        ++prompts;
        return m_inner.remove(service, account);
    }
    int prompts = 0; // writes and removals that reached the keyring
    bool unlocked = false;

private:
    InMemorySecretItemStore m_inner;
};

} // namespace

TEST(ArchiveKeyProviderTest, AWriteTheKeyringRefusedIsFollowedByNoOtherUntilAnUnlockIsAskedFor)
{
    const KeychainKeyStore item = KeychainKeyStore::archiveKey();
    const QByteArray key(32, '\x21');
    const struct
    {
        const char* name;
        std::function<bool(ArchiveKeyProvider&)> refused; // the first write; true when refused
    } firstWrites[] = {
        {"the key in use written back",
         [&](ArchiveKeyProvider& p) { return p.restore(item, key).has_value(); }},
        {"a first key made", [&](ArchiveKeyProvider& p) { return !p.loadOrCreate(item).ok(); }},
    };
    for (const auto& first : firstWrites) {
        SCOPED_TRACE(first.name);
        auto secrets = std::make_shared<LockedForWritesSecrets>();
        ArchiveKeyProvider provider(secrets);
        ASSERT_TRUE(first.refused(provider));
        EXPECT_EQ(secrets->prompts, 1);
        EXPECT_TRUE(provider.isHoldingBack());

        // Every later write (each of a save's retries, each copied clip) answers at once, as do the
        // reads and the clean-up's removal: the user sees no prompt after the one cancelled.
        for (int i = 0; i < 3; ++i) {
            const auto held = provider.restore(item, key);
            ASSERT_TRUE(held.has_value());
            EXPECT_EQ(held->status, SecretItemStoreErrorKind::locked);
        }
        EXPECT_FALSE(provider.loadOrCreate(item).ok());
        EXPECT_TRUE(provider.remove(item).has_value());
        EXPECT_EQ(secrets->prompts, 1);

        // Unlocked, and asked again: the key goes back with the next write.
        secrets->unlocked = true;
        provider.askAgain();
        EXPECT_FALSE(provider.restore(item, key).has_value());
        EXPECT_EQ(secrets->prompts, 2);
        auto stored = provider.load(item);
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(*stored, key);
    }
}

namespace {

// Writes and removals wait until the test lets them through, as behind the unlock prompt that a
// write into a locked keyring puts up.
class PromptingWrites final : public SecretItemStore
{
public:
    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override
    {
        return m_inner.read(service, account);
    }
    std::optional<SecretItemStoreError> write(const QString& service, const QString& account,
                                              const QByteArray& data) override
    {
        waitForAnswer();
        return m_inner.write(service, account, data);
    }
    std::optional<SecretItemStoreError> remove(const QString& service, const QString& account) override
    {
        waitForAnswer();
        return m_inner.remove(service, account);
    }
    void answer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_answering = true;
        }
        m_answered.notify_all();
    }

private:
    void waitForAnswer()
    {
        std::unique_lock lock(m_mutex);
        m_answered.wait(lock, [this] { return m_answering; });
    }

    InMemorySecretItemStore m_inner;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_answering = false;
};

} // namespace

TEST(ArchiveKeyProviderTest, AtQuitAKeyWrittenBackOrAnItemRemovedIsWaitedForOnlyUntilTheDeadline)
{
    // The quit's last write finds the item gone and writes the key in use back, or a protection
    // change's clean-up removes it, while the keyring shows its unlock prompt: the quit waits no
    // longer than its time for the keyring, as for a read.
    const KeychainKeyStore item = KeychainKeyStore::archiveKey();
    const QByteArray key(32, '\x42');
    const struct
    {
        const char* name;
        std::function<std::optional<KeychainKeyStoreError>(ArchiveKeyProvider&)> change;
    } changes[] = {
        {"the key in use written back", [&](ArchiveKeyProvider& p) { return p.restore(item, key); }},
        {"the item removed", [&](ArchiveKeyProvider& p) { return p.remove(item); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        auto secrets = std::make_shared<PromptingWrites>();
        ArchiveKeyProvider provider(secrets);
        // The prompt is answered long after the quit's time is over.
        std::thread user([secrets] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            secrets->answer();
        });
        const auto start = std::chrono::steady_clock::now();
        provider.stopWaitingAt(start + std::chrono::milliseconds(100));
        const auto failed = c.change(provider);
        const auto waited = std::chrono::steady_clock::now() - start;
        user.join();
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->status, SecretItemStoreErrorKind::timedOut);
        EXPECT_GE(waited, std::chrono::milliseconds(100));
        EXPECT_LT(waited, std::chrono::milliseconds(1500));
        // Later calls end at once.
        EXPECT_TRUE(c.change(provider).has_value());
    }
}
