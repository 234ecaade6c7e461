#pragma once

#include "Keychain/SecretItemStore.h"

#include <QHash>
#include <QPair>

#include <mutex>

namespace tambrel {

// A secret store held in memory, for tests and for runs without a desktop session. It can be
// made to fail every call with a given error (a locked or absent keyring).
// Threads: callable from any thread.
class InMemorySecretItemStore final : public SecretItemStore
{
public:
    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override;
    std::optional<SecretItemStoreError> write(const QString& service, const QString& account,
                                              const QByteArray& data) override;
    std::optional<SecretItemStoreError> remove(const QString& service, const QString& account) override;

    // Every later call fails with this error until cleared with nothing.
    void setFailure(std::optional<SecretItemStoreError> failure);
    // Number of successful writes so far.
    int writeCount() const;
    // Drops every item.
    void clear();

private:
    mutable std::mutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    std::optional<SecretItemStoreError> m_failure;
    int m_writeCount = 0;
};

} // namespace tambrel
