#pragma once

#include <QMetaType>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tambrel {

// The pages of the settings window, in the order the window lists them. Stored (the remembered
// page) and used as toolbar item identifiers by their raw text.
enum class SettingsPane
{
    general,
    history,
    privacy,
    shortcuts,
};

namespace SettingsPanes {

inline constexpr std::array<SettingsPane, 4> allCases = {SettingsPane::general, SettingsPane::history,
                                                         SettingsPane::privacy, SettingsPane::shortcuts};

// "general", "history", "privacy", "shortcuts".
[[nodiscard]] QString rawValue(SettingsPane pane);
// Exactly one of the raw values (case-sensitive); nothing for any other text. Callers fall back to
// the General pane.
[[nodiscard]] std::optional<SettingsPane> fromRawValue(QStringView raw);
// The pane named by `raw`, the General pane when it names none.
[[nodiscard]] SettingsPane fromRawValueOrGeneral(QStringView raw);
// The pane `steps` places after `pane` in the window's order, going round at either end (-1: the
// one before), as Ctrl+Tab and Ctrl+Shift+Tab go through the tabs of a tab widget.
[[nodiscard]] SettingsPane following(SettingsPane pane, int steps);
// "General", "History", "Privacy", "Shortcuts", translated when a translation is installed.
[[nodiscard]] QString title(SettingsPane pane);
// The symbol of the pane's header and toolbar item: "gearshape", "clock.arrow.circlepath",
// "hand.raised", "keyboard".
[[nodiscard]] QString symbolName(SettingsPane pane);

} // namespace SettingsPanes
} // namespace tambrel

Q_DECLARE_METATYPE(tambrel::SettingsPane)
