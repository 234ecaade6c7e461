/*
 * Derives from two settings which purposes need the Accessibility permission, and condenses them
 * into one text. requirements() collects the purposes and the constructor puts them into a fixed
 * order. The same set therefore compares equal and gives the same signature, in whatever order it
 * was collected.
 */
#include "Shell/PermissionReadinessPolicy.h"

#include <QStringList>

#include <algorithm>

namespace tambrel {

QString AccessibilityPurposes::rawValue(AccessibilityPurpose purpose)
{
    switch (purpose) {
    case AccessibilityPurpose::singleModifierShortcut:
        return QStringLiteral("singleModifierShortcut");
    case AccessibilityPurpose::instantPaste:
        return QStringLiteral("instantPaste");
    }
    return QString();
}

std::optional<AccessibilityPurpose> AccessibilityPurposes::fromRawValue(QStringView raw)
{
    // Searches through rawValue(), so both directions share one spelling of the names.
    for (AccessibilityPurpose purpose : allCases) {
        if (rawValue(purpose) == raw) {
            return purpose;
        }
    }
    return std::nullopt;
}

PermissionReadinessRequirements::PermissionReadinessRequirements(
    const std::vector<AccessibilityPurpose>& purposes)
{
    // Walking allCases instead of the argument both sorts and removes duplicates: {instantPaste,
    // singleModifierShortcut, instantPaste} becomes {singleModifierShortcut, instantPaste}. A
    // purpose absent from allCases would be dropped silently.
    for (AccessibilityPurpose purpose : AccessibilityPurposes::allCases) {
        if (std::find(purposes.begin(), purposes.end(), purpose) != purposes.end()) {
            accessibilityPurposes.push_back(purpose);
        }
    }
}

std::optional<QString> PermissionReadinessRequirements::signature() const
{
    if (accessibilityPurposes.empty()) {
        return std::nullopt;
    }
    QStringList raws;
    for (AccessibilityPurpose purpose : accessibilityPurposes) {
        raws.append(AccessibilityPurposes::rawValue(purpose));
    }
    // With both purposes this gives "accessibility:singleModifierShortcut,instantPaste"; changing
    // a raw value or the order of allCases changes the text.
    return QStringLiteral("accessibility:") + raws.join(QLatin1Char(','));
}

PermissionReadinessRequirements PermissionReadinessPolicy::requirements(bool instantPasteEnabled,
                                                                        bool shortcutRequiresAccessibility)
{
    if (!shortcutRequiresAccessibility) {
        return PermissionReadinessRequirements();
    }
    std::vector<AccessibilityPurpose> purposes{AccessibilityPurpose::singleModifierShortcut};
    if (instantPasteEnabled) {
        purposes.push_back(AccessibilityPurpose::instantPaste);
    }
    return PermissionReadinessRequirements(purposes);
}

} // namespace tambrel
