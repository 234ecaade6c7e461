#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tambrel {

// What the "About Harnix" window says: the program's name, its version, what it is, its licence,
// and where it keeps the history and the settings (the folders of this run, so a test run shows
// its own). A plain value; any thread.
struct AboutModel
{
    struct Row
    {
        QString label;
        QString value;

        bool operator==(const Row&) const = default;
    };

    QString version;
    QString historyFolder;
    QString settingsFolder;

    [[nodiscard]] static QString windowTitle(); // "About Harnix"
    [[nodiscard]] static QString name();        // "Harnix"
    [[nodiscard]] static QString description();
    [[nodiscard]] static QString licence();

    // "Version <version>".
    [[nodiscard]] QString versionLine() const;
    // "History" and "Settings" with their folders.
    [[nodiscard]] std::vector<Row> folders() const;
};

} // namespace tambrel
