#pragma once

#include "Keychain/SecretItemStore.h"

#include <memory>

namespace tambrel {

// A secret store that keeps a test run's items apart from the user's: every request for the
// service `from` goes to the service `to` instead; other services pass unchanged. Thread-safe as
// the wrapped store is.
class ProfileSecretItemStore final : public SecretItemStore
{
public:
    ProfileSecretItemStore(std::shared_ptr<SecretItemStore> inner, QString from, QString to);

    Expected<QByteArray, SecretItemStoreError> read(const QString& service, const QString& account) override;
    std::optional<SecretItemStoreError> write(const QString& service, const QString& account,
                                              const QByteArray& data) override;
    std::optional<SecretItemStoreError> remove(const QString& service, const QString& account) override;
    void setLateAnswerHandler(LateAnswerHandler handler) override;
    void closeSession(std::chrono::steady_clock::time_point deadline) override;
    void mayHaveUnlocked() override { m_inner->mayHaveUnlocked(); }

private:
    const QString& map(const QString& service) const { return service == m_from ? m_to : service; }

    std::shared_ptr<SecretItemStore> m_inner;
    QString m_from;
    QString m_to;
};

} // namespace tambrel
