/*
 * Reads, writes, removes and sets aside one small file whose text is a mode's raw value. Reading
 * goes from checks on the name itself (existence, type, size) to opening and parsing, and ends in
 * one of three states, which target() reduces to a mode or nothing. No result is cached, so two
 * calls may differ if the file changes between them.
 */
#include "Store/ProtectionChangeRecord.h"

#include "Foundation/KeptFileName.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tambrel {
namespace {

// A record holds a mode's raw value; anything longer is not one and is not read.
constexpr off_t kLongestRecord = 64;

} // namespace

ProtectionChangeRecord::ProtectionChangeRecord(const QString& directory)
    : m_url(QDir::cleanPath(directory) + QStringLiteral("/history-protection-change"))
{
}

ProtectionChangeRecord::Reading ProtectionChangeRecord::read() const
{
    const auto damaged = [](QString problem) { return Reading{State::damaged, {}, std::move(problem)}; };
    struct stat st;
    // lstat looks at the name itself: a link is not followed, and so fails the ordinary-file test
    // below even when it points to a good record.
    if (::lstat(QFile::encodeName(m_url).constData(), &st) != 0) {
        // Only these two errors prove that nothing stands there; another one, such as a refused
        // permission, leaves that open and counts as damaged.
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        return damaged(FileSystemError{"lstat", m_url, errno}.message());
    }
    if (!S_ISREG(st.st_mode)) {
        return damaged(m_url + QStringLiteral(" is not an ordinary file"));
    }
    // Checked before reading, so a huge file is never loaded: 64 bytes pass, 65 do not.
    if (st.st_size > kLongestRecord) {
        return damaged(m_url + QStringLiteral(" is too long to name a protection mode"));
    }
    // Never waits: should the file have been replaced by a pipe since, it is refused.
    auto bytes = SecureFiles::readRegularFile(m_url);
    if (!bytes) {
        return damaged(bytes.error().message());
    }
    // write() adds no line end, but trimming accepts one.
    const std::optional<ArchiveProtectionMode> target =
        ArchiveProtectionModes::fromRawValue(QString::fromUtf8(*bytes).trimmed());
    if (!target) {
        return damaged(m_url + QStringLiteral(" names no protection mode"));
    }
    return {State::underWay, *target, {}};
}

std::optional<ArchiveProtectionMode> ProtectionChangeRecord::target() const
{
    const Reading reading = read();
    if (reading.state != State::underWay) {
        return std::nullopt;
    }
    return reading.target;
}

Expected<SecureFiles::Done, FileSystemError> ProtectionChangeRecord::write(ArchiveProtectionMode target) const
{
    // The folder has to exist before the file can be written into it.
    if (auto folder = SecureFiles::createPrivateFolders(SecureFiles::folderOf(m_url)); !folder) {
        return folder.error();
    }
    auto written = SecureFiles::writeAtomically(m_url, ArchiveProtectionModes::rawValue(target).toUtf8());
    if (!written) {
        return written.error();
    }
    return SecureFiles::Done{};
}

Expected<SecureFiles::Done, FileSystemError> ProtectionChangeRecord::remove() const
{
    // A missing file counts as removed, so the call can be repeated.
    if (::unlink(QFile::encodeName(m_url).constData()) != 0 && errno != ENOENT) {
        return FileSystemError{"unlink", m_url, errno};
    }
    return SecureFiles::Done{};
}

Expected<QString, FileSystemError> ProtectionChangeRecord::setAside(const Clock& clock) const
{
    return KeptFileName::moveAside(
        m_url, m_url + QStringLiteral(".corrupt-") + KeptFileName::stamp(clock.now()), QString());
}

} // namespace tambrel
