#pragma once

#include "Foundation/Expected.h"
#include "Keychain/KeychainKeyStore.h"
#include "Keychain/SecretItemStore.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tambrel {

// Hands out the archive keys shared by the history files and the password vault, creating a key
// that does not exist yet. One instance serves the whole process so that two writers (the history
// save queue and the vault's save queue) asking for a missing key at the same moment cannot create
// two different keys: finding and creating run under one lock.
//
// Only the store's "not found" answer leads to a new key; a locked, absent or slow store is an
// error and nothing is created.
//
// A keyring that refused the key (the user cancelled its unlock prompt, or it is locked and cannot
// ask), or refused to store or remove an item for the same reason (a write into a locked keyring
// puts up its unlock prompt too), is not asked again on its own: later calls, writes and removals
// included, answer `locked` at once, without a prompt, until askAgain() (the user asks to unlock,
// or the keyring was unlocked elsewhere). That holds also for a prompt cancelled after the read
// that put it up stopped waiting for it: the store's late answer says so. The store serves the
// late answers of one provider, the last one made over it.
//
// Threads: callable from any thread; calls block (the secret store answers asynchronously), so
// callers run them on a background queue. Lifetime: owned by the application for the process.
class ArchiveKeyProvider
{
public:
    explicit ArchiveKeyProvider(std::shared_ptr<SecretItemStore> secrets);

    // The key held in the item; created with 32 random bytes when the store answers that the item
    // does not exist and `mayCreate` (asked then, under the lock; none means yes) allows it, else
    // that answer is returned as a `notFound` status. The stored data is returned unchanged (its
    // length is checked by the cipher).
    [[nodiscard]] Expected<QByteArray, KeychainKeyStoreError>
    loadOrCreate(const KeychainKeyStore& item, const std::function<bool()>& mayCreate = {});

    // The key held in the item, never a new one: a missing item is a `notFound` status.
    [[nodiscard]] Expected<QByteArray, KeychainKeyStoreError> load(const KeychainKeyStore& item);

    // Writes `key` into the item again, for a key still in use whose item was removed.
    [[nodiscard]] std::optional<KeychainKeyStoreError> restore(const KeychainKeyStore& item,
                                                               const QByteArray& key);

    // Whether an error is the store's answer that the item does not exist.
    static bool isMissing(const KeychainKeyStoreError& error)
    {
        return error.kind == KeychainKeyStoreError::Kind::unexpectedStatus &&
               error.status == SecretItemStoreErrorKind::notFound;
    }

    // Deletes the item once nothing sealed with its key is left; nothing on success, also when
    // there was no such item. Runs under the same lock as loadOrCreate. While the keyring's
    // refusal holds calls back, answers `locked` without asking it.
    [[nodiscard]] std::optional<KeychainKeyStoreError> remove(const KeychainKeyStore& item);

    // Whether a call waits for the store's answer now.
    bool isWaiting() const;

    // Whether calls answer `locked` without asking, since the keyring refused the key.
    bool isHoldingBack() const;
    // The next call asks the keyring again (which may show its unlock prompt). A refusal of a
    // read that was already under way when this was called does not hold the calls back again; a
    // read still waiting for its prompt takes the key at once when the keyring gives it without
    // one (unlocked elsewhere meanwhile).
    void askAgain();

    // At quit, once everything that could be written was: a call still waiting for the store (a
    // keyring that shows its password prompt, for a read or for writing a key back) ends at once,
    // and every later call, with a `timedOut` error (never taken as a missing item), so no queue
    // drained at exit waits for the keyring. The store's own call is left to end on the thread
    // that runs it.
    void stopWaiting();
    // At quit, before the last writes: the keyring is waited for until `deadline` at most, then
    // as after stopWaiting(). A keyring that answers in time is used as always; one that is slow
    // (its password prompt, a busy session) no longer holds up the end.
    void stopWaitingAt(std::chrono::steady_clock::time_point deadline);

    // At quit, after the last writes: the store's session with the secret service ends, waited for
    // until `deadline` at most.
    void closeSession(std::chrono::steady_clock::time_point deadline);

    // The process-wide provider over the desktop session's secret service. Created on first use.
    static ArchiveKeyProvider& shared();

private:
    // Shared with the threads that run the store's reads, which may outlive the provider.
    struct Waits
    {
        std::mutex mutex;
        std::condition_variable answered;
        bool stopped = false;
        int waiting = 0;
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };
    // The store's answer to `ask`, which runs on a thread of its own so that stopWaiting and the
    // quit's deadline can end the wait (the call itself is left to end there).
    [[nodiscard]] Expected<QByteArray, SecretItemStoreError>
    answer(std::function<Expected<QByteArray, SecretItemStoreError>()> ask);
    [[nodiscard]] Expected<QByteArray, SecretItemStoreError> read(const KeychainKeyStore& item);
    // Runs `change` (a write or a removal of the item) under the provider's lock, waited for as a
    // read is, unless the application is quitting or the keyring's refusal holds calls back; its
    // failure as this provider's error. `change` may outlive the call: it holds what it needs.
    [[nodiscard]] std::optional<KeychainKeyStoreError>
    changeUnlessQuitting(std::function<std::optional<SecretItemStoreError>()> change);
    // After a write or removal the keyring refused as locked (its unlock prompt cancelled): later
    // calls are held back, unless an unlock was asked for since the call began (`generation`).
    void noteRefusal(const SecretItemStoreError& failure, uint64_t generation);

    // Whether the keyring refused, and how many times askAgain() was called. Its mutex is held
    // briefly, never while the store is asked, so askAgain() on the main thread never waits for a
    // prompt. Shared with the store's late-answer handler, which may outlive the provider.
    struct Hold
    {
        std::mutex mutex;
        bool refused = false;
        uint64_t askGeneration = 0;
        // The ask generation of a read that stopped waiting while the keyring still had it (its
        // prompt up); none once the keyring has answered.
        std::optional<uint64_t> unanswered;
    };

    std::shared_ptr<SecretItemStore> m_secrets;
    std::shared_ptr<Waits> m_waits = std::make_shared<Waits>();
    std::mutex m_mutex;
    std::shared_ptr<Hold> m_hold = std::make_shared<Hold>();
};

} // namespace tambrel
