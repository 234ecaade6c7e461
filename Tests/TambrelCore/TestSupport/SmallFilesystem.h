#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tambrel::testing {

// A filesystem of a few MiB of its own (tmpfs), mounted on a new folder, for what a disk with no
// byte free or a read-only disk does to the program: fill() takes its last byte, release() gives
// the space back. Mounting needs root (the tests run as root in CI): elsewhere mounted() is false
// and why() says so, for the test to skip. Unmounted lazily at the end, so that a program still
// holding a file there does not keep it.
class SmallFilesystem
{
public:
    explicit SmallFilesystem(const QString& folder, int mebibytes = 3) : m_folder(folder)
    {
        if (::geteuid() != 0) {
            m_why = QStringLiteral("mounting a small filesystem needs root");
            return;
        }
        if (!QDir().mkpath(folder)) {
            m_why = QStringLiteral("could not make ") + folder;
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(mebibytes) + "m,mode=0700";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0) {
            m_why =
                QStringLiteral("mounting a tmpfs failed: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }
    ~SmallFilesystem()
    {
        if (m_mounted) {
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        }
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString folder() const { return m_folder; }

    // Writes a filler file until not one byte is free; true when it got there.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(fillerPath()).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        const QByteArray block(4096, 'x');
        while (::write(fd, block.constData(), 4096) > 0) {
        }
        // A last partial page, byte by byte.
        while (::write(fd, block.constData(), 1) > 0) {
        }
        ::close(fd);
        return bytesFree() == 0;
    }
    // Removes the filler: the space is free again.
    bool release() { return QFile::remove(fillerPath()); }
    // Makes the filesystem read-only, or writable again.
    bool setReadOnly(bool readOnly)
    {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs", flags, nullptr) == 0;
    }

    int64_t bytesFree() const
    {
        struct statvfs st;
        if (::statvfs(QFile::encodeName(m_folder).constData(), &st) != 0) {
            return -1;
        }
        return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    }

private:
    QString fillerPath() const { return m_folder + QStringLiteral("/filler"); }

    QString m_folder;
    QString m_why;
    bool m_mounted = false;
};

} // namespace tambrel::testing
