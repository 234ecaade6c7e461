/*
 * Passes secret store calls on to a wrapped store, sending the service name of reads, writes and
 * removals through map() first; accounts, data and results go through unchanged.
 */
#include "App/ProfileSecretItemStore.h"

namespace tambrel {

// `inner` must not be null: calls go straight to it. A request for `to` itself also lands on `to`,
// so both names reach the same items.
ProfileSecretItemStore::ProfileSecretItemStore(std::shared_ptr<SecretItemStore> inner, QString from,
                                               QString to)
    : m_inner(std::move(inner)), m_from(std::move(from)), m_to(std::move(to))
{
}

Expected<QByteArray, SecretItemStoreError> ProfileSecretItemStore::read(const QString& service,
                                                                        const QString& account)
{
    return m_inner->read(map(service), account);
}

std::optional<SecretItemStoreError>
ProfileSecretItemStore::write(const QString& service, const QString& account, const QByteArray& data)
{
    return m_inner->write(map(service), account, data);
}

std::optional<SecretItemStoreError> ProfileSecretItemStore::remove(const QString& service,
                                                                   const QString& account)
{
    return m_inner->remove(map(service), account);
}

void ProfileSecretItemStore::setLateAnswerHandler(LateAnswerHandler handler)
{
    // Nothing is mapped back for the handler.
    m_inner->setLateAnswerHandler(std::move(handler));
}

void ProfileSecretItemStore::closeSession(std::chrono::steady_clock::time_point deadline)
{
    m_inner->closeSession(deadline);
}

} // namespace tambrel
