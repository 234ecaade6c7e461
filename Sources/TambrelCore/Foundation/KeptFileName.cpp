#include "Foundation/KeptFileName.h"

#include "Foundation/SecureFiles.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace tambrel::KeptFileName {

QString stamp(Date at)
{
    QString text = toQDateTime(at).toUTC().toString(Qt::ISODate);
    text.replace(u':', u'-');
    return text;
}

bool entryExists(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

std::optional<QString> firstFree(const QString& base, const QString& suffix, const Taken& taken)
{
    for (int counter = 1; counter <= kMostCandidates; ++counter) {
        const QString candidate =
            base + (counter == 1 ? QString() : QStringLiteral("-%1").arg(counter)) + suffix;
        if (!taken(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Expected<QString, FileSystemError> moveAside(const QString& from, const QString& base, const QString& suffix,
                                             const Taken& taken)
{
    // A name another writer takes between the choice and the move is passed over; a few such
    // races in a row are a failure rather than a loop.
    for (int attempt = 0;; ++attempt) {
        const std::optional<QString> aside = firstFree(base, suffix, taken);
        if (!aside) {
            return FileSystemError{"rename", base + suffix, EEXIST};
        }
        auto moved = SecureFiles::moveWithoutReplacing(from, *aside);
        if (moved) {
            return *aside;
        }
        if (moved.error().code != EEXIST || attempt == 8) {
            return moved.error();
        }
    }
}

} // namespace tambrel::KeptFileName
