/*
 * Keeps items in a hash keyed by the service and account pair, with one mutex held through each
 * call; a set failure is checked first, so a failing call neither looks at nor changes the items.
 */
#include "Keychain/InMemorySecretItemStore.h"

namespace tambrel {

Expected<QByteArray, SecretItemStoreError> InMemorySecretItemStore::read(const QString& service,
                                                                         const QString& account)
{
    std::lock_guard lock(m_mutex);
    if (m_failure) {
        return *m_failure;
    }
    const auto found = m_items.constFind({service, account});
    if (found == m_items.constEnd()) {
        return SecretItemStoreError{SecretItemStoreErrorKind::notFound, QStringLiteral("Entry not found")};
    }
    // Copied into the result before the lock is released, so a concurrent write cannot invalidate
    // the iterator.
    return *found;
}

std::optional<SecretItemStoreError>
InMemorySecretItemStore::write(const QString& service, const QString& account, const QByteArray& data)
{
    std::lock_guard lock(m_mutex);
    if (m_failure) {
        return m_failure;
    }
    m_items.insert({service, account}, data);
    // Counts overwrites too: two writes to one pair leave one item and a count of 2.
    ++m_writeCount;
    return std::nullopt;
}

std::optional<SecretItemStoreError> InMemorySecretItemStore::remove(const QString& service,
                                                                    const QString& account)
{
    std::lock_guard lock(m_mutex);
    if (m_failure) {
        return m_failure;
    }
    // Removing an absent pair does nothing and still succeeds.
    m_items.remove({service, account});
    return std::nullopt;
}

void InMemorySecretItemStore::setFailure(std::optional<SecretItemStoreError> failure)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(failure);
}

int InMemorySecretItemStore::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writeCount;
}

void InMemorySecretItemStore::clear()
{
    std::lock_guard lock(m_mutex);
    // A set failure and the write count stay.
    m_items.clear();
}

} // namespace tambrel
