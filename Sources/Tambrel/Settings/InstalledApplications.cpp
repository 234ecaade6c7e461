/*
 * Walks the "applications" folder of each data folder, turns the desktop entries into id and name
 * pairs and sorts them. The folders are read in the order given, and the set of ids already seen,
 * shared across them, lets the first entry for an id win.
 */
#include "Settings/InstalledApplications.h"

#include "Foundation/UnicodeText.h"
#include "Workspace/DesktopEntry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace tambrel {

namespace {

// Entries above this size are no desktop entries worth reading.
constexpr qint64 maximumEntryBytes = 256 * 1024;

} // namespace

std::vector<InstalledApplications::Application> InstalledApplications::list(const QStringList& dataFolders)
{
    std::vector<Application> found;
    QSet<QString> seen;
    for (const QString& folder : dataFolders) {
        const QDir applications(folder + QStringLiteral("/applications"));
        if (!applications.exists()) {
            continue;
        }
        QDirIterator entries(applications.path(), {QStringLiteral("*.desktop")}, QDir::Files,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            QString id = applications.relativeFilePath(path);
            // The size of the literal counts its terminating null, so 9 - 1 = 8 characters go:
            // "kde/Foo.desktop" becomes "kde/Foo", then "kde-Foo".
            id.chop(int(sizeof(".desktop") - 1));
            id.replace(u'/', u'-');
            if (seen.contains(id)) {
                continue;
            }
            seen.insert(id); // an earlier folder's entry, even a hidden one, hides later ones
            QFile file(path);
            // An entry too large or unreadable is left out, yet its id stays in `seen` and still
            // hides later folders' entries.
            if (file.size() > maximumEntryBytes || !file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QHash<QByteArray, QByteArray> keys = DesktopEntry::mainGroup(file.readAll());
            const QString name = UnicodeText::fromUtf8(keys.value("Name"));
            if (name.isEmpty() || keys.value("NoDisplay") == "true" || keys.value("Hidden") == "true") {
                continue;
            }
            found.push_back({id, name});
        }
    }
    std::sort(found.begin(), found.end(), [](const Application& a, const Application& b) {
        const int byName = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        // Names that differ only in case compare as equal here. Ids are unique in the list, so
        // they settle the order whatever sequence the disk returned.
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    return found;
}

} // namespace tambrel
