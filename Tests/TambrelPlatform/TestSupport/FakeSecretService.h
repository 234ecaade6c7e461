#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>

class QThread;

namespace tambrel::testing {

// Stands in for the desktop's Secret Service (org.freedesktop.secrets) on a private session bus,
// for what a real gnome-keyring cannot show: a service that offers only "plain" sessions, and one
// that answers with replies of the wrong type, wrong secrets or not at all, as any process of the
// user could once it owns the name. It holds one unlocked item, found by the given attributes (an
// item matches a search for any part of them), whose secret it sends encrypted over a session of
// "dh-ietf1024-sha256-aes128-cbc-pkcs7" (a key agreed by Diffie-Hellman, then AES-128-CBC) or as it
// is over a plain one. It notes every call with the caller's unique bus name.
//
// It answers on a bus connection and a thread of its own, so the test's thread may block on a store
// that asks it. Any thread may read the calls.
class FakeSecretService
{
public:
    enum class Behaviour
    {
        honest,                 // answers as the Secret Service does
        plainSessionsOnly,      // refuses every algorithm but "plain" with NotSupported
        neverAnswers,           // takes every call and answers none
        searchTypedPairs,       // SearchItems answers (a(oo), ao)
        confirmationTypedPairs, // a search for exactly "server" and "user" answers (a(oo), a(oo))
        secretsTypedPaths,      // GetSecrets and GetSecret answer ao
        emptySecrets,           // GetSecrets answers an empty map
        publicKeyOne,           // OpenSession answers the public key 1
        publicKeyTypedText,     // OpenSession answers a text where the public key belongs
    };

    struct Call
    {
        QString sender; // the caller's unique name
        QString member;
        // OpenSession's algorithm, the session of GetSecret and GetSecrets, the session Close
        // ends; empty for other calls
        QString argument;
    };

    FakeSecretService(QMap<QString, QString> attributes, QByteArray secret,
                      Behaviour behaviour = Behaviour::honest);
    ~FakeSecretService();
    FakeSecretService(const FakeSecretService&) = delete;
    FakeSecretService& operator=(const FakeSecretService&) = delete;

    // Before start(): another program's item under names the item's too (the same attributes,
    // another schema), which every search that finds both lists first.
    void addForeignItem(QMap<QString, QString> attributes, QByteArray secret);

    // Takes the service's name and object; false when either could not be taken.
    [[nodiscard]] bool start();

    [[nodiscard]] QList<Call> calls() const;

    // Behaves so from the next call on (a service that stops answering while it is used, say).
    void setBehaviour(Behaviour behaviour);

    // Sends a collection's PropertiesChanged whose changed properties are typed as the Secret
    // Service never types them: an a(oo), then an ao; then one that says the collection was
    // unlocked, as it should be said.
    void announceUnlockAfterMisfits();

    // Sends `count` CollectionChanged signals for its collection as fast as the bus takes them, as
    // any program owning the service's name could; a collection's Locked property reads false.
    void floodCollectionChanged(int count);

    // The behaviour of this name ("honest", "never-answers", ...); false when there is none.
    static bool behaviourNamed(const QString& name, Behaviour* behaviour);

    struct State; // shared with the object that answers

private:
    std::shared_ptr<State> m_state;
    QDBusConnection m_connection;
    QThread* m_thread = nullptr;
    class Object;
    Object* m_object = nullptr;
};

} // namespace tambrel::testing
