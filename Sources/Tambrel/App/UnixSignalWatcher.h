#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace tambrel {

// Turns termination signals (SIGTERM at logout, SIGINT from Ctrl+C, SIGHUP when the terminal
// goes) into a Qt signal delivered on the main event loop, so that the application quits the
// ordinary way and its shut-down writes everything. The handler only writes the signal number
// into a pipe; the notifier reads it on the main thread.
//
// One instance at a time (signal handlers are process-wide); the previous handlers come back when
// it is destroyed. Main thread.
class UnixSignalWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignalWatcher(std::initializer_list<int> numbers, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

    [[nodiscard]] bool isWatching() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tambrel
