#include "Settings/GeneralPaneModel.h"

#include "Settings/SettingsText.h"
#include "Settings/SettingsViewModel.h"
#include "Shell/AppPreferences.h"
#include "Shell/UpdateController.h"

#include <algorithm>
#include <cmath>

namespace tambrel {

GeneralPaneModel::GeneralPaneModel(AppPreferences& preferences, UpdateController& updater,
                                   SettingsViewModel& view, SetLoginItem setLoginItem, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_updater(updater), m_view(view),
      m_setLoginItem(std::move(setLoginItem))
{
    // The setting announces its value before it holds it; the handler runs on the next turn, so a
    // revert it makes is a change of its own and not a nested one.
    connect(&preferences, &AppPreferences::launchAtLoginWillChange, this,
            &GeneralPaneModel::launchAtLoginChanged, Qt::QueuedConnection);
}

QString GeneralPaneModel::appearanceCaption(AppearancePreference appearance)
{
    return appearance == AppearancePreference::system
               ? SettingsText::localized("Follows the current system appearance.")
               : SettingsText::localized("Overrides the system for Harnix only.");
}

QString GeneralPaneModel::appearanceCaption() const
{
    return appearanceCaption(m_preferences.appearance());
}

int64_t GeneralPaneModel::minutesFromSeconds(double seconds)
{
    if (std::isnan(seconds)) {
        return defaultInactivityMinutes;
    }
    // Compared as doubles, before any conversion to an integer.
    const double minutes = std::round(seconds / 60.0);
    if (!(minutes < double(maximumInactivityMinutes))) {
        return maximumInactivityMinutes;
    }
    if (minutes < 1.0) {
        return 1;
    }
    return static_cast<int64_t>(minutes);
}

double GeneralPaneModel::secondsFromMinutes(int64_t minutes)
{
    return double(std::clamp<int64_t>(minutes, 1, maximumInactivityMinutes)) * 60.0;
}

int64_t GeneralPaneModel::inactivityMinutes() const
{
    return minutesFromSeconds(m_preferences.inactivitySeconds());
}

void GeneralPaneModel::setInactivityMinutes(int64_t minutes)
{
    m_preferences.setInactivitySeconds(secondsFromMinutes(minutes));
}

QString GeneralPaneModel::loginItemFailureMessage()
{
    return QStringLiteral("Harnix could not update the login item.");
}

void GeneralPaneModel::launchAtLoginChanged(bool enabled)
{
    const bool reverting = std::exchange(m_reverting, false);
    const LoginItemResult result = m_setLoginItem(enabled);
    if (result.ok()) {
        m_preferences.defaults().setBool(PreferenceKeys::launchAtLoginUserSet, true);
        return;
    }
    if (reverting) {
        // Neither state could be applied: the one message stands and the setting keeps its former
        // value.
        return;
    }
    m_view.setLaunchError(loginItemFailureMessage());
    m_reverting = true;
    m_preferences.setLaunchAtLogin(!enabled);
}

void GeneralPaneModel::setAutomaticallyChecksForUpdates(bool on)
{
    m_updater.setAutomaticallyChecksForUpdates(on);
}

void GeneralPaneModel::setAutomaticallyDownloadsUpdates(bool on)
{
    m_updater.setAutomaticallyDownloadsUpdates(on);
}

void GeneralPaneModel::checkForUpdates()
{
    m_updater.checkForUpdates();
}

} // namespace tambrel
