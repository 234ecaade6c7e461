#pragma once

#include "Foundation/Expected.h"
#include "Foundation/FileSystemError.h"
#include "Shell/AppearancePreference.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <variant>

namespace tambrel {

class AppPreferences;
class SettingsViewModel;
class UpdateController;

// The rules of the General settings pane: the appearance caption, the inactivity time shown in
// whole minutes over the setting in seconds, the login item that follows its switch, and the
// update switches written to the updater.
//
// Login item: every change of the launch-at-login setting while the pane exists installs or
// removes the item. A failure shows "Harnix could not update the login item." and puts the switch
// back, which applies the former state again; should that fail too, the handler stops there with
// the one message (it never reverts a revert).
//
// Main thread only. The preferences, the view model and the updater must outlive it.
class GeneralPaneModel final : public QObject
{
    Q_OBJECT

public:
    using LoginItemResult = Expected<std::monostate, FileSystemError>;
    // Installs (true) or removes (false) the login item.
    using SetLoginItem = std::function<LoginItemResult(bool enabled)>;

    // The longest inactivity time, in minutes: its milliseconds still fit a timer's 32-bit count.
    static constexpr int64_t maximumInactivityMinutes = 35791;
    // Shown for a stored time that is not a number.
    static constexpr int64_t defaultInactivityMinutes = 5;

    GeneralPaneModel(AppPreferences& preferences, UpdateController& updater, SettingsViewModel& view,
                     SetLoginItem setLoginItem, QObject* parent = nullptr);

    // "Follows the current system appearance." for system, else "Overrides the system for Harnix
    // only.".
    static QString appearanceCaption(AppearancePreference appearance);
    QString appearanceCaption() const;

    // Stored seconds as whole minutes, halves away from zero, kept within 1 and the maximum (a
    // value too large or infinite shows the maximum; one that is not a number the default).
    static int64_t minutesFromSeconds(double seconds);
    // Minutes as seconds to store, the minutes kept within 1 and the maximum first.
    static double secondsFromMinutes(int64_t minutes);
    int64_t inactivityMinutes() const;
    void setInactivityMinutes(int64_t minutes);

    // The login-item handler, run with each new value of the setting (the pane connects it).
    void launchAtLoginChanged(bool enabled);

    void setAutomaticallyChecksForUpdates(bool on);
    void setAutomaticallyDownloadsUpdates(bool on);
    void checkForUpdates();

    static QString loginItemFailureMessage();

private:
    AppPreferences& m_preferences;
    UpdateController& m_updater;
    SettingsViewModel& m_view;
    SetLoginItem m_setLoginItem;
    // The handler is applying the former state after a failure.
    bool m_reverting = false;
};

} // namespace tambrel
