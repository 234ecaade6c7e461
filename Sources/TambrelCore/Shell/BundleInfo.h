#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tambrel {

// What an application bundle's information says, read by the application and by its
// brand-transition helper. A bundle is a folder "<name>.app" holding "Contents/Info.plist" and its
// program at "Contents/MacOS/<executable>". Each value is absent when missing or not a string.
// Value type; any thread.
struct BundleInfo
{
    std::optional<QString> identifier;   // "CFBundleIdentifier"
    std::optional<QString> name;         // "CFBundleName"
    std::optional<QString> version;      // "CFBundleVersion", a build number
    std::optional<QString> distribution; // "TambrelDistribution"
    std::optional<QString> executable;   // "CFBundleExecutable", the program's file name

    // The string values of a property-list document's top-level dictionary, by key. A document
    // that is not well-formed gives no values.
    [[nodiscard]] static BundleInfo parseInfoPlist(const QByteArray& document);
    // The information of the bundle folder at `bundlePath` (symbolic links followed): nothing when
    // no folder is there, no values when its information cannot be read.
    [[nodiscard]] static std::optional<BundleInfo> read(const QString& bundlePath);
    // The bundle holding a program at `executablePath` (an absolute path of the shape
    // "<folder>.app/Contents/MacOS/<program>"); nothing otherwise.
    [[nodiscard]] static std::optional<QString> bundleForExecutable(const QString& executablePath);
};

} // namespace tambrel
