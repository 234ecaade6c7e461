#pragma once

#include <QObject>
#include <QString>

class QDBusMessage;
Q_MOC_INCLUDE(<QDBusMessage>)

namespace tambrel {

// Follows the session's secret service (org.freedesktop.secrets) over D-Bus and says when a key
// kept there may have become readable: a collection's `Locked` property turned false, or the
// service itself appeared on the bus (it may start after the application at login). Whatever could
// not read its key from a locked keyring tries again then, without waiting for a restart.
//
// Without a session bus it never signals. Thread: main thread (the thread it was made on).
class SecretServiceLockWatcher final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* serviceName = "org.freedesktop.secrets";

    explicit SecretServiceLockWatcher(QObject* parent = nullptr);

    // Whether the session bus carries its signals to this object.
    [[nodiscard]] bool isListening() const { return m_listening; }

signals:
    // A collection was unlocked, or the secret service started.
    void mayHaveUnlocked();

private slots:
    void propertiesChanged(const QDBusMessage& message);
    void collectionChanged(const QDBusMessage& message);

private:
    bool m_listening = false;
};

} // namespace tambrel
