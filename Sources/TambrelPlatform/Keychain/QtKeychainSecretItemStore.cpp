#include "Keychain/QtKeychainSecretItemStore.h"

#include "Foundation/Crypto.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tambrel {

namespace {

// The answer of one job, filled on the keychain thread and read by the waiting caller. Shared so
// that a job finishing after its caller gave up writes into memory that still exists.
struct PendingAnswer
{
    void complete(QKeychain::Error code, QString text, QByteArray bytes)
    {
        std::lock_guard lock(mutex);
        error = code;
        message = std::move(text);
        data = std::move(bytes);
        done = true;
        signal.notify_all();
    }

    ~PendingAnswer() { Crypto::wipe(data); }

    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString message;
    QByteArray data;
};

SecretItemStoreErrorKind kindOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::EntryNotFound:
        return SecretItemStoreErrorKind::notFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return SecretItemStoreErrorKind::locked;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecretItemStoreErrorKind::unavailable;
    case QKeychain::NoError:
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return SecretItemStoreErrorKind::failed;
}

// Waits for the job's answer or the time limit. Returns false on timeout.
bool awaitAnswer(PendingAnswer& pending, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(pending.mutex);
    return pending.signal.wait_for(lock, timeout, [&] { return pending.done; });
}

SecretItemStoreError timedOut()
{
    return {SecretItemStoreErrorKind::timedOut, QStringLiteral("The secret service did not answer in time")};
}

SecretItemStoreError notStarted()
{
    return {SecretItemStoreErrorKind::unavailable, QStringLiteral("The keychain thread is not running")};
}

// The one thread that runs QtKeychain jobs, with its event loop, for the life of the process.
// It is never stopped: a job still waiting on the secret service must keep a live thread.
QObject* keychainThreadContext()
{
    static QObject* const context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("com.pelgrove.Tambrel.keychain"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

// QtKeychain's libsecret path answers "not found" also when the item sits in a locked collection
// and the unlock prompt was dismissed or could not be shown. Creating a key then would replace
// the real one once the keyring is unlocked. So a "not found" is confirmed with the Secret
// Service itself, which lists matching items of locked collections without prompting. QtKeychain
// files an item under the attributes "server" (the service) and "user" (the account).
// Nothing when the answer stands; otherwise the error to report instead.
std::optional<SecretItemStoreError> confirmNotFound(const QString& service, const QString& account,
                                                    std::chrono::milliseconds timeout)
{
    static const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return SecretItemStoreError{SecretItemStoreErrorKind::unavailable, QStringLiteral("No session bus")};
    }
    const auto owner = bus.interface()->isServiceRegistered(secrets);
    if (!owner.isValid()) {
        return SecretItemStoreError{SecretItemStoreErrorKind::failed, owner.error().message()};
    }
    if (!owner.value()) {
        // Another backend (the desktop's wallet) answered; its "not found" is its own.
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(secrets, QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("SearchItems"));
    static const bool registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    Q_UNUSED(registered);
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("server"), service);
    attributes.insert(QStringLiteral("user"), account);
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        return SecretItemStoreError{SecretItemStoreErrorKind::failed, reply.errorMessage()};
    }
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    if (!locked.isEmpty()) {
        return SecretItemStoreError{SecretItemStoreErrorKind::locked,
                                    QStringLiteral("The keyring holding the item is locked")};
    }
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    if (!unlocked.isEmpty()) {
        return SecretItemStoreError{SecretItemStoreErrorKind::failed,
                                    QStringLiteral("The item exists but could not be read")};
    }
    return std::nullopt;
}

} // namespace

QtKeychainSecretItemStore::QtKeychainSecretItemStore(std::chrono::milliseconds timeout)
    : m_timeout(timeout), m_context(keychainThreadContext())
{
}

Expected<QByteArray, SecretItemStoreError> QtKeychainSecretItemStore::read(const QString& service,
                                                                           const QString& account)
{
    auto pending = std::make_shared<PendingAnswer>();
    QObject* context = m_context;
    const bool posted = QMetaObject::invokeMethod(
        m_context,
        [pending, context, service, account] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(account);
            QObject::connect(job, &QKeychain::Job::finished, context, [pending](QKeychain::Job* finished) {
                auto* readJob = static_cast<QKeychain::ReadPasswordJob*>(finished);
                QByteArray data =
                    finished->error() == QKeychain::NoError ? readJob->binaryData() : QByteArray();
                pending->complete(finished->error(), finished->errorString(), std::move(data));
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!posted) {
        return notStarted();
    }
    if (!awaitAnswer(*pending, m_timeout)) {
        return timedOut();
    }
    std::unique_lock lock(pending->mutex);
    if (pending->error == QKeychain::EntryNotFound) {
        lock.unlock();
        if (auto instead = confirmNotFound(service, account, m_timeout)) {
            return *instead;
        }
        return SecretItemStoreError{SecretItemStoreErrorKind::notFound, QStringLiteral("Entry not found")};
    }
    if (pending->error != QKeychain::NoError) {
        return SecretItemStoreError{kindOf(pending->error), pending->message};
    }
    return pending->data;
}

std::optional<SecretItemStoreError>
QtKeychainSecretItemStore::write(const QString& service, const QString& account, const QByteArray& data)
{
    auto pending = std::make_shared<PendingAnswer>();
    QObject* context = m_context;
    const bool posted = QMetaObject::invokeMethod(
        m_context,
        [pending, context, service, account, data] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(account);
            job->setBinaryData(data);
            QObject::connect(job, &QKeychain::Job::finished, context, [pending](QKeychain::Job* finished) {
                pending->complete(finished->error(), finished->errorString(), {});
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!posted) {
        return notStarted();
    }
    if (!awaitAnswer(*pending, m_timeout)) {
        return timedOut();
    }
    std::lock_guard lock(pending->mutex);
    if (pending->error != QKeychain::NoError) {
        return SecretItemStoreError{kindOf(pending->error), pending->message};
    }
    return std::nullopt;
}

std::optional<SecretItemStoreError> QtKeychainSecretItemStore::remove(const QString& service,
                                                                      const QString& account)
{
    auto pending = std::make_shared<PendingAnswer>();
    QObject* context = m_context;
    const bool posted = QMetaObject::invokeMethod(
        m_context,
        [pending, context, service, account] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(account);
            QObject::connect(job, &QKeychain::Job::finished, context, [pending](QKeychain::Job* finished) {
                pending->complete(finished->error(), finished->errorString(), {});
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!posted) {
        return notStarted();
    }
    if (!awaitAnswer(*pending, m_timeout)) {
        return timedOut();
    }
    std::lock_guard lock(pending->mutex);
    // An item that is not there is as good as deleted.
    if (pending->error != QKeychain::NoError && pending->error != QKeychain::EntryNotFound) {
        return SecretItemStoreError{kindOf(pending->error), pending->message};
    }
    return std::nullopt;
}

} // namespace tambrel
