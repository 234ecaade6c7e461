#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <vector>

namespace tambrel {

// A feature that works only while the process holds the Accessibility permission. Stored and
// compared as its raw text.
enum class AccessibilityPurpose
{
    singleModifierShortcut,
    instantPaste,
};

namespace AccessibilityPurposes {
inline constexpr std::array<AccessibilityPurpose, 2> allCases = {AccessibilityPurpose::singleModifierShortcut,
                                                                 AccessibilityPurpose::instantPaste};
QString rawValue(AccessibilityPurpose purpose);
// Exactly the raw values (case-sensitive); nothing for any other text.
std::optional<AccessibilityPurpose> fromRawValue(QStringView raw);
} // namespace AccessibilityPurposes

// The Accessibility purposes currently required, normalised: each purpose at most once, in the
// order of AccessibilityPurposes::allCases. A plain value; any thread.
struct PermissionReadinessRequirements
{
    std::vector<AccessibilityPurpose> accessibilityPurposes;

    PermissionReadinessRequirements() = default;
    explicit PermissionReadinessRequirements(const std::vector<AccessibilityPurpose>& purposes);

    bool requiresAccessibility() const { return !accessibilityPurposes.empty(); }
    // "accessibility:" followed by the raw values joined by ","; nothing when no purpose is required.
    std::optional<QString> signature() const;

    bool operator==(const PermissionReadinessRequirements&) const = default;
};

namespace PermissionReadinessPolicy {

// What the settings require: nothing unless the shortcut needs Accessibility interception (instant
// paste alone never asks for the permission); then the shortcut, and instant paste when it is on.
[[nodiscard]] PermissionReadinessRequirements requirements(bool instantPasteEnabled,
                                                           bool shortcutRequiresAccessibility);

} // namespace PermissionReadinessPolicy
} // namespace tambrel
