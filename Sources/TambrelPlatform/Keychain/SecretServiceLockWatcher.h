#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusMessage;
Q_MOC_INCLUDE(<QDBusMessage>)

namespace tambrel {

// Follows the session's secret service (org.freedesktop.secrets) over D-Bus and says when a key
// kept there may have become readable: a collection's `Locked` property turned false, or the
// service itself appeared on the bus (it may start after the application at login). Whatever could
// not read its key from a locked keyring tries again then, without waiting for a restart.
//
// Any program of the user can own the service's name and send these signals by the thousand: at
// most one question about a collection's lock is in flight, changes announced meanwhile are folded
// into the next one, and the signal is given only when a collection turns unlocked (from locked, or
// not known yet), never again for one that stays unlocked.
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
    // Asks the collection at `path` whether it is locked, unless a question is in flight: then it
    // is asked once that one is answered.
    void askLocked(const QString& path);
    // What a collection said of its lock; signals when it turned unlocked.
    void noteLocked(const QString& path, bool locked);

    // At most this many collections wait to be asked, and this many have a known lock: a service
    // holds a few; more are not followed one by one.
    static constexpr qsizetype kMostWaiting = 8;
    static constexpr qsizetype kMostKnown = 32;

    bool m_listening = false;
    bool m_asking = false;
    QStringList m_waiting;
    QHash<QString, bool> m_known; // collection path -> locked
};

} // namespace tambrel
