#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tambrel {

// The brand constants shared by the application, the brand-transition helper and user-visible
// texts. Pure; any thread.
namespace AppBrand {

// The user-visible brand name, also the bundle name of every current release.
inline constexpr QStringView name = u"Harnix";
// The application bundle's folder name under the current brand.
inline constexpr QStringView bundleName = u"Harnix.app";
// The bundle identifier shared by the current and all earlier releases.
inline constexpr QStringView legacyBundleIdentifier = u"com.pelgrove.Tambrel";
// Bundle folder names of earlier releases, in the order they are looked for.
inline constexpr std::array<QStringView, 3> legacyBundleNames = {u"Wistral.app", u"Dorvane.app",
                                                                 u"Tambrel.app"};

// Where a bundle at `bundlePath` (an absolute path) should move: beside it under `bundleName`, but
// only for a bundle of a current release (legacy identifier, display name `name`) that still sits
// under one of the legacy folder names. Nothing otherwise. Trailing slashes are ignored.
[[nodiscard]] std::optional<QString> relocationDestination(QStringView bundlePath,
                                                           const std::optional<QString>& bundleIdentifier,
                                                           const std::optional<QString>& displayName);

// The last path component of `path`, trailing slashes ignored ("/a/b.app/" gives "b.app").
[[nodiscard]] QString lastPathComponent(QStringView path);
// The folder holding the last path component, without trailing slash ("/" for a top-level entry).
[[nodiscard]] QString parentPath(QStringView path);

} // namespace AppBrand
} // namespace tambrel
