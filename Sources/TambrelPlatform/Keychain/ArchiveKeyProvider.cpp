#include "Keychain/ArchiveKeyProvider.h"

#include "Foundation/CoreDumps.h"
#include "Foundation/Crypto.h"
#include "Keychain/QtKeychainSecretItemStore.h"

#include <optional>
#include <system_error>
#include <thread>

namespace tambrel {
namespace {

// The answer while the keyring's refusal holds calls back.
KeychainKeyStoreError heldBack()
{
    return KeychainKeyStoreError{KeychainKeyStoreError::Kind::unexpectedStatus,
                                 SecretItemStoreErrorKind::locked,
                                 QStringLiteral("The keyring refused the key; it is not asked again until "
                                                "an unlock is asked for")};
}

} // namespace

ArchiveKeyProvider::ArchiveKeyProvider(std::shared_ptr<SecretItemStore> secrets)
    : m_secrets(std::move(secrets))
{
    // A prompt cancelled after its read stopped waiting holds the calls back as a cancel in time
    // would, unless an unlock was asked for since that read began.
    m_secrets->setLateAnswerHandler([hold = m_hold](const std::optional<SecretItemStoreError>& failure) {
        std::lock_guard lock(hold->mutex);
        if (failure && failure->kind == SecretItemStoreErrorKind::locked &&
            hold->unanswered == hold->askGeneration) {
            hold->refused = true;
        }
        hold->unanswered.reset();
    });
}

Expected<QByteArray, KeychainKeyStoreError>
ArchiveKeyProvider::loadOrCreate(const KeychainKeyStore& item, const std::function<bool()>& mayCreate)
{
    std::lock_guard lock(m_mutex);
    uint64_t generation = 0;
    {
        std::lock_guard hold(m_hold->mutex);
        if (m_hold->refused) {
            return heldBack();
        }
        generation = m_hold->askGeneration;
    }
    auto found = read(item);
    {
        std::lock_guard hold(m_hold->mutex);
        const auto failed = found.ok() ? std::nullopt : std::optional(found.error().kind);
        if (failed == SecretItemStoreErrorKind::locked) {
            m_hold->refused = generation == m_hold->askGeneration;
        }
        if (failed == SecretItemStoreErrorKind::timedOut) {
            m_hold->unanswered = generation;
        } else {
            m_hold->unanswered.reset();
        }
    }
    if (found.ok()) {
        QByteArray key = std::move(found).value();
        CoreDumps::exclude(key);
        return key;
    }
    if (found.error().kind != SecretItemStoreErrorKind::notFound || (mayCreate && !mayCreate())) {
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
        noteRefusal(*failure, generation);
        return KeychainKeyStoreError{KeychainKeyStoreError::Kind::unexpectedStatus, failure->kind,
                                     failure->message};
    }
    return std::move(*created);
}

void ArchiveKeyProvider::noteRefusal(const SecretItemStoreError& failure, uint64_t generation)
{
    // A write into a locked keyring puts up its unlock prompt as a read does; cancelled, it holds
    // the later calls back the same way.
    if (failure.kind != SecretItemStoreErrorKind::locked) {
        return;
    }
    std::lock_guard hold(m_hold->mutex);
    if (generation == m_hold->askGeneration) {
        m_hold->refused = true;
    }
}

Expected<QByteArray, KeychainKeyStoreError> ArchiveKeyProvider::load(const KeychainKeyStore& item)
{
    return loadOrCreate(item, [] { return false; });
}

std::optional<KeychainKeyStoreError> ArchiveKeyProvider::restore(const KeychainKeyStore& item,
                                                                 const QByteArray& key)
{
    // The store's call may outlive this one (a quit stops waiting for it): it writes a copy of its
    // own, wiped once the call is over.
    std::shared_ptr<QByteArray> secret(new QByteArray(key.constData(), key.size()), [](QByteArray* copy) {
        Crypto::wipe(*copy);
        delete copy;
    });
    CoreDumps::exclude(*secret);
    return changeUnlessQuitting([secrets = m_secrets, service = item.service, account = item.account,
                                 secret] { return secrets->write(service, account, *secret); });
}

std::optional<KeychainKeyStoreError> ArchiveKeyProvider::remove(const KeychainKeyStore& item)
{
    // Quitting, or held back: the item stays, and the clean-up is retried at the next start.
    return changeUnlessQuitting([secrets = m_secrets, service = item.service, account = item.account] {
        return secrets->remove(service, account);
    });
}

std::optional<KeychainKeyStoreError>
ArchiveKeyProvider::changeUnlessQuitting(std::function<std::optional<SecretItemStoreError>()> change)
{
    std::lock_guard lock(m_mutex);
    uint64_t generation = 0;
    {
        // A keyring that refused is not asked again, for a write or a removal either: each would
        // put its unlock prompt up again.
        std::lock_guard hold(m_hold->mutex);
        if (m_hold->refused) {
            return heldBack();
        }
        generation = m_hold->askGeneration;
    }
    // Waited for as a read is: at quit no longer than the keyring's time (a write into a locked
    // keyring waits on its unlock prompt).
    auto changed = answer([change = std::move(change)]() -> Expected<QByteArray, SecretItemStoreError> {
        if (auto failure = change()) {
            return *failure;
        }
        return QByteArray();
    });
    if (!changed) {
        noteRefusal(changed.error(), generation);
        return KeychainKeyStoreError{KeychainKeyStoreError::Kind::unexpectedStatus, changed.error().kind,
                                     changed.error().message};
    }
    return std::nullopt;
}

Expected<QByteArray, SecretItemStoreError> ArchiveKeyProvider::read(const KeychainKeyStore& item)
{
    return answer([secrets = m_secrets, service = item.service, account = item.account] {
        return secrets->read(service, account);
    });
}

Expected<QByteArray, SecretItemStoreError>
ArchiveKeyProvider::answer(std::function<Expected<QByteArray, SecretItemStoreError>()> ask)
{
    const SecretItemStoreError stopped{SecretItemStoreErrorKind::timedOut,
                                       QStringLiteral("The application is quitting")};
    using Answer = std::optional<Expected<QByteArray, SecretItemStoreError>>;
    auto answer = std::make_shared<Answer>();
    std::unique_lock lock(m_waits->mutex);
    if (m_waits->deadline && std::chrono::steady_clock::now() >= *m_waits->deadline) {
        m_waits->stopped = true;
    }
    if (m_waits->stopped) {
        return stopped;
    }
    auto reading = [ask = std::make_shared<decltype(ask)>(std::move(ask)), waits = m_waits, answer] {
        auto found = (*ask)();
        std::lock_guard done(waits->mutex);
        if (waits->stopped && found.ok()) {
            // Nobody takes the key any more.
            Crypto::wipe(*found);
        }
        answer->emplace(std::move(found));
        waits->answered.notify_all();
    };
    try {
        std::thread(reading).detach();
    } catch (const std::system_error&) {
        lock.unlock();
        reading();
        lock.lock();
    }
    ++m_waits->waiting;
    // A deadline set while this read waits counts too.
    while (!answer->has_value() && !m_waits->stopped) {
        if (!m_waits->deadline) {
            m_waits->answered.wait(lock);
        } else if (m_waits->answered.wait_until(lock, *m_waits->deadline) == std::cv_status::timeout &&
                   !answer->has_value()) {
            // The quit's time for the keyring is over: this wait and every later one end now.
            m_waits->stopped = true;
            m_waits->answered.notify_all();
        }
    }
    --m_waits->waiting;
    if (!answer->has_value()) {
        return stopped;
    }
    return std::move(**answer);
}

bool ArchiveKeyProvider::isHoldingBack() const
{
    std::lock_guard hold(m_hold->mutex);
    return m_hold->refused;
}

void ArchiveKeyProvider::askAgain()
{
    {
        std::lock_guard hold(m_hold->mutex);
        m_hold->refused = false;
        ++m_hold->askGeneration;
    }
    // A read still waiting for a prompt nobody answers takes the key now, if the keyring gives it.
    m_secrets->mayHaveUnlocked();
}

bool ArchiveKeyProvider::isWaiting() const
{
    std::lock_guard lock(m_waits->mutex);
    return m_waits->waiting > 0;
}

void ArchiveKeyProvider::stopWaitingAt(std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard lock(m_waits->mutex);
    m_waits->deadline = deadline;
    m_waits->answered.notify_all();
}

void ArchiveKeyProvider::stopWaiting()
{
    std::lock_guard lock(m_waits->mutex);
    m_waits->stopped = true;
    m_waits->answered.notify_all();
}

void ArchiveKeyProvider::closeSession(std::chrono::steady_clock::time_point deadline)
{
    m_secrets->closeSession(deadline);
}

ArchiveKeyProvider& ArchiveKeyProvider::shared()
{
    // Never destroyed: background queues may still ask for a key while the process exits.
    static auto* provider = new ArchiveKeyProvider(std::make_shared<QtKeychainSecretItemStore>());
    return *provider;
}

} // namespace tambrel
