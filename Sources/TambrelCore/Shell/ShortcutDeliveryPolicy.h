#pragma once

namespace tambrel::ShortcutDeliveryPolicy {

// Whether a shortcut with `modifierCount` of the four modifiers (control, option, shift, command)
// needs the Accessibility permission: such one-modifier shortcuts cannot go through the ordinary
// hot-key grab and are delivered by intercepting key events instead. Pure; any thread.
[[nodiscard]] constexpr bool requiresAccessibility(int modifierCount)
{
    return modifierCount == 1;
}

} // namespace tambrel::ShortcutDeliveryPolicy
