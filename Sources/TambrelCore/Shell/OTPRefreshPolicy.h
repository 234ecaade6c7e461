#pragma once

namespace tambrel::OTPRefreshPolicy {

// Whether a one-time-code card keeps refreshing its code: only on the password-manager tab, only
// while the card is visible, and not when the card is embedded in the history list (which
// refreshes on its own schedule). Pure; any thread.
[[nodiscard]] constexpr bool shouldRefresh(bool isPasswordManagerTab, bool embeddedInHistory,
                                           bool cardIsVisible)
{
    return isPasswordManagerTab && cardIsVisible && !embeddedInHistory;
}

} // namespace tambrel::OTPRefreshPolicy
