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
#include <type_traits>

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

// Runs one QtKeychain job of type Job for (service, account) on the keychain thread and waits on the
// calling thread for its answer or the time limit. `configure` sets the job's own fields before it
// starts. Nothing when the job answered (its answer is in `pending`); otherwise the error to report.
template <typename Job, typename Configure>
std::optional<SecretItemStoreError>
runJob(QObject* context, std::chrono::milliseconds timeout, const std::shared_ptr<PendingAnswer>& pending,
       const QString& service, const QString& account, Configure configure)
{
    const bool posted = QMetaObject::invokeMethod(
        context,
        [pending, context, service, account, configure] {
            auto* job = new Job(service);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(account);
            configure(*job);
            QObject::connect(job, &QKeychain::Job::finished, context, [pending](QKeychain::Job* finished) {
                QByteArray data;
                if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
                    if (finished->error() == QKeychain::NoError) {
                        data = static_cast<Job*>(finished)->binaryData();
                    }
                }
                pending->complete(finished->error(), finished->errorString(), std::move(data));
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!posted) {
        return notStarted();
    }
    if (!awaitAnswer(*pending, timeout)) {
        return timedOut();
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
    if (auto failure = runJob<QKeychain::ReadPasswordJob>(m_context, m_timeout, pending, service, account,
                                                          [](QKeychain::ReadPasswordJob&) {})) {
        return *failure;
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
    if (auto failure = runJob<QKeychain::WritePasswordJob>(
            m_context, m_timeout, pending, service, account,
            [data](QKeychain::WritePasswordJob& job) { job.setBinaryData(data); })) {
        return failure;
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
    if (auto failure = runJob<QKeychain::DeletePasswordJob>(m_context, m_timeout, pending, service, account,
                                                            [](QKeychain::DeletePasswordJob&) {})) {
        return failure;
    }
    std::lock_guard lock(pending->mutex);
    // An item that is not there is as good as deleted.
    if (pending->error != QKeychain::NoError && pending->error != QKeychain::EntryNotFound) {
        return SecretItemStoreError{kindOf(pending->error), pending->message};
    }
    return std::nullopt;
}

} // namespace tambrel
