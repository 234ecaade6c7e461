/*
 * Maps each settings page to its stored text, its translated title and its symbol, and steps
 * through the pages in order. The raw texts stay untranslated because they are saved: altering one
 * makes a remembered page unreadable, and fromRawValueOrGeneral() then yields General.
 */
#include "Shell/SettingsPane.h"

#include <QCoreApplication>

namespace tambrel::SettingsPanes {

QString rawValue(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("general");
    case SettingsPane::history:
        return QStringLiteral("history");
    case SettingsPane::privacy:
        return QStringLiteral("privacy");
    case SettingsPane::shortcuts:
        return QStringLiteral("shortcuts");
    }
    return QStringLiteral("general");
}

std::optional<SettingsPane> fromRawValue(QStringView raw)
{
    // Compares against rawValue() rather than a second table, so both directions agree; a page
    // left out of allCases would never be found.
    for (const SettingsPane pane : allCases) {
        if (raw == rawValue(pane)) {
            return pane;
        }
    }
    return std::nullopt;
}

SettingsPane fromRawValueOrGeneral(QStringView raw)
{
    return fromRawValue(raw).value_or(SettingsPane::general);
}

QString title(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return QCoreApplication::translate("Harnix", "General");
    case SettingsPane::history:
        return QCoreApplication::translate("Harnix", "History");
    case SettingsPane::privacy:
        return QCoreApplication::translate("Harnix", "Privacy");
    case SettingsPane::shortcuts:
        return QCoreApplication::translate("Harnix", "Shortcuts");
    }
    return QString();
}

QString symbolName(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("gearshape");
    case SettingsPane::history:
        return QStringLiteral("clock.arrow.circlepath");
    case SettingsPane::privacy:
        return QStringLiteral("hand.raised");
    case SettingsPane::shortcuts:
        return QStringLiteral("keyboard");
    }
    return QString();
}

SettingsPane following(SettingsPane pane, int steps)
{
    const int count = int(allCases.size());
    // The inner remainder can be negative, so count is added before the second one: general (0)
    // with -1 gives -1, then 3, shortcuts. This relies on enumerator values matching positions in
    // allCases.
    const int index = ((int(pane) + steps) % count + count) % count;
    return allCases[size_t(index)];
}

} // namespace tambrel::SettingsPanes
