#include "Keychain/SecretServiceReader.h"

#include "Foundation/CoreDumps.h"

// GLib's headers name a structure field `signals`, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
// For the session's object path, which the reader needs to close the session itself.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <cstring>

namespace tambrel {

namespace {

using Outcome = SecretServiceReader::Outcome;
using Clock = SecretServiceReader::Clock;

constexpr char kSessionInterface[] = "org.freedesktop.Secret.Session";
constexpr char kIsLocked[] = "org.freedesktop.Secret.Error.IsLocked";
// How long after its deadline a call that ignored the cancel is still waited for.
constexpr std::chrono::milliseconds kGrace{1000};

Outcome failure(Outcome::Kind kind, const char* message)
{
    return Outcome{kind, QByteArray(), QString::fromUtf8(message)};
}

// What a libsecret error means for a read: the deadline, the service's own answer (an error reply,
// which the caller's other way of reading gets too), or a reply that did not fit.
Outcome failure(GError* error)
{
    Outcome::Kind kind = Outcome::Kind::failed;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        kind = Outcome::Kind::timedOut;
    } else if (g_dbus_error_is_remote_error(error)) {
        kind = Outcome::Kind::notUnlocked;
    }
    Outcome outcome = failure(kind, error->message);
    g_error_free(error);
    return outcome;
}

bool isLockedError(const GError* error)
{
    gchar* name = g_dbus_error_get_remote_error(error);
    const bool locked = name && std::strcmp(name, kIsLocked) == 0;
    g_free(name);
    return locked;
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, G_MAXINT));
}

// Makes `context` the thread's default while it lives, so that libsecret's calls answer there.
class ThreadDefault
{
public:
    explicit ThreadDefault(GMainContext* context) : m_context(context)
    {
        g_main_context_push_thread_default(m_context);
    }
    ~ThreadDefault() { g_main_context_pop_thread_default(m_context); }
    ThreadDefault(const ThreadDefault&) = delete;
    ThreadDefault& operator=(const ThreadDefault&) = delete;

private:
    GMainContext* m_context;
};

} // namespace

// One call's answer; given up on after the deadline, it is freed by the answer when that comes.
struct SecretServiceReader::Pending
{
    GAsyncResult* result = nullptr;
    bool abandoned = false;

    static void done(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* pending = static_cast<Pending*>(data);
        if (pending->abandoned) {
            delete pending;
            return;
        }
        pending->result = G_ASYNC_RESULT(g_object_ref(result));
    }
};

// The current read's (or close's) cancellable and the timers that end it: at the deadline the
// calls under way are cancelled, and kGrace later no longer waited for.
class SecretServiceReader::Deadline
{
public:
    Deadline(SecretServiceReader& reader, Clock::time_point deadline) : m_reader(reader), m_default(reader.m_context)
    {
        m_reader.m_cancellable = g_cancellable_new();
        m_reader.m_givenUp = false;
        m_cancel = g_timeout_source_new(static_cast<guint>(millisecondsUntil(deadline)));
        g_source_set_callback(
            m_cancel,
            [](gpointer cancellable) {
                g_cancellable_cancel(G_CANCELLABLE(cancellable));
                return G_SOURCE_REMOVE;
            },
            m_reader.m_cancellable, nullptr);
        g_source_attach(m_cancel, m_reader.m_context);
        m_giveUp = g_timeout_source_new(static_cast<guint>(millisecondsUntil(deadline + kGrace)));
        g_source_set_callback(
            m_giveUp,
            [](gpointer reader) {
                static_cast<SecretServiceReader*>(reader)->m_givenUp = true;
                return G_SOURCE_REMOVE;
            },
            &m_reader, nullptr);
        g_source_attach(m_giveUp, m_reader.m_context);
    }
    ~Deadline()
    {
        g_source_destroy(m_cancel);
        g_source_unref(m_cancel);
        g_source_destroy(m_giveUp);
        g_source_unref(m_giveUp);
        g_clear_object(&m_reader.m_cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    SecretServiceReader& m_reader;
    ThreadDefault m_default;
    GSource* m_cancel = nullptr;
    GSource* m_giveUp = nullptr;
};

SecretServiceReader::SecretServiceReader() : m_context(g_main_context_new()) {}

SecretServiceReader::~SecretServiceReader()
{
    {
        ThreadDefault current(m_context);
        sendClose(Clock::now());
        forget();
        // What the objects left to be done on their context (their signal subscriptions' ends).
        while (g_main_context_iteration(m_context, FALSE)) {
        }
    }
    g_main_context_unref(m_context);
}

template <typename Start>
GAsyncResult* SecretServiceReader::await(Start start)
{
    auto* pending = new Pending;
    start(m_cancellable, &Pending::done, pending);
    while (!pending->result && !m_givenUp) {
        g_main_context_iteration(m_context, TRUE);
    }
    if (!pending->result) {
        // A call that ignored the cancel: the objects it works on are not used again.
        pending->abandoned = true;
        return nullptr;
    }
    GAsyncResult* result = pending->result;
    delete pending;
    return result;
}

void SecretServiceReader::forget()
{
    g_clear_object(&m_item);
    g_clear_object(&m_service);
    m_itemAttributes.clear();
}

Outcome SecretServiceReader::open()
{
    GError* error = nullptr;
    if (!m_service) {
        GAsyncResult* opened = await([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, done, data);
        });
        if (!opened) {
            return failure(Outcome::Kind::timedOut, "The secret service did not answer in time");
        }
        m_service = secret_service_open_finish(opened, &error);
        g_object_unref(opened);
        if (!m_service) {
            return failure(error);
        }
    }
    if (!secret_service_get_session_algorithms(m_service)) {
        SecretService* service = m_service;
        GAsyncResult* ensured =
            await([service](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_service_ensure_session(service, cancellable, done, data);
            });
        if (!ensured) {
            forget();
            return failure(Outcome::Kind::timedOut, "The secret service did not answer in time");
        }
        const bool ok = secret_service_ensure_session_finish(m_service, ensured, &error);
        g_object_unref(ensured);
        if (!ok) {
            // libsecret keeps no half-open session; the next read asks again.
            return failure(error);
        }
    }
    const gchar* algorithms = secret_service_get_session_algorithms(m_service);
    if (!algorithms || std::strcmp(algorithms, kAlgorithm) != 0) {
        // libsecret fell back to a plain session: nothing is read over it.
        sendClose(Clock::now());
        forget();
        m_refused = true;
        return failure(Outcome::Kind::refused, "The secret service offers no encrypted session");
    }
    return Outcome{Outcome::Kind::read, {}, {}};
}

Outcome SecretServiceReader::readKept()
{
    SecretItem* item = m_item;
    GAsyncResult* loaded = await([item](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_item_load_secret(item, cancellable, done, data);
    });
    if (!loaded) {
        forget();
        return failure(Outcome::Kind::timedOut, "The secret service did not answer in time");
    }
    GError* error = nullptr;
    const bool ok = secret_item_load_secret_finish(m_item, loaded, &error);
    g_object_unref(loaded);
    if (!ok) {
        m_itemLocked = isLockedError(error);
        return failure(error);
    }
    SecretValue* value = secret_item_get_secret(m_item);
    if (!value) {
        return failure(Outcome::Kind::failed, "The secret service sent no secret");
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    Outcome outcome{Outcome::Kind::read, QByteArray(bytes, static_cast<qsizetype>(length)), {}};
    secret_value_unref(value);
    CoreDumps::exclude(outcome.secret);
    return outcome;
}

Outcome SecretServiceReader::read(const QMap<QString, QString>& attributes, Clock::time_point deadline)
{
    if (m_refused) {
        return failure(Outcome::Kind::refused, "The secret service offers no encrypted session");
    }
    if (Clock::now() >= deadline) {
        return failure(Outcome::Kind::timedOut, "The secret service did not answer in time");
    }
    const Deadline bounded(*this, deadline);
    m_itemLocked = false;
    if (m_item && m_itemAttributes == attributes) {
        Outcome kept = readKept();
        if (kept.kind != Outcome::Kind::notUnlocked || m_itemLocked) {
            return kept;
        }
        // The service knows the item no longer (removed or put in anew), or the session (the
        // service restarted): found afresh, over a new session.
        sendClose(Clock::now());
        forget();
    }
    g_clear_object(&m_item);
    if (Outcome opened = open(); opened.kind != Outcome::Kind::read) {
        return opened;
    }

    GHashTable* wanted = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        g_hash_table_insert(wanted, g_strdup(it.key().toUtf8().constData()),
                            g_strdup(it.value().toUtf8().constData()));
    }
    SecretService* service = m_service;
    GAsyncResult* searched =
        await([service, wanted](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_search(service, nullptr, wanted, SECRET_SEARCH_NONE, cancellable, done, data);
        });
    g_hash_table_unref(wanted);
    if (!searched) {
        forget();
        return failure(Outcome::Kind::timedOut, "The secret service did not answer in time");
    }
    GError* error = nullptr;
    GList* found = secret_service_search_finish(m_service, searched, &error);
    g_object_unref(searched);
    if (error) {
        g_list_free_full(found, g_object_unref);
        return failure(error);
    }
    // The first match, unlocked ones first, as libsecret's lookup takes it.
    SecretItem* first = found ? SECRET_ITEM(g_object_ref(found->data)) : nullptr;
    g_list_free_full(found, g_object_unref);
    if (!first || secret_item_get_locked(first)) {
        g_clear_object(&first);
        return failure(Outcome::Kind::notUnlocked, "No unlocked item matches");
    }
    m_item = first;
    m_itemAttributes = attributes;
    Outcome outcome = readKept();
    if (outcome.kind == Outcome::Kind::notUnlocked && !m_itemLocked) {
        g_clear_object(&m_item);
    }
    return outcome;
}

void SecretServiceReader::sendClose(Clock::time_point deadline)
{
    const gchar* path = m_service ? secret_service_get_session_dbus_path(m_service) : nullptr;
    if (!path || !*path) {
        return;
    }
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(m_service));
    const gchar* name = g_dbus_proxy_get_name(G_DBUS_PROXY(m_service));
    if (!m_cancellable || Clock::now() >= deadline) {
        // No answer is waited for: the message is sent all the same.
        g_dbus_connection_call(bus, name, path, kSessionInterface, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
        return;
    }
    GAsyncResult* closed = await([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_dbus_connection_call(bus, name, path, kSessionInterface, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable, done, data);
    });
    if (closed) {
        GVariant* reply = g_dbus_connection_call_finish(bus, closed, nullptr);
        if (reply) {
            g_variant_unref(reply);
        }
        g_object_unref(closed);
    }
}

void SecretServiceReader::close(Clock::time_point deadline)
{
    {
        const Deadline bounded(*this, deadline);
        sendClose(deadline);
    }
    forget();
}

} // namespace tambrel
