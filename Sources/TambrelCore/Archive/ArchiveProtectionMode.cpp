/*
 * Converts a mode to its text and back; the way back compares with rawValue for each mode, so the
 * match is exact and case-sensitive.
 */
#include "Archive/ArchiveProtectionMode.h"

namespace tambrel::ArchiveProtectionModes {

QString rawValue(ArchiveProtectionMode mode)
{
    switch (mode) {
    case ArchiveProtectionMode::localFile:
        return QStringLiteral("localFile");
    case ArchiveProtectionMode::keychain:
        return QStringLiteral("keychain");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("localFile");
}

std::optional<ArchiveProtectionMode> fromRawValue(const QString& text)
{
    for (const ArchiveProtectionMode mode : allCases) {
        if (rawValue(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

} // namespace tambrel::ArchiveProtectionModes
