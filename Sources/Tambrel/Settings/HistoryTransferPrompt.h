#pragma once

#include <QString>

namespace tambrel {

// What the history transfer password sheet is for: writing the history to a file chosen in a save
// dialog, or merging the archive in a file chosen in an open dialog. A plain value.
struct HistoryTransferPrompt
{
    enum class Kind
    {
        exportFile,
        importFile,
    };

    Kind kind = Kind::exportFile;
    QString path;

    static HistoryTransferPrompt exportTo(QString path) { return {Kind::exportFile, std::move(path)}; }
    static HistoryTransferPrompt importFrom(QString path) { return {Kind::importFile, std::move(path)}; }

    // "export:" or "import:" followed by the path: a prompt for another file or the other
    // direction is another sheet.
    QString id() const;
    // The file name shown in the sheet's footer.
    QString fileName() const;

    bool operator==(const HistoryTransferPrompt&) const = default;
};

} // namespace tambrel
