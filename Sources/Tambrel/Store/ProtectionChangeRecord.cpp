#include "Store/ProtectionChangeRecord.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tambrel {

ProtectionChangeRecord::ProtectionChangeRecord(const QString& directory)
    : m_url(QDir::cleanPath(directory) + QStringLiteral("/history-protection-change"))
{
}

bool ProtectionChangeRecord::exists() const
{
    struct stat st;
    return ::lstat(QFile::encodeName(m_url).constData(), &st) == 0;
}

std::optional<ArchiveProtectionMode> ProtectionChangeRecord::target() const
{
    QFile file(m_url);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return ArchiveProtectionModes::fromRawValue(QString::fromUtf8(file.read(64)).trimmed());
}

Expected<SecureFiles::Done, FileSystemError> ProtectionChangeRecord::write(ArchiveProtectionMode target) const
{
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
    if (::unlink(QFile::encodeName(m_url).constData()) != 0 && errno != ENOENT) {
        return FileSystemError{"unlink", m_url, errno};
    }
    return SecureFiles::Done{};
}

} // namespace tambrel
