#include "Keychain/QtKeychainSecretItemStore.h"

#include "Foundation/Crypto.h"
#include "Keychain/SecretServiceReader.h"

#include <qt6keychain/keychain.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace tambrel {

namespace {

using Clock = std::chrono::steady_clock;

enum class Operation
{
    read,
    write,
    remove,
};

// One request to the keyring and, once it came, its answer. Shared with the keychain thread, so
// that a request answered after its callers gave up writes into memory that still exists. Every
// field after the first six is guarded by the gate's mutex.
struct Request
{
    Request(Operation operation, QString service, QString account, std::chrono::milliseconds timeout,
            SecretItemStore::LateAnswerHandler lateAnswer, std::shared_ptr<SecretServiceReader> reader)
        : operation(operation), service(std::move(service)), account(std::move(account)), timeout(timeout),
          lateAnswer(std::move(lateAnswer)), reader(std::move(reader))
    {
    }
    ~Request() { Crypto::wipe(data); }

    const Operation operation;
    const QString service;
    const QString account;
    const std::chrono::milliseconds timeout; // also the limit of confirming a "not found"
    const SecretItemStore::LateAnswerHandler lateAnswer;
    const std::shared_ptr<SecretServiceReader> reader; // the asking store's; used on the keychain thread

    bool done = false;
    std::optional<SecretItemStoreError> failure;
    QByteArray data;
    int waiting = 0;      // callers waiting for the answer now
    bool givenUp = false; // a caller stopped waiting before the answer came
};

// The keyring gets one request of this process at a time, and a request stays the current one
// until the keyring has answered it, however long after its callers gave up (an unlock prompt
// waits for the user). Meanwhile a read of the same item waits for that answer instead of asking
// again, and every other call waits for it to end before it asks; one that cannot wait that long
// fails without asking. So the user never sees a second prompt queued behind the first, and
// nothing a caller gave up on reaches the keyring later. Never destroyed: the keychain thread may
// answer while the process exits.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<Request> current;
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

Gate& gate()
{
    static auto* const instance = new Gate;
    return *instance;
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

// Whether QtKeychain keeps its items in the session's secret service (through libsecret). It
// prefers the desktop's wallet only in a KDE session, which it recognises by these variables.
bool keychainUsesSecretService()
{
    static const bool secretService = [] {
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        if (desktop == "GNOME" || desktop == "Unity" || desktop == "XFCE") {
            return true;
        }
        if (desktop == "KDE") {
            return false;
        }
        const QByteArray session = qgetenv("DESKTOP_SESSION");
        if (session == "gnome" || session == "xubuntu" || session.contains("xfce")) {
            return true;
        }
        if (session == "kde" || session == "kde4") {
            return false;
        }
        return !qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID") ||
               qEnvironmentVariableIsEmpty("KDE_FULL_SESSION");
    }();
    return secretService;
}

// The item QtKeychain wrote with binary data, read straight from the secret service when it is
// there and unlocked: one search for exactly the attributes QtKeychain gave it and one GetSecrets,
// over the reader's encrypted session. QtKeychain's own read first looks for a plain-text entry of
// the same name (never written here) and, through libsecret, keeps a little memory of every read
// for good, which over weeks of copies in keyring mode adds up. Nothing when the item is not found
// unlocked, the service refuses the encrypted session, or anything fails: then QtKeychain's read
// answers (it prompts for a locked keyring, and tells a missing item). On the keychain thread.
std::optional<QByteArray> readUnlockedItem(SecretServiceReader& reader, const QString& service,
                                           const QString& account, std::chrono::milliseconds timeout)
{
    if (!keychainUsesSecretService()) {
        return std::nullopt;
    }
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("server"), service);
    attributes.insert(QStringLiteral("user"), account);
    attributes.insert(QStringLiteral("type"), QStringLiteral("base64"));
    auto text = reader.read(attributes, timeout);
    if (!text) {
        return std::nullopt;
    }
    // QtKeychain keeps binary data as Base64 text. Anything else was not decrypted right: the
    // cipher has no check of its own, so a wrong key must never come out of here.
    auto decoded = QByteArray::fromBase64Encoding(*text, QByteArray::AbortOnBase64DecodingErrors);
    Crypto::wipe(*text);
    if (!decoded) {
        Crypto::wipe(decoded.decoded);
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}

// Settles a request with the keyring's answer and wakes its callers; on the keychain thread.
void finish(const std::shared_ptr<Request>& request, QKeychain::Error error, const QString& message,
            QByteArray data)
{
    std::optional<SecretItemStoreError> failure;
    switch (request->operation) {
    case Operation::read:
        if (error == QKeychain::EntryNotFound) {
            failure = confirmNotFound(request->service, request->account, request->timeout)
                          .value_or(SecretItemStoreError{SecretItemStoreErrorKind::notFound,
                                                         QStringLiteral("Entry not found")});
        } else if (error != QKeychain::NoError) {
            failure = SecretItemStoreError{kindOf(error), message};
        }
        break;
    case Operation::write:
        if (error != QKeychain::NoError) {
            failure = SecretItemStoreError{kindOf(error), message};
        }
        break;
    case Operation::remove:
        // An item that is not there is as good as deleted.
        if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
            failure = SecretItemStoreError{kindOf(error), message};
        }
        break;
    }
    bool late = false;
    {
        Gate& g = gate();
        std::lock_guard lock(g.mutex);
        request->done = true;
        request->failure = failure;
        request->data = std::move(data);
        if (g.current == request) {
            g.current.reset();
        }
        late = request->givenUp && request->waiting == 0 && request->operation == Operation::read;
        g.changed.notify_all();
    }
    if (late && request->lateAnswer) {
        request->lateAnswer(failure);
    }
}

// Starts the QtKeychain job of type Job for the request on the keychain thread. `configure` sets
// the job's own fields before it starts. False when the keychain thread does not take it.
template <typename Job, typename Configure>
bool post(QObject* context, const std::shared_ptr<Request>& request, Configure configure)
{
    return QMetaObject::invokeMethod(
        context,
        [request, context, configure] {
            if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
                if (auto key = readUnlockedItem(*request->reader, request->service, request->account,
                                                request->timeout)) {
                    finish(request, QKeychain::NoError, QString(), std::move(*key));
                    return;
                }
            }
            auto* job = new Job(request->service);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            job->setKey(request->account);
            configure(*job);
            QObject::connect(job, &QKeychain::Job::finished, context, [request](QKeychain::Job* finished) {
                QByteArray data;
                if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
                    if (finished->error() == QKeychain::NoError) {
                        data = static_cast<Job*>(finished)->binaryData();
                    }
                }
                finish(request, finished->error(), finished->errorString(), std::move(data));
            });
            job->start();
        },
        Qt::QueuedConnection);
}

// Asks the keyring through the gate (see Gate) and waits on the calling thread for the answer or
// the time limit. The item's data for a read; an empty array for the other operations.
template <typename Job, typename Configure>
Expected<QByteArray, SecretItemStoreError>
ask(QObject* context, Operation operation, const QString& service, const QString& account,
    std::chrono::milliseconds timeout, SecretItemStore::LateAnswerHandler lateAnswer,
    std::shared_ptr<SecretServiceReader> reader, Configure configure)
{
    Gate& g = gate();
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(g.mutex);
    std::shared_ptr<Request> request;
    while (!request) {
        if (!g.current) {
            auto asked = std::make_shared<Request>(operation, service, account, timeout,
                                                   std::move(lateAnswer), std::move(reader));
            if (!post<Job>(context, asked, configure)) {
                return notStarted();
            }
            g.current = request = std::move(asked);
        } else if (operation == Operation::read && g.current->operation == Operation::read &&
                   g.current->service == service && g.current->account == account) {
            request = g.current;
        } else if (g.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Not posted after the deadline, even when the gate just came free: the caller is
            // told it failed, and nothing it gave up on reaches the keyring later.
            return SecretItemStoreError{SecretItemStoreErrorKind::timedOut,
                                        QStringLiteral("The secret service has not answered an earlier "
                                                       "request yet")};
        }
    }
    ++request->waiting;
    const bool answered = g.changed.wait_until(lock, deadline, [&] { return request->done; });
    --request->waiting;
    if (!answered) {
        request->givenUp = true;
        return timedOut();
    }
    if (request->failure) {
        return *request->failure;
    }
    // A copy of its own: the request's bytes are wiped when the last caller lets go of them.
    return QByteArray(request->data.constData(), request->data.size());
}

} // namespace

QtKeychainSecretItemStore::QtKeychainSecretItemStore(std::chrono::milliseconds timeout)
    : m_timeout(timeout), m_context(keychainThreadContext()),
      m_reader(std::make_shared<SecretServiceReader>())
{
}

QtKeychainSecretItemStore::~QtKeychainSecretItemStore() = default;

QtKeychainSecretItemStore::LateAnswerHandler QtKeychainSecretItemStore::lateAnswerHandler() const
{
    std::lock_guard lock(m_handlerMutex);
    return m_lateAnswer;
}

void QtKeychainSecretItemStore::setLateAnswerHandler(LateAnswerHandler handler)
{
    std::lock_guard lock(m_handlerMutex);
    m_lateAnswer = std::move(handler);
}

Expected<QByteArray, SecretItemStoreError> QtKeychainSecretItemStore::read(const QString& service,
                                                                           const QString& account)
{
    return ask<QKeychain::ReadPasswordJob>(m_context, Operation::read, service, account, m_timeout,
                                           lateAnswerHandler(), m_reader, [](QKeychain::ReadPasswordJob&) {});
}

std::optional<SecretItemStoreError>
QtKeychainSecretItemStore::write(const QString& service, const QString& account, const QByteArray& data)
{
    // The job gets a copy of its own, so the caller's wipe reaches the caller's bytes (a shared
    // buffer is not wiped). The job's copy is zeroed in place once the job is done with it.
    const QByteArray secret(data.constData(), data.size());
    auto written = ask<QKeychain::WritePasswordJob>(
        m_context, Operation::write, service, account, m_timeout, lateAnswerHandler(), nullptr,
        [secret](QKeychain::WritePasswordJob& job) {
            job.setBinaryData(secret);
            QObject::connect(&job, &QKeychain::Job::finished, &job, [secret] {
                explicit_bzero(const_cast<char*>(secret.constData()), static_cast<size_t>(secret.size()));
            });
        });
    if (!written) {
        return written.error();
    }
    return std::nullopt;
}

std::optional<SecretItemStoreError> QtKeychainSecretItemStore::remove(const QString& service,
                                                                      const QString& account)
{
    auto removed =
        ask<QKeychain::DeletePasswordJob>(m_context, Operation::remove, service, account, m_timeout,
                                          lateAnswerHandler(), nullptr, [](QKeychain::DeletePasswordJob&) {});
    if (!removed) {
        return removed.error();
    }
    return std::nullopt;
}

} // namespace tambrel
