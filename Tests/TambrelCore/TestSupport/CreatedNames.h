#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tambrel::testing {

// Records the names of the entries created in one folder from construction on (inotify), so a test
// can see what a write made on its way, such as a temporary file that is gone by the time it
// returns.
class CreatedNames
{
public:
    explicit CreatedNames(const QString& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0) {
            m_watch =
                ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO);
        }
    }
    ~CreatedNames()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    CreatedNames(const CreatedNames&) = delete;
    CreatedNames& operator=(const CreatedNames&) = delete;

    bool watching() const { return m_fd >= 0 && m_watch >= 0; }

    // The names created since the last call, in order (moved in counts as created).
    QStringList take()
    {
        QStringList names;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) {
                    names.append(QFile::decodeName(event->name));
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_fd;
    int m_watch = -1;
};

} // namespace tambrel::testing
