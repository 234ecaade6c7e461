#pragma once

#include <QByteArray>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>

class QDBusMessage;

namespace tambrel {

// Reads an item straight from the desktop's Secret Service (org.freedesktop.secrets on the session
// bus) when it is there and unlocked: one SearchItems for its attributes and one GetSecrets, over a
// session opened on the first read and kept for the next ones.
//
// The session uses the algorithm "dh-ietf1024-sha256-aes128-cbc-pkcs7": the secret crosses the bus
// in AES-128-CBC under a key agreed by Diffie-Hellman, never in the clear. A service that refuses
// that algorithm is not asked again by this reader; its caller reads the item another way (never
// over a plain session). The session's key is kept out of core dumps and wiped with the session.
//
// Every reply is outside input (any process of the user may own the service's name): it is read
// only when its type is the one the Secret Service gives it, and a public key that is not one of
// the group, or a secret that does not decrypt, is refused. Such a reply is a failed read, never
// taken as a missing item. The session is opened before anything else is asked, so a service whose
// session does not fit is asked nothing more.
//
// A whole read ends by its deadline: each call waits only for what is left of it.
//
// Threads: read() and close() from one thread at a time; the destructor on any thread once no read
// runs.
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

    SecretServiceReader() = default;
    // Ends the session, waiting a moment at most for the service's answer.
    ~SecretServiceReader();
    SecretServiceReader(const SecretServiceReader&) = delete;
    SecretServiceReader& operator=(const SecretServiceReader&) = delete;

    // The secret of the first unlocked item with exactly these attributes, decrypted.
    [[nodiscard]] Outcome read(const QMap<QString, QString>& attributes, Clock::time_point deadline);
    // The same for the first of `searches` that matches any item, locked or not: the narrowest
    // first, so that an item of another program under the same names is read only when the
    // narrower search finds nothing at all.
    [[nodiscard]] Outcome read(const QList<QMap<QString, QString>>& searches, Clock::time_point deadline);

    // The items with exactly these attributes, as SearchItems lists them (unlocked, locked); needs
    // no session. An outcome other than `read` when the service did not answer by the deadline,
    // answered with an error of its own (notUnlocked), or with a reply of another type (failed).
    // Any thread.
    struct Found
    {
        Outcome outcome;
        QList<QDBusObjectPath> unlocked;
        QList<QDBusObjectPath> locked;
    };
    [[nodiscard]] static Found search(const QMap<QString, QString>& attributes, Clock::time_point deadline);

    // Gives every unlocked item with exactly these attributes `label`, the name a keyring manager
    // shows; the attributes the items are found by stay. Whether each one took it by the deadline.
    // Any thread.
    [[nodiscard]] static bool setLabel(const QMap<QString, QString>& attributes, const QString& label,
                                       Clock::time_point deadline);

    // Ends the session with the service, waiting for its answer until `deadline` at most (with no
    // time left, the service ends it when this process leaves the bus); a later read opens a new one.
    void close(Clock::time_point deadline);

    // Whether the service refused the encrypted session; read() answers `refused` from then on.
    [[nodiscard]] bool refused() const { return m_refused; }

private:
    // Opens the session; an outcome of kind `read` when it is open.
    Outcome openSession(Clock::time_point deadline);
    // The service's answer to `call`, waited for until `deadline`; an outcome other than `read`
    // when it is none, an error, or not of `signature`.
    static Outcome ask(const QDBusMessage& call, const char* signature, Clock::time_point deadline,
                       QDBusMessage* reply);

    QString m_session; // the session's object path; empty while none is open
    QByteArray m_key;  // the session's AES-128 key
    bool m_refused = false;
};

} // namespace tambrel
