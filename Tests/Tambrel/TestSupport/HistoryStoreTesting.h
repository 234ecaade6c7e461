#pragma once

#include "Foundation/Clock.h"
#include "Foundation/Sleeper.h"
#include "History/CapturedContentMetadata.h"
#include "History/CredentialDetector.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "Foundation/UuidText.h"
#include "TestSupport/OverlayRowDamage.h"
#include "TestSupport/SampleClips.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// Fixtures shared by the history store tests: a scratch data folder, an in-memory secret store and
// a fixed clock.
namespace tambrel::testing {

class FixedClock final : public Clock
{
public:
    explicit FixedClock(Date at) : m_at(at) {}
    Date now() const override { return m_at; }

private:
    Date m_at;
};

// Records each pause instead of sleeping and runs an optional hook with its index (0 for the
// pause before the second attempt), so a test can change the world between attempts.
class ScriptedSleeper final : public Sleeper
{
public:
    void sleep(double seconds) const override
    {
        std::function<void(size_t)> hook;
        size_t index = 0;
        {
            std::lock_guard lock(m_mutex);
            index = m_pauses.size();
            m_pauses.push_back(seconds);
            hook = onPause;
        }
        if (hook) {
            hook(index);
        }
    }
    std::vector<double> pauses() const
    {
        std::lock_guard lock(m_mutex);
        return m_pauses;
    }
    std::function<void(size_t)> onPause;

private:
    mutable std::mutex m_mutex;
    mutable std::vector<double> m_pauses;
};

// 2025-03-01T08:15:30Z
inline constexpr Date kFixedNow = 762509730.0;

// A clip the start-up upgrades leave unchanged.
inline ClipItem settledClip(const QString& text, Date at = 700000000.5)
{
    std::vector<ClipItem> one{textClip(text, at)};
    auto metadata = CapturedContentMetadata::upgrade(std::move(one));
    return CredentialDetector::upgrade(std::move(metadata.items)).items.front();
}

inline std::set<QString> titlesOf(const std::vector<ClipItem>& items)
{
    std::set<QString> titles;
    for (const ClipItem& item : items) {
        titles.insert(item.title);
    }
    return titles;
}

// Names of the entries in a folder and its "Local Protection" subfolder.
inline std::set<QString> filesIn(const QString& folder)
{
    std::set<QString> names;
    for (const QString& name :
         QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (name == QLatin1String("Local Protection")) {
            for (const QString& inner : QDir(folder + u'/' + name).entryList(QDir::Files | QDir::Hidden)) {
                names.insert(name + u'/' + inner);
            }
        } else {
            names.insert(name);
        }
    }
    return names;
}

// A secret store whose reads wait while the test holds the gate closed, as a keyring's password
// prompt makes them wait: before asking the store, or with its answer already taken (an answer on
// its way back). Open at first.
class GatedSecrets final : public SecretItemStore
{
public:
    enum class Hold { beforeAnswer, afterAnswer };
    explicit GatedSecrets(std::shared_ptr<SecretItemStore> inner, Hold hold = Hold::beforeAnswer)
        : m_inner(std::move(inner)), m_hold(hold)
    {
    }
    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override
    {
        std::optional<Expected<QByteArray, SecretItemStoreError>> answer;
        if (m_hold == Hold::afterAnswer) {
            answer.emplace(m_inner->read(service, account));
        }
        std::unique_lock lock(m_mutex);
        ++m_reads;
        m_opened.wait(lock, [this] { return m_open; });
        lock.unlock();
        return answer ? std::move(*answer) : m_inner->read(service, account);
    }
    int reads()
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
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
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    bool isOpen()
    {
        std::lock_guard lock(m_mutex);
        return m_open;
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    std::shared_ptr<SecretItemStore> m_inner;
    const Hold m_hold;
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = true;
    int m_reads = 0;
};

// The keyring unlocked: its items answer again, and the application, which hears of the unlock,
// asks it again (a keyring that refused is not asked on its own).
inline void unlockKeyring(InMemorySecretItemStore& secrets, ArchiveKeyProvider& keys)
{
    secrets.setFailure(std::nullopt);
    keys.askAgain();
}

struct ArchiveFixture
{
    ArchiveFixture()
        : secrets(std::make_shared<InMemorySecretItemStore>()), keys(secrets), clock(kFixedNow),
          folder(scratch.path() + QStringLiteral("/com.pelgrove.Tambrel")),
          archive(std::make_shared<EncryptedArchiveStore>(folder, keys, clock))
    {
    }

    QTemporaryDir scratch;
    std::shared_ptr<InMemorySecretItemStore> secrets;
    ArchiveKeyProvider keys;
    FixedClock clock;
    QString folder;
    std::shared_ptr<EncryptedArchiveStore> archive;
};

} // namespace tambrel::testing
