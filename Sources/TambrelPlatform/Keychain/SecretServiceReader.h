#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <optional>

namespace tambrel {

// Reads an item straight from the desktop's Secret Service (org.freedesktop.secrets on the session
// bus) when it is there and unlocked: one SearchItems for its attributes and one GetSecrets, over a
// session opened on the first read and kept for the next ones.
//
// The session uses the algorithm "dh-ietf1024-sha256-aes128-cbc-pkcs7": the secret crosses the bus
// in AES-128-CBC under a key agreed by Diffie-Hellman, never in the clear. A service that refuses
// that algorithm is not asked again by this reader; its caller reads the item another way (never
// over a plain session). The session's key is kept out of core dumps; the key is wiped and the
// session closed when the reader is destroyed.
//
// Threads: read() from one thread at a time; the destructor on any thread once no read runs (it
// waits for the service to close the session, at most a second).
class SecretServiceReader
{
public:
    static constexpr char kAlgorithm[] = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

    SecretServiceReader() = default;
    ~SecretServiceReader();
    SecretServiceReader(const SecretServiceReader&) = delete;
    SecretServiceReader& operator=(const SecretServiceReader&) = delete;

    // The secret of the first unlocked item with exactly these attributes, decrypted. Nothing when
    // no unlocked item matches, the service refused the encrypted session (now or before), or
    // anything else fails; each call to the service waits at most `timeout`. The caller wipes the
    // bytes.
    std::optional<QByteArray> read(const QMap<QString, QString>& attributes,
                                   std::chrono::milliseconds timeout);

    // Whether the service refused the encrypted session; read() answers nothing from then on.
    bool refused() const { return m_refused; }

private:
    enum class Opened
    {
        yes,
        refused,
        failed,
    };
    Opened openSession(int timeout);
    // Ends the session with the service (waiting at most a second) and wipes its key.
    void closeSession();

    QString m_session; // the session's object path; empty while none is open
    QByteArray m_key;  // the session's AES-128 key
    bool m_refused = false;
};

} // namespace tambrel
