/*
 * Derives a prompt's identity from its direction and path, and its display name from the path's
 * last component.
 */
#include "Settings/HistoryTransferPrompt.h"

#include <QFileInfo>

namespace tambrel {

QString HistoryTransferPrompt::id() const
{
    return (kind == Kind::exportFile ? QStringLiteral("export:") : QStringLiteral("import:")) + path;
}

QString HistoryTransferPrompt::fileName() const
{
    return QFileInfo(path).fileName();
}

} // namespace tambrel
