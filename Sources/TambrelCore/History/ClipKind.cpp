/*
 * Translates clip kinds to stored text and display labels, and stored text back to kinds. The
 * reverse lookup searches allCases through rawValue, so the two directions share one table. A new
 * kind needs a case in both switches and an entry in allCases, or it can be written but not read
 * back.
 */
#include "History/ClipKind.h"

namespace tambrel::ClipKinds {

QString rawValue(ClipKind kind)
{
    switch (kind) {
    case ClipKind::text: return QStringLiteral("text");
    case ClipKind::link: return QStringLiteral("link");
    case ClipKind::color: return QStringLiteral("color");
    case ClipKind::image: return QStringLiteral("image");
    case ClipKind::file: return QStringLiteral("file");
    case ClipKind::richText: return QStringLiteral("richText");
    }
    return QString();
}

std::optional<ClipKind> fromRawValue(QStringView raw)
{
    // The comparison is case-sensitive: "richText" is found, "richtext" gives nullopt.
    for (ClipKind kind : allCases) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

QString label(ClipKind kind)
{
    switch (kind) {
    case ClipKind::text: return QStringLiteral("Text");
    case ClipKind::link: return QStringLiteral("Link");
    case ClipKind::color: return QStringLiteral("Color");
    case ClipKind::image: return QStringLiteral("Image");
    case ClipKind::file: return QStringLiteral("File");
    case ClipKind::richText: return QStringLiteral("Rich Text");
    }
    return QString();
}

} // namespace tambrel::ClipKinds
