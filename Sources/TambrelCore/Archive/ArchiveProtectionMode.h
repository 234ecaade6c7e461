#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tambrel {

// Where the archive key of the history and password-vault files lives.
enum class ArchiveProtectionMode
{
    localFile, // the key file "Local Protection/archive.key" in the data folder
    keychain,  // the desktop secret service item
};

namespace ArchiveProtectionModes {

inline constexpr std::array<ArchiveProtectionMode, 2> allCases{ArchiveProtectionMode::localFile,
                                                               ArchiveProtectionMode::keychain};

// "localFile" or "keychain".
QString rawValue(ArchiveProtectionMode mode);
// The mode of a raw value; nothing for any other text.
std::optional<ArchiveProtectionMode> fromRawValue(const QString& text);
// The mode the application runs in for a stored preference text: keychain only for "keychain".
inline ArchiveProtectionMode fromPreference(const QString& text)
{
    return text == QLatin1String("keychain") ? ArchiveProtectionMode::keychain
                                             : ArchiveProtectionMode::localFile;
}

} // namespace ArchiveProtectionModes

} // namespace tambrel
