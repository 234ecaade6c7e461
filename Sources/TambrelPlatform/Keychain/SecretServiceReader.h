#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>

using GAsyncResult = struct _GAsyncResult;
using GCancellable = struct _GCancellable;
using GMainContext = struct _GMainContext;
using SecretItem = struct _SecretItem;
using SecretService = struct _SecretService;

namespace tambrel {

// Reads an item straight from the desktop's Secret Service (org.freedesktop.secrets on the session
// bus) through libsecret, when it is there and unlocked. The item is found once by its attributes
// and kept: each later read loads only its secret (one GetSecret of the item), which leaves nothing
// behind in libsecret, unlike its lookups. A kept item that is gone (removed, put in again as a new
// item, or the service restarted) is found afresh within the same read.
//
// libsecret opens the session with "dh-ietf1024-sha256-aes128-cbc-pkcs7": the secret crosses the
// bus in AES-128-CBC under a key agreed by Diffie-Hellman. A service that refuses that algorithm
// gets a plain session from libsecret; the reader closes it unused and reads nothing from that
// service again (its caller reads the item another way).
//
// Every reply is outside input: libsecret's proxies carry the Secret Service's interface, so GDBus
// refuses a reply of another type before libsecret reads it, and libsecret refuses a secret it
// cannot decrypt. Such a reply is a failed read, never taken as a missing item.
//
// A whole read ends by its deadline: whatever is still waited for then is cancelled. The reader's
// libsecret objects belong to a main context of its own, turned only while it reads or closes.
//
// Threads: one thread at a time; the destructor on any thread once no read runs.
class SecretServiceReader
{
public:
    static constexpr char kAlgorithm[] = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

    using Clock = std::chrono::steady_clock;

    struct Outcome
    {
        enum class Kind
        {
            read,        // `secret` holds the item's secret
            notUnlocked, // no unlocked item matches, or the service answered with an error of its own
            refused,     // the service offers no encrypted session (now or before)
            failed,      // a reply that does not fit, or a secret that cannot be decrypted
            timedOut,    // the deadline passed first
        };
        Kind kind = Kind::failed;
        QByteArray secret; // the caller wipes it
        QString message;   // the failure's description; never holds secret data
    };

    SecretServiceReader();
    // Ends the session without waiting for the service's answer.
    ~SecretServiceReader();
    SecretServiceReader(const SecretServiceReader&) = delete;
    SecretServiceReader& operator=(const SecretServiceReader&) = delete;

    // The secret of the first unlocked item with these attributes (an item that has at least them).
    [[nodiscard]] Outcome read(const QMap<QString, QString>& attributes, Clock::time_point deadline);

    // Ends the session with the service, waiting for its answer until `deadline` at most; a later
    // read opens a new one.
    void close(Clock::time_point deadline);

    // Whether the service refused the encrypted session; read() answers `refused` from then on.
    [[nodiscard]] bool refused() const { return m_refused; }

private:
    struct Pending;
    class Deadline;
    // Starts an asynchronous libsecret call through `start` and turns the reader's context until it
    // completed; the call's result (the caller unrefs it).
    template <typename Start>
    [[nodiscard]] GAsyncResult* await(Start start);
    Outcome readKept();
    Outcome open();
    void forget();
    void sendClose(Clock::time_point deadline);

    GMainContext* m_context = nullptr;
    GCancellable* m_cancellable = nullptr; // the current read's or close's
    SecretService* m_service = nullptr;
    SecretItem* m_item = nullptr;
    QMap<QString, QString> m_itemAttributes; // what m_item was found by
    bool m_refused = false;
    bool m_givenUp = false;    // the current read's deadline and its grace have passed
    bool m_itemLocked = false; // the last load of the kept item was refused as locked
};

} // namespace tambrel
