#include "Keychain/ArchiveKeyProvider.h"

#include "Foundation/CoreDumps.h"
#include "Foundation/Crypto.h"
#include "Keychain/QtKeychainSecretItemStore.h"

namespace tambrel {

ArchiveKeyProvider::ArchiveKeyProvider(std::shared_ptr<SecretItemStore> secrets)
    : m_secrets(std::move(secrets))
{
}

Expected<QByteArray, KeychainKeyStoreError> ArchiveKeyProvider::loadOrCreate(const KeychainKeyStore& item)
{
    std::lock_guard lock(m_mutex);
    auto found = m_secrets->read(item.service, item.account);
    if (found.ok()) {
        QByteArray key = std::move(found).value();
        CoreDumps::exclude(key);
        return key;
    }
    if (found.error().kind != SecretItemStoreErrorKind::notFound) {
        return KeychainKeyStoreError{KeychainKeyStoreError::Kind::unexpectedStatus, found.error().kind,
                                     found.error().message};
    }
    auto created = Crypto::randomBytes(KeychainKeyStore::keySize);
    if (!created) {
        return KeychainKeyStoreError{KeychainKeyStoreError::Kind::randomGenerationFailed,
                                     SecretItemStoreErrorKind::failed,
                                     QStringLiteral("The random source failed")};
    }
    CoreDumps::exclude(*created);
    if (auto failure = m_secrets->write(item.service, item.account, *created)) {
        Crypto::wipe(*created);
        return KeychainKeyStoreError{KeychainKeyStoreError::Kind::unexpectedStatus, failure->kind,
                                     failure->message};
    }
    return std::move(*created);
}

ArchiveKeyProvider& ArchiveKeyProvider::shared()
{
    // Never destroyed: background queues may still ask for a key while the process exits.
    static auto* provider = new ArchiveKeyProvider(std::make_shared<QtKeychainSecretItemStore>());
    return *provider;
}

} // namespace tambrel
