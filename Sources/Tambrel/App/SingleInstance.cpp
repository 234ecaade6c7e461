#include "App/SingleInstance.h"

#include "Foundation/FolderTrust.h"
#include "Foundation/SecureFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace tambrel {
namespace {

Q_LOGGING_CATEGORY(lcInstance, "tambrel.instance")

constexpr qint64 kMaximumRequestSize = 64;

bool peerIsSameUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return false;
    }
    return credentials.uid == getuid();
}

} // namespace

QString SingleInstance::unreachableMessage(qint64 owner, const QString& folderProblem)
{
    const QString running = owner > 0 ? QStringLiteral("another copy of Harnix (process %1) runs").arg(owner)
                                      : QStringLiteral("another copy of Harnix runs");
    return running +
           QStringLiteral(
               " but cannot be reached: it does not listen in the folder of its socket, because ") +
           folderProblem +
           QStringLiteral(
               " The running copy has to be quit as well: it listens there only once started again.");
}

QString SingleInstance::unusableLockMessage(const QString& lockPath, int systemError)
{
    QString message = QStringLiteral("cannot use the lock file ") + lockPath;
    if (systemError != 0) {
        message += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(systemError));
    }
    return message;
}

int SingleInstance::probeLockFile(const QString& lockPath)
{
    const QByteArray path = QFile::encodeName(lockPath);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return errno == EEXIST ? 0 : errno;
    }
    ::close(fd);
    ::unlink(path.constData());
    return 0;
}

SingleInstance::SingleInstance(QString lockPath, QString socketPath, QObject* parent)
    : QObject(parent), m_lockPath(std::move(lockPath)), m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    m_report = nullptr;
    if (m_server != nullptr) {
        m_server->close();
    }
    m_lock.reset();
}

SingleInstance::Outcome SingleInstance::acquire(bool askToReopen, std::chrono::milliseconds patience)
{
    const QString folder = SecureFiles::folderOf(m_lockPath);
    auto made = SecureFiles::createPrivateFolders(folder);
    if (!made.ok()) {
        m_error = QStringLiteral("cannot use its data folder ") + folder + QStringLiteral(": ") +
                  made.error().message();
        return Outcome::failed;
    }
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Only a lock whose process has ended is stale: a busy copy keeps its lock however long.
    m_lock->setStaleLockTime(0);
    errno = 0;
    if (m_lock->tryLock(0)) {
        return becomePrimary();
    }
    // The lock file's own system call set it last (creating, or writing the lock's contents).
    const int systemError = errno;
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_error =
            m_lock->error() == QLockFile::PermissionError
                ? QStringLiteral("cannot write in its data folder ") + folder +
                      QStringLiteral(" (permission denied or a read-only file system)")
                : unusableLockMessage(m_lockPath, systemError != 0 ? systemError : probeLockFile(m_lockPath));
        return Outcome::failed;
    }
    qint64 owner = 0;
    QString host;
    QString program;
    if (m_lock->getLockInfo(&owner, &host, &program) && host == QSysInfo::machineHostName() &&
        hasEnded(owner)) {
        // Left by a copy that crashed or was killed: nobody waits for it.
        qCInfo(lcInstance) << "taking over the lock of ended process" << owner;
        if (m_lock->removeStaleLockFile() && m_lock->tryLock(0)) {
            return becomePrimary();
        }
    }
    m_lock.reset();
    if (!askToReopen) {
        return Outcome::handedOver;
    }
    return this->askToReopen(patience, owner) ? Outcome::handedOver : Outcome::failed;
}

SingleInstance::Outcome SingleInstance::becomePrimary()
{
    // QLockFile makes the lock as the umask allows (0644 under 022); it names this process and host,
    // and like every file of the data folder it is the user's alone.
    if (::chmod(QFile::encodeName(m_lockPath).constData(), 0600) != 0) {
        qCWarning(lcInstance) << "could not make the lock file private:" << std::strerror(errno);
    }
    // Without the socket a later launch cannot reach this copy, but the lock still keeps it away
    // from the files: run anyway.
    if (!listen()) {
        qCWarning(lcInstance).noquote() << m_error;
    }
    return Outcome::primary;
}

bool SingleInstance::hasEnded(qint64 processId)
{
    if (processId <= 0) {
        return false;
    }
    if (::kill(static_cast<pid_t>(processId), 0) != 0) {
        return errno == ESRCH;
    }
    // A process that ended but was not yet reaped by its parent still answers kill().
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z';
}

bool SingleInstance::socketFolderIsPrivate()
{
    // A missing folder (the short one in /tmp) is made, private; one that exists must be the user's
    // and changeable by nobody else, or another user could put their own socket in its place.
    const QString folder = SecureFiles::folderOf(m_socketPath);
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) == 0) {
        (void)::chmod(path.constData(), 0700); // whatever the umask
    } else if (errno != EEXIST) {
        m_error = QStringLiteral("cannot make the folder of its socket ") + folder + QStringLiteral(": ") +
                  QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (const std::optional<UntrustedFolder> untrusted = FolderTrust::check(folder)) {
        m_error = QStringLiteral("cannot listen in the folder of its socket: ") +
                  untrusted->message(QStringLiteral("XDG_RUNTIME_DIR"));
        return false;
    }
    return true;
}

bool SingleInstance::listen()
{
    if (!socketFolderIsPrivate()) {
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a copy that was killed: the lock proves nobody listens on it any more.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        m_error = QStringLiteral("cannot listen on ") + m_socketPath + QStringLiteral(": ") +
                  m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            qCWarning(lcInstance) << "refused a connection from another user";
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaximumRequestSize) {
                    socket->abort();
                }
                return;
            }
            const QByteArray line = socket->readLine(kMaximumRequestSize);
            if (line == reopenRequest) {
                socket->write(acknowledgement);
                socket->flush();
                emit reopenRequested();
            } else if (line == reportRequest && m_report) {
                socket->write(m_report() + '\n');
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::askToReopen(std::chrono::milliseconds patience, qint64 owner)
{
    // The running copy did not listen in a socket folder it could not trust, so nobody answers
    // there: say why at once instead of waiting for an answer.
    const QString folder = SecureFiles::folderOf(m_socketPath);
    if (const std::optional<UntrustedFolder> untrusted = FolderTrust::check(folder)) {
        m_error = unreachableMessage(owner, untrusted->message(QStringLiteral("XDG_RUNTIME_DIR")));
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < patience.count()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(500)) {
            // Whoever listens must be this user's own copy: another user's program could have
            // taken the name to swallow the hand-over.
            if (!peerIsSameUser(socket)) {
                m_error = QStringLiteral("the program listening on ") + m_socketPath +
                          QStringLiteral(" is not run by you; not handing over to it");
                return false;
            }
            socket.write(reopenRequest);
            socket.flush();
            while (socket.bytesAvailable() < qint64(qstrlen(acknowledgement)) &&
                   timer.elapsed() < patience.count() && socket.state() == QLocalSocket::ConnectedState) {
                socket.waitForReadyRead(200);
            }
            if (socket.readLine(kMaximumRequestSize) == acknowledgement) {
                return true;
            }
        }
        // The running copy may still be starting up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_error = owner > 0 ? QStringLiteral("another copy of Harnix (process %1) runs but does not answer; end it "
                                         "or wait until it responds")
                              .arg(owner)
                        : QStringLiteral("another copy of Harnix runs but does not answer on ") + m_socketPath;
    return false;
}

} // namespace tambrel
