#pragma once

#include <QMetaType>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tambrel {

// The application's appearance setting; stored as its raw text.
enum class AppearancePreference
{
    system,
    light,
    dark,
};

namespace AppearancePreferences {
// The order of the appearance picker.
inline constexpr std::array<AppearancePreference, 3> allCases = {
    AppearancePreference::system, AppearancePreference::light, AppearancePreference::dark};
QString rawValue(AppearancePreference appearance);
// "System", "Light", "Dark".
QString displayName(AppearancePreference appearance);
// Exactly the three raw values (case-sensitive); nothing otherwise.
std::optional<AppearancePreference> fromRawValue(QStringView raw);
// A stored value: absent or unknown text reads as system.
AppearancePreference fromStoredValue(const std::optional<QString>& storedValue);
} // namespace AppearancePreferences

} // namespace tambrel

// Carried by queued signals.
Q_DECLARE_METATYPE(tambrel::AppearancePreference)
