#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tambrel {

// The save and open dialogs of history export and import. Each shows its dialog without waiting
// and calls the completion once on the main thread with the chosen path, or none when the user
// cancelled. Main thread only.
class TransferFileDialogs
{
public:
    using Completion = std::function<void(std::optional<QString> path)>;

    virtual ~TransferFileDialogs() = default;

    // A save dialog for the export, suggesting `suggestedName`, files of `extension`.
    virtual void chooseExportLocation(const QString& suggestedName, const QString& extension,
                                      Completion completion) = 0;
    // An open dialog for one existing file of any type.
    virtual void chooseImportFile(Completion completion) = 0;
};

} // namespace tambrel
