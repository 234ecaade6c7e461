#pragma once

#include "Keychain/SecretItemStore.h"

#include <QObject>

#include <chrono>

namespace tambrel {

// The desktop session's secret service reached through QtKeychain (libsecret, or the desktop's
// wallet where QtKeychain prefers it). The insecure plain-file fallback is never used.
//
// QtKeychain jobs are asynchronous and need an event loop in the thread that starts them, and
// QtKeychain keeps a process-wide job scheduler bound to the first thread that used it. So every
// instance posts its jobs to one keychain thread for the whole process (started on first use,
// never stopped) and waits on the calling thread for the answer or the time limit, whichever comes
// first. A job that does not
// answer in time (a keyring waiting on an unlock prompt) is left to finish on the keychain thread;
// QtKeychain runs its jobs one after another, so later calls then time out as well.
//
// Threads: read, write and remove are callable from any thread except the keychain thread. They block the
// caller for at most the time limit, so the UI thread calls them only where the application loads
// synchronously at start-up; everything later runs on background queues.
class QtKeychainSecretItemStore final : public SecretItemStore
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{10000};

    explicit QtKeychainSecretItemStore(std::chrono::milliseconds timeout = defaultTimeout);
    QtKeychainSecretItemStore(const QtKeychainSecretItemStore&) = delete;
    QtKeychainSecretItemStore& operator=(const QtKeychainSecretItemStore&) = delete;

    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override;
    std::optional<SecretItemStoreError> write(const QString& service, const QString& account,
                                              const QByteArray& data) override;
    std::optional<SecretItemStoreError> remove(const QString& service, const QString& account) override;

private:
    std::chrono::milliseconds m_timeout;
    QObject* m_context = nullptr; // the keychain thread's object; never destroyed
};

} // namespace tambrel
