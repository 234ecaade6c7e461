/*
 * Maps the appearance setting to its stored text and its label, and back again. Reading searches
 * allCases through rawValue, so that switch alone defines the stored spelling, and fromStoredValue
 * adds the fallback.
 */
#include "Shell/AppearancePreference.h"

namespace tambrel {

QString AppearancePreferences::rawValue(AppearancePreference appearance)
{
    switch (appearance) {
    case AppearancePreference::system:
        return QStringLiteral("system");
    case AppearancePreference::light:
        return QStringLiteral("light");
    case AppearancePreference::dark:
        return QStringLiteral("dark");
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    return QString();
}

QString AppearancePreferences::displayName(AppearancePreference appearance)
{
    switch (appearance) {
    case AppearancePreference::system:
        return QStringLiteral("System");
    case AppearancePreference::light:
        return QStringLiteral("Light");
    case AppearancePreference::dark:
        return QStringLiteral("Dark");
    }
    return QString();
}

std::optional<AppearancePreference> AppearancePreferences::fromRawValue(QStringView raw)
{
    // An enumerator left out of allCases would still be written by rawValue but could not be read
    // back.
    for (AppearancePreference appearance : allCases) {
        if (rawValue(appearance) == raw) {
            return appearance;
        }
    }
    return std::nullopt;
}

AppearancePreference AppearancePreferences::fromStoredValue(const std::optional<QString>& storedValue)
{
    if (!storedValue) {
        return AppearancePreference::system;
    }
    return fromRawValue(*storedValue).value_or(AppearancePreference::system);
}

} // namespace tambrel
