#pragma once

#include "Foundation/Expected.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tambrel {

// Why the platform's secret store could not answer. Only `notFound` says that the item does not
// exist; every other case says nothing about the item and must never be taken as its absence.
enum class SecretItemStoreErrorKind
{
    notFound,    // the store answered and holds no such item
    locked,      // the store or its collection is locked, or access was refused
    unavailable, // no secret service answers on this session
    timedOut,    // the store did not answer in time
    failed,      // any other failure of the store
};

// A failure with the store's own description. The description never holds secret data.
struct SecretItemStoreError
{
    SecretItemStoreErrorKind kind = SecretItemStoreErrorKind::failed;
    QString message;
};

// One generic-password item store of the desktop session, addressed by service and account.
// Data is binary and is returned unchanged.
// Threads: implementations are callable from any thread and block the caller until the store has
// answered or their time limit has passed. Never called on the UI thread by this application.
class SecretItemStore
{
public:
    virtual ~SecretItemStore() = default;

    [[nodiscard]] virtual Expected<QByteArray, SecretItemStoreError> read(const QString& service,
                                                                          const QString& account) = 0;
    // Adds or replaces the item; nothing on success.
    [[nodiscard]] virtual std::optional<SecretItemStoreError>
    write(const QString& service, const QString& account, const QByteArray& data) = 0;
    // Deletes the item; nothing on success, also when there was no such item.
    [[nodiscard]] virtual std::optional<SecretItemStoreError> remove(const QString& service,
                                                                     const QString& account) = 0;

    // Told the answer of a read that came after every caller had stopped waiting for it (an unlock
    // prompt answered after the time limit): the store's error, or nothing when the item was read.
    // Called on a thread of the store's own; it must not block or call the store.
    using LateAnswerHandler = std::function<void(const std::optional<SecretItemStoreError>& failure)>;
    // Stores that answer every call before it returns never have late answers and ignore this.
    virtual void setLateAnswerHandler(LateAnswerHandler handler) { (void)handler; }

    // Ends what the store keeps open with the secret service (a session of its own), waiting for
    // that until `deadline` at most; a later call opens it again. Stores that keep nothing open
    // ignore this.
    virtual void closeSession(std::chrono::steady_clock::time_point deadline) { (void)deadline; }

    // The keyring may have been unlocked elsewhere (another program's prompt, the keyring itself)
    // while a read still waits for an unlock prompt of its own that nobody answers: the read takes
    // the item now if it can be read without a prompt. Stores without prompts ignore this.
    virtual void mayHaveUnlocked() {}
};

} // namespace tambrel
