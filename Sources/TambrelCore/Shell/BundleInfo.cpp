/*
 * Reads a few string values from a bundle's property list and works out from a program's path
 * which bundle holds it. read() loads the file and hands the bytes to parseInfoPlist, which passes
 * once through the top-level dictionary and pairs each key with the element after it.
 * bundleForExecutable looks only at the path text and does not check that anything exists there.
 */
#include "Shell/BundleInfo.h"

#include "Shell/AppBrand.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace tambrel {
namespace {

// Information files are small; a larger one is not read beyond this.
constexpr qint64 maximumInfoPlistBytes = 1024 * 1024;

} // namespace

BundleInfo BundleInfo::parseInfoPlist(const QByteArray& document)
{
    BundleInfo info;
    QXmlStreamReader xml(document);
    // Find the top-level dictionary.
    if (!xml.readNextStartElement() || xml.name() != u"plist" || !xml.readNextStartElement() ||
        xml.name() != u"dict") {
        return info;
    }
    QString pendingKey;
    while (xml.readNextStartElement()) {
        if (xml.name() == u"key") {
            pendingKey = xml.readElementText();
            continue;
        }
        std::optional<QString> value;
        if (xml.name() == u"string") {
            value = xml.readElementText();
        } else {
            // Consumes the whole element with its children, so keys inside a nested dictionary are
            // not taken for top-level ones.
            xml.skipCurrentElement();
        }
        if (pendingKey == u"CFBundleIdentifier") {
            info.identifier = value;
        } else if (pendingKey == u"CFBundleName") {
            info.name = value;
        } else if (pendingKey == u"CFBundleVersion") {
            info.version = value;
        } else if (pendingKey == u"TambrelDistribution") {
            info.distribution = value;
        } else if (pendingKey == u"CFBundleExecutable") {
            info.executable = value;
        }
        // A key serves one value only; a further value without its own key is then ignored.
        pendingKey.clear();
    }
    // The loop also ends on a parse error, so the values gathered until then are dropped here.
    if (xml.hasError()) {
        return BundleInfo();
    }
    return info;
}

std::optional<BundleInfo> BundleInfo::read(const QString& bundlePath)
{
    if (!QFileInfo(bundlePath).isDir()) {
        return std::nullopt;
    }
    QFile plist((bundlePath.endsWith(u'/') ? bundlePath : bundlePath + u'/') +
                QStringLiteral("Contents/Info.plist"));
    if (!plist.open(QIODevice::ReadOnly)) {
        return BundleInfo();
    }
    // A file cut off by the limit inside its dictionary ends too early for the parser and gives no
    // values.
    return parseInfoPlist(plist.read(maximumInfoPlistBytes));
}

std::optional<QString> BundleInfo::bundleForExecutable(const QString& executablePath)
{
    if (!executablePath.startsWith(u'/')) {
        return std::nullopt;
    }
    const QString macOS = AppBrand::parentPath(executablePath);
    const QString contents = AppBrand::parentPath(macOS);
    const QString bundle = AppBrand::parentPath(contents);
    if (AppBrand::lastPathComponent(macOS) != u"MacOS" ||
        AppBrand::lastPathComponent(contents) != u"Contents") {
        return std::nullopt;
    }
    const QString bundleName = AppBrand::lastPathComponent(bundle);
    // Four characters are just the suffix, so a folder named ".app" is refused while "a.app"
    // passes.
    if (!bundleName.endsWith(QStringLiteral(".app")) || bundleName.size() <= 4) {
        return std::nullopt;
    }
    return bundle;
}

} // namespace tambrel
