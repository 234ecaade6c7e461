/*
 * Cuts slash-separated paths as plain text, without touching the file system, and uses the pieces
 * to decide whether a bundle should move to the current folder name. Both path functions drop
 * trailing slashes first, so the last component and its parent agree on where a path is cut.
 */
#include "Shell/AppBrand.h"

namespace tambrel::AppBrand {
namespace {

QStringView withoutTrailingSlashes(QStringView path)
{
    // A lone "/" must survive, so "///" shrinks to "/" and not to an empty path.
    while (path.size() > 1 && path.endsWith(u'/')) {
        path.chop(1);
    }
    return path;
}

} // namespace

QString lastPathComponent(QStringView path)
{
    const QStringView trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (trimmed == u"/") {
        return QStringLiteral("/");
    }
    return trimmed.mid(slash + 1).toString();
}

QString parentPath(QStringView path)
{
    QStringView trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0) {
        return QString();
    }
    // For "/a" the slash is at 0, and keeping one character gives "/". For "/x//y" the cut leaves
    // "/x/", which the second trim turns into "/x".
    return withoutTrailingSlashes(trimmed.left(slash == 0 ? 1 : slash)).toString();
}

std::optional<QString> relocationDestination(QStringView bundlePath,
                                             const std::optional<QString>& bundleIdentifier,
                                             const std::optional<QString>& displayName)
{
    if (!bundleIdentifier || *bundleIdentifier != legacyBundleIdentifier) {
        return std::nullopt;
    }
    if (!displayName || *displayName != name) {
        return std::nullopt;
    }
    if (!bundlePath.startsWith(u'/')) {
        return std::nullopt;
    }
    const QString last = lastPathComponent(bundlePath);
    bool isLegacyName = false;
    for (QStringView legacy : legacyBundleNames) {
        isLegacyName = isLegacyName || last == legacy;
    }
    if (!isLegacyName) {
        return std::nullopt;
    }
    const QString parent = parentPath(bundlePath);
    // The root parent is replaced by nothing, otherwise the result would begin with two slashes.
    return (parent == u"/" ? QString() : parent) + u'/' + bundleName.toString();
}

} // namespace tambrel::AppBrand
