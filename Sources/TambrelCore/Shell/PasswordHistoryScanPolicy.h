#pragma once

#include <optional>

namespace tambrel::PasswordHistoryScanPolicy {

// Whether the password manager should scan the clip history for logins: never while it is off;
// always when the user asked for it; otherwise when the vault was never scanned or was scanned
// by another version of the scan rules. Pure; any thread.
[[nodiscard]] constexpr bool shouldScan(bool isEnabled, std::optional<int> savedVersion, int currentVersion,
                                        bool explicitlyRequested)
{
    if (!isEnabled) {
        return false;
    }
    if (explicitlyRequested) {
        return true;
    }
    return !savedVersion.has_value() || *savedVersion != currentVersion;
}

} // namespace tambrel::PasswordHistoryScanPolicy
