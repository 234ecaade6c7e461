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
// for what a real gnome-keyring cannot show: a service that offers only "plain" sessions and
// refuses every other algorithm with org.freedesktop.DBus.Error.NotSupported. It holds one unlocked
// item, found by exactly the given attributes, whose secret it sends as it is (plain sessions carry
// secrets in the clear), and notes every call with the caller's unique bus name.
//
// It answers on a bus connection and a thread of its own, so the test's thread may block on a store
// that asks it. Any thread may read the calls.
class FakeSecretService
{
public:
    struct Call
    {
        QString sender; // the caller's unique name
        QString member;
        QString argument; // OpenSession's algorithm; empty for other calls
    };

    FakeSecretService(QMap<QString, QString> attributes, QByteArray secret);
    ~FakeSecretService();
    FakeSecretService(const FakeSecretService&) = delete;
    FakeSecretService& operator=(const FakeSecretService&) = delete;

    // Takes the service's name and object; false when either could not be taken.
    [[nodiscard]] bool start();

    [[nodiscard]] QList<Call> calls() const;

    struct State; // shared with the object that answers

private:
    std::shared_ptr<State> m_state;
    QDBusConnection m_connection;
    QThread* m_thread = nullptr;
    class Object;
    Object* m_object = nullptr;
};

} // namespace tambrel::testing
