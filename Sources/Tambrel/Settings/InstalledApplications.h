#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tambrel {

// The applications installed for the user, as their desktop entries name them: the desktop-file
// id (what the capture exclusions compare) and the display name. Stateless; reads the disk on
// every call, so callers run it off the main thread.
class InstalledApplications
{
public:
    struct Application
    {
        QString id;   // "org.gnome.TextEditor"; entries in subfolders join the folders with '-'
        QString name; // the entry's Name

        bool operator==(const Application&) const = default;
    };

    // Every "applications" folder under `dataFolders` (earlier folders win for the same id),
    // entries that are hidden, not shown in menus or without a name left out, sorted by name
    // (case-insensitive), then id.
    [[nodiscard]] static std::vector<Application> list(const QStringList& dataFolders);
};

} // namespace tambrel
