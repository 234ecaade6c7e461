#include "Keychain/QtKeychainSecretItemStore.h"

#include "Foundation/Crypto.h"
#include "Keychain/SecretServiceReader.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLoggingCategory>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace tambrel {

namespace {

Q_LOGGING_CATEGORY(lcKeychain, "com.pelgrove.Tambrel.keychain")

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
            SecretItemStore::LateAnswerHandler lateAnswer, std::shared_ptr<SecretServiceReader> reader,
            Clock::time_point deadline)
        : operation(operation), service(std::move(service)), account(std::move(account)), timeout(timeout),
          lateAnswer(std::move(lateAnswer)), reader(std::move(reader)), deadline(deadline)
    {
    }
    ~Request() { Crypto::wipe(data); }

    const Operation operation;
    const QString service;
    const QString account;
    const std::chrono::milliseconds timeout; // a caller's time limit
    const SecretItemStore::LateAnswerHandler lateAnswer;
    const std::shared_ptr<SecretServiceReader> reader; // the asking store's; used on the keychain thread

    // The latest deadline of the callers that wait for the answer: the direct read of the item and
    // the confirmation of a "not found" end by it.
    Clock::time_point deadline;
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

// The deadline of the callers waiting for the request now.
Clock::time_point deadlineOf(const Request& request)
{
    std::lock_guard lock(gate().mutex);
    return request.deadline;
}

// The deadline of confirming the keyring's "not found" for the request: its callers', or, once
// every caller gave up (an unlock prompt answered late), a caller's time limit from now, since the
// late answer still tells a locked keyring from a missing item.
Clock::time_point confirmationDeadline(const Request& request)
{
    std::lock_guard lock(gate().mutex);
    if (request.givenUp && request.waiting == 0) {
        return std::max(request.deadline, Clock::now() + request.timeout);
    }
    return request.deadline;
}

// QtKeychain's libsecret path answers "not found" also when the item sits in a locked collection
// and the unlock prompt was dismissed or could not be shown. Creating a key then would replace
// the real one once the keyring is unlocked. So a "not found" is confirmed with the Secret
// Service itself, which lists matching items of locked collections without prompting. QtKeychain
// files an item under the attributes "server" (the service) and "user" (the account). The reply is
// read only when it has the type the Secret Service gives it: anything else is a failure, never a
// confirmation. Nothing when the answer stands; otherwise the error to report instead.
std::optional<SecretItemStoreError> confirmNotFound(const QString& service, const QString& account,
                                                    Clock::time_point deadline)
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
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("server"), service);
    attributes.insert(QStringLiteral("user"), account);
    const SecretServiceReader::Found found = SecretServiceReader::search(attributes, deadline);
    if (found.outcome.kind != SecretServiceReader::Outcome::Kind::read) {
        return SecretItemStoreError{found.outcome.kind == SecretServiceReader::Outcome::Kind::timedOut
                                        ? SecretItemStoreErrorKind::timedOut
                                        : SecretItemStoreErrorKind::failed,
                                    found.outcome.message};
    }
    if (!found.locked.isEmpty()) {
        return SecretItemStoreError{SecretItemStoreErrorKind::locked,
                                    QStringLiteral("The keyring holding the item is locked")};
    }
    if (!found.unlocked.isEmpty()) {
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
// there and unlocked (see SecretServiceReader), for exactly the attributes QtKeychain gave it.
// QtKeychain's own read first looks for a plain-text entry of the same name (never written here)
// and, through libsecret, keeps a little memory of every read for good, which over weeks of copies
// in keyring mode adds up. Nothing when QtKeychain is to answer: no unlocked item matches
// (QtKeychain prompts for a locked keyring and tells a missing item), the service answered with an
// error of its own, or it offers no encrypted session. A reply that does not fit, a secret that is
// not what QtKeychain stores (Base64 text), and a service that does not answer by the deadline are
// the read's failure: QtKeychain would be given the same. What the item holds is handed on as it
// is, whatever its length: whether it is a key is for its caller to tell (an item emptied or
// changed by hand is kept aside and the key in use put back). On the keychain thread.
std::optional<Expected<QByteArray, SecretItemStoreError>> readUnlockedItem(const Request& request)
{
    using Kind = SecretServiceReader::Outcome::Kind;
    if (!keychainUsesSecretService()) {
        return std::nullopt;
    }
    QMap<QString, QString> attributes;
    attributes.insert(QStringLiteral("server"), request.service);
    attributes.insert(QStringLiteral("user"), request.account);
    attributes.insert(QStringLiteral("type"), QStringLiteral("base64"));
    // Another program may file an item of its own under the same names (secret-tool does, with
    // another schema or none): only QtKeychain's own item, under its schema, is read; an item
    // without that schema only when QtKeychain's own is nowhere (the custody then keeps aside what
    // it holds and stores the key in use again, under the schema).
    QMap<QString, QString> own = attributes;
    own.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    auto outcome = request.reader->read(QList<QMap<QString, QString>>{own, attributes}, deadlineOf(request));
    switch (outcome.kind) {
    case Kind::read:
        break;
    case Kind::notUnlocked:
    case Kind::refused:
        return std::nullopt;
    case Kind::timedOut:
        return SecretItemStoreError{SecretItemStoreErrorKind::timedOut, outcome.message};
    case Kind::failed:
        return SecretItemStoreError{SecretItemStoreErrorKind::failed, outcome.message};
    }
    // QtKeychain keeps binary data as Base64 text. Anything else was not decrypted right: the
    // cipher has no check of its own, so a wrong key must never come out of here.
    auto decoded = QByteArray::fromBase64Encoding(outcome.secret, QByteArray::AbortOnBase64DecodingErrors);
    Crypto::wipe(outcome.secret);
    if (!decoded) {
        Crypto::wipe(decoded.decoded);
        return SecretItemStoreError{SecretItemStoreErrorKind::failed,
                                    QStringLiteral("The keyring item's secret is not Base64 text")};
    }
    return std::move(decoded.decoded);
}

// Settles a request with its answer and wakes its callers; on the keychain thread.
void settle(const std::shared_ptr<Request>& request, std::optional<SecretItemStoreError> failure,
            QByteArray data)
{
    bool late = false;
    {
        Gate& g = gate();
        std::lock_guard lock(g.mutex);
        if (request->done) {
            // Answered already, straight from the unlocked keyring (mayHaveUnlocked): the prompt
            // that ends now has nothing left to tell.
            return;
        }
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

// Settles a request with QtKeychain's answer; on the keychain thread.
void finish(const std::shared_ptr<Request>& request, QKeychain::Error error, const QString& message,
            QByteArray data)
{
    std::optional<SecretItemStoreError> failure;
    switch (request->operation) {
    case Operation::read:
        if (error == QKeychain::EntryNotFound) {
            failure = confirmNotFound(request->service, request->account, confirmationDeadline(*request))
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
    settle(request, std::move(failure), std::move(data));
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
                if (auto direct = readUnlockedItem(*request)) {
                    if (direct->ok()) {
                        settle(request, std::nullopt, std::move(*direct).value());
                    } else {
                        settle(request, direct->error(), QByteArray());
                    }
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
                        // QtKeychain's lookup takes the first item under the names, which may be
                        // another program's; once unlocked (its prompt answered), QtKeychain's own
                        // item is read instead where it can be.
                        if (auto own = readUnlockedItem(*request); own && own->ok()) {
                            Crypto::wipe(data);
                            data = std::move(*own).value();
                        }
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
                                                   std::move(lateAnswer), std::move(reader), deadline);
            if (!post<Job>(context, asked, configure)) {
                return notStarted();
            }
            g.current = request = std::move(asked);
        } else if (operation == Operation::read && g.current->operation == Operation::read &&
                   g.current->service == service && g.current->account == account) {
            request = g.current;
            request->deadline = std::max(request->deadline, deadline);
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

void QtKeychainSecretItemStore::closeSession(std::chrono::steady_clock::time_point deadline)
{
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    if (!QMetaObject::invokeMethod(
            m_context,
            [reader = m_reader, deadline, closed] {
                reader->close(deadline);
                closed->set_value();
            },
            Qt::QueuedConnection)) {
        return;
    }
    // The keychain thread may still be busy with a read, itself ended by its own deadline.
    done.wait_until(deadline);
}

void QtKeychainSecretItemStore::mayHaveUnlocked()
{
    std::shared_ptr<Request> waiting;
    {
        std::lock_guard lock(gate().mutex);
        waiting = gate().current;
    }
    if (!waiting || waiting->operation != Operation::read) {
        return;
    }
    // On the keychain thread, whose event loop turns while QtKeychain's job waits for the prompt.
    QMetaObject::invokeMethod(
        m_context,
        [waiting] {
            {
                std::lock_guard lock(gate().mutex);
                if (waiting->done) {
                    return;
                }
            }
            // Only an item that reads without a prompt answers: no second prompt is put up.
            if (auto direct = readUnlockedItem(*waiting); direct && direct->ok()) {
                settle(waiting, std::nullopt, std::move(*direct).value());
            }
        },
        Qt::QueuedConnection);
}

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
    // Named for a person who looks through the keyring; a failure costs only the name.
    if (m_labeler && keychainUsesSecretService()) {
        if (const QString label = m_labeler(service, account); !label.isEmpty()) {
            QMap<QString, QString> attributes;
            attributes.insert(QStringLiteral("server"), service);
            attributes.insert(QStringLiteral("user"), account);
            if (!SecretServiceReader::setLabel(attributes, label, Clock::now() + m_timeout)) {
                qCWarning(lcKeychain) << "The keyring item" << service << "kept QtKeychain's label";
            }
        }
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
