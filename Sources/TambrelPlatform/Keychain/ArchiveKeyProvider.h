#pragma once

#include "Foundation/Expected.h"
#include "Keychain/KeychainKeyStore.h"
#include "Keychain/SecretItemStore.h"

#include <QByteArray>

#include <memory>
#include <mutex>

namespace tambrel {

// Hands out the archive keys shared by the history files and the password vault, creating a key
// that does not exist yet. One instance serves the whole process so that two writers (the history
// save queue and the vault's save queue) asking for a missing key at the same moment cannot create
// two different keys: finding and creating run under one lock.
//
// Only the store's "not found" answer leads to a new key; a locked, absent or slow store is an
// error and nothing is created.
//
// Threads: callable from any thread; calls block (the secret store answers asynchronously), so
// callers run them on a background queue. Lifetime: owned by the application for the process.
class ArchiveKeyProvider
{
public:
    explicit ArchiveKeyProvider(std::shared_ptr<SecretItemStore> secrets);

    // The key held in the item; created with 32 random bytes when the store answers that the item
    // does not exist. The stored data is returned unchanged (its length is checked by the cipher).
    [[nodiscard]] Expected<QByteArray, KeychainKeyStoreError> loadOrCreate(const KeychainKeyStore& item);

    // The process-wide provider over the desktop session's secret service. Created on first use.
    static ArchiveKeyProvider& shared();

private:
    std::shared_ptr<SecretItemStore> m_secrets;
    std::mutex m_mutex;
};

} // namespace tambrel
