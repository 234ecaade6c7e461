#pragma once

#include "Capture/MainThreadScheduler.h"
#include "PasswordManager/PasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "TestSupport/HistoryStoreTesting.h"

#include <QCoreApplication>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// The password-manager controller over an in-memory vault file store that records every write, a
// clock and a main-thread scheduler moved by hand.
namespace tambrel::testing {

// A clock a test sets and moves; with a step, every reading is that much later than the one before.
class SettableClock final : public Clock
{
public:
    explicit SettableClock(Date at = kFixedNow) : m_at(at) {}
    Date now() const override
    {
        std::lock_guard lock(m_mutex);
        const Date at = m_at;
        m_at += m_step;
        return at;
    }
    void set(Date at)
    {
        std::lock_guard lock(m_mutex);
        m_at = at;
    }
    void advance(double seconds)
    {
        std::lock_guard lock(m_mutex);
        m_at += seconds;
    }
    void setStep(double seconds)
    {
        std::lock_guard lock(m_mutex);
        m_step = seconds;
    }

private:
    mutable std::mutex m_mutex;
    mutable Date m_at;
    double m_step = 0;
};

// The vault files in memory: one vault per mode, every write and every file set aside recorded,
// failures scripted. Callable from any thread.
class RecordingArchiveStore final : public PasswordArchiveStore
{
public:
    struct Write
    {
        ArchiveProtectionMode mode;
        PasswordVaultArchive vault;
    };

    Expected<PasswordVaultArchive, PasswordArchiveStoreError> load(ArchiveProtectionMode mode) override
    {
        std::lock_guard lock(m_mutex);
        ++loads;
        if (loadFailure) {
            return *loadFailure;
        }
        const auto found = files.find(mode);
        return found == files.end() ? PasswordVaultArchive{} : found->second;
    }
    bool exists(ArchiveProtectionMode mode) const override
    {
        std::lock_guard lock(m_mutex);
        return files.contains(mode);
    }
    Expected<Done, PasswordArchiveStoreError> save(const PasswordVaultArchive& vault,
                                                   ArchiveProtectionMode mode) override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            hook = beforeSave;
        }
        if (hook) {
            hook();
        }
        std::lock_guard lock(m_mutex);
        if (failingSaves > 0 || failingModes.contains(mode)) {
            if (failingSaves > 0) {
                --failingSaves;
            }
            ++failedSaves;
            return PasswordArchiveStoreError{PasswordArchiveStoreError::Kind::writeFailed, "scripted", false};
        }
        files[mode] = vault;
        writes.push_back({mode, vault});
        return Done{};
    }
    Expected<Done, PasswordArchiveStoreError>
    migrate(const PasswordVaultArchive& vault, ArchiveProtectionMode from, ArchiveProtectionMode to) override
    {
        if (from == to) {
            return Done{};
        }
        if (auto saved = save(vault, to); !saved) {
            return saved.error();
        }
        std::lock_guard lock(m_mutex);
        files.erase(from);
        return Done{};
    }
    Expected<QString, PasswordArchiveStoreError> setAside(ArchiveProtectionMode mode) override
    {
        std::lock_guard lock(m_mutex);
        if (!files.contains(mode)) {
            return QString();
        }
        if (setAsideFails) {
            return PasswordArchiveStoreError{PasswordArchiveStoreError::Kind::writeFailed, "scripted", false};
        }
        setAsideVaults.push_back(files[mode]);
        files.erase(mode);
        return QStringLiteral("aside");
    }
    Expected<QByteArray, PasswordArchiveStoreError> vaultKey(ArchiveProtectionMode) override
    {
        return QByteArray(32, '\x5a');
    }

    // Read and set these between calls, or under lock() while the controller's queues run.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    std::map<ArchiveProtectionMode, PasswordVaultArchive> files;
    std::vector<Write> writes;
    std::vector<PasswordVaultArchive> setAsideVaults;
    std::optional<PasswordArchiveStoreError> loadFailure;
    int failingSaves = 0; // the next this many saves fail
    std::set<ArchiveProtectionMode> failingModes;
    int failedSaves = 0;
    int loads = 0;
    bool setAsideFails = false;
    std::function<void()> beforeSave; // runs on the saving thread before each save

private:
    mutable std::mutex m_mutex;
};

struct PasswordManagerFixture
{
    PasswordManagerFixture() : archive(std::make_shared<RecordingArchiveStore>()) {}

    std::unique_ptr<PasswordManagerStore> make(ArchiveProtectionMode mode = ArchiveProtectionMode::localFile,
                                               bool persistence = true)
    {
        auto store =
            std::make_unique<PasswordManagerStore>(mode, persistence, archive, scheduler, clock, sleeper);
        store->setCanModify([this] { return enabled; });
        store->setHistoryItems([this]() -> std::optional<std::vector<ClipItem>> {
            if (!historyOpen) {
                return std::nullopt;
            }
            return history;
        });
        return store;
    }

    // Delivers background results until nothing is left in flight.
    void settle(PasswordManagerStore& store)
    {
        for (int round = 0; round < 400; ++round) {
            store.waitForParseQueue();
            store.waitForSaveQueue();
            QCoreApplication::processEvents();
            if (round > 2 && !pendingWork(store)) {
                store.waitForSaveQueue();
                QCoreApplication::processEvents();
                return;
            }
        }
    }

    static bool pendingWork(const PasswordManagerStore& store) { return store.isScanningHistory(); }

    size_t writeCount()
    {
        auto held = archive->lock();
        return archive->writes.size();
    }

    std::shared_ptr<RecordingArchiveStore> archive;
    ManualMainThreadScheduler scheduler;
    SettableClock clock;
    ScriptedSleeper sleeper;
    bool enabled = true;
    std::vector<ClipItem> history;
    // Whether the history's files have been read; until then the hook answers that it has no list.
    bool historyOpen = true;
};

} // namespace tambrel::testing
