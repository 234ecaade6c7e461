#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace tambrel {

// Keeps one running copy per data folder: two copies would write the same history and vault.
//
// The first copy holds a lock file (mode 0600) in the data folder (a lock left by a copy that
// crashed or was killed is taken over at once: its process is gone) and listens on a local socket
// (mode 0600, in a private folder of the user's, made when missing); a connection from another user
// is refused. A later copy finds the lock held, checks that the socket's listener runs as the same
// user, asks it to show its history, and ends; when the socket's folder is not the user's alone (the
// first copy did not listen there), it says so at once, naming the folder.
//
// Main thread; the blocking waits of acquire() happen before the event loop runs.
class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        primary,    // this process is the running copy; it listens unless errorString() says why not
        handedOver, // another copy runs (and was asked to reopen when wanted)
        failed,     // the lock or the socket could not be used; the reason is in errorString()
    };

    static constexpr const char* reopenRequest = "reopen\n";
    static constexpr const char* acknowledgement = "ok\n";
    // Asks for the report of a test run (answered only when a report is set).
    static constexpr const char* reportRequest = "report\n";

    SingleInstance(QString lockPath, QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens, or, when another copy holds it and `askToReopen` is true, asks
    // that copy to reopen, waiting up to `patience` for it to answer (it may still be starting).
    [[nodiscard]] Outcome acquire(bool askToReopen,
                                  std::chrono::milliseconds patience = std::chrono::milliseconds(5000));

    // Answers reportRequest with this line (plus a line feed). Only test runs set it.
    void setReport(std::function<QByteArray()> report) { m_report = std::move(report); }

    [[nodiscard]] const QString& errorString() const { return m_error; }

    // Stops listening and gives the lock up, as the destructor does: a later launch becomes the
    // running copy. For an end that leaves no time for destructors.
    void release();

    // What a start that cannot use the lock file says: the file and the system's reason for
    // `systemError` (an errno value; none for 0).
    [[nodiscard]] static QString unusableLockMessage(const QString& lockPath, int systemError);
    // What a later start says when the running copy (`owner`, 0 when unknown) cannot be reached
    // because the folder of its socket cannot be trusted (`folderProblem` names the folder, what is
    // wrong with it and how to put it right).
    [[nodiscard]] static QString unreachableMessage(qint64 owner, const QString& folderProblem);

    // Whether the process `processId` has ended (also when it waits, ended, for its parent).
    [[nodiscard]] static bool hasEnded(qint64 processId);
    [[nodiscard]] const QString& socketPath() const { return m_socketPath; }

signals:
    // A later launch asked this copy to come forward.
    void reopenRequested();

private:
    // The errno of creating the lock file where it is missing, when the lock did not keep it; 0
    // when it can be created (it is removed again) or exists.
    static int probeLockFile(const QString& lockPath);
    Outcome becomePrimary();
    // Before listening: makes the socket's folder when missing (not the folders above it) and checks
    // that it is the user's private folder; false with errorString() saying why not. A later launch
    // needs no such check: it hands over only to a listener of the same user.
    bool socketFolderIsPrivate();
    bool listen();
    // `owner`: the process named by the lock (0 when unknown), named in the error.
    bool askToReopen(std::chrono::milliseconds patience, qint64 owner);
    void acceptConnections();

    QString m_lockPath;
    QString m_socketPath;
    QString m_error;
    std::function<QByteArray()> m_report;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr; // child of this
};

} // namespace tambrel
