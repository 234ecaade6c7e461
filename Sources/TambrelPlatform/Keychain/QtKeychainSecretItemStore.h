#pragma once

#include "Keychain/SecretItemStore.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace tambrel {

class SecretServiceReader;

// The desktop session's secret service reached through QtKeychain (libsecret, or the desktop's
// wallet where QtKeychain prefers it). The insecure plain-file fallback is never used.
//
// QtKeychain jobs are asynchronous and need an event loop in the thread that starts them, and
// QtKeychain keeps a process-wide job scheduler bound to the first thread that used it. So every
// instance posts its jobs to one keychain thread for the whole process (started on first use,
// never stopped) and waits on the calling thread for the answer or the time limit, whichever comes
// first.
//
// The keyring gets one request of the process at a time. A request that does not answer in time (a
// keyring waiting on its unlock prompt) is left to finish and stays the only one: until the
// keyring has answered it, a read of the same item waits for that same answer instead of asking
// again (so a prompt is never followed by another one queued behind it), and any other call waits
// for it to end within its own time limit or fails without asking. An answer that comes after
// every caller gave up goes to the late-answer handler.
//
// An unlocked item of the session's Secret Service is read straight from it over an encrypted
// session of this store's (see SecretServiceReader), opened on the first such read; the session
// ends with closeSession(), or without waiting for the service once the store and the last request
// it made are gone. The whole read, the search confirming a missing item included, ends by the
// caller's time limit.
//
// Threads: read, write and remove are callable from any thread except the keychain thread. They block the
// caller for at most the time limit, so the UI thread calls them only where the application loads
// synchronously at start-up; everything later runs on background queues.
class QtKeychainSecretItemStore final : public SecretItemStore
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout{10000};

    explicit QtKeychainSecretItemStore(std::chrono::milliseconds timeout = defaultTimeout);
    ~QtKeychainSecretItemStore() override;
    QtKeychainSecretItemStore(const QtKeychainSecretItemStore&) = delete;
    QtKeychainSecretItemStore& operator=(const QtKeychainSecretItemStore&) = delete;

    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override;
    std::optional<SecretItemStoreError> write(const QString& service, const QString& account,
                                              const QByteArray& data) override;
    std::optional<SecretItemStoreError> remove(const QString& service, const QString& account) override;
    void setLateAnswerHandler(LateAnswerHandler handler) override;
    void closeSession(std::chrono::steady_clock::time_point deadline) override;
    // A read that waits for its unlock prompt is answered with the item when the Secret Service
    // gives it without one (unlocked meanwhile); its prompt is left to its own end.
    void mayHaveUnlocked() override;

    // The name a keyring manager shows for an item the store writes (QtKeychain names it by its
    // service); empty leaves that name. Set before the first write.
    using Labeler = std::function<QString(const QString& service, const QString& account)>;
    void setItemLabels(Labeler labeler) { m_labeler = std::move(labeler); }

private:
    [[nodiscard]] LateAnswerHandler lateAnswerHandler() const;

    std::chrono::milliseconds m_timeout;
    QObject* m_context = nullptr;                  // the keychain thread's object; never destroyed
    std::shared_ptr<SecretServiceReader> m_reader; // used on the keychain thread only
    mutable std::mutex m_handlerMutex;
    LateAnswerHandler m_lateAnswer;
    Labeler m_labeler;
};

} // namespace tambrel
