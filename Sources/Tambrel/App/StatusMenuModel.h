#pragma once

#include <QString>

#include <vector>

namespace tambrel {

// What the tray item shows: its menu's entries for the current state, and its icon's state.
// Pure; main thread.
namespace StatusMenuModel {

enum class Command
{
    separator,
    open,
    toggleCapture,
    settings,
    checkForUpdates,
    clearNonFavorites,
    about,
    quit,
};

struct Entry
{
    Command command = Command::separator;
    QString title;
    QString shortcut; // portable key sequence text, empty for none
    bool enabled = true;

    bool operator==(const Entry&) const = default;
};

// "Open Harnix", "Pause Capture" or "Resume Capture", separator, "Settings…" (Ctrl+,),
// "Check for Updates…" (enabled only while the updater can check), "Clear Non-Favorites",
// separator, "About Harnix", "Quit Harnix" (Ctrl+Q).
[[nodiscard]] std::vector<Entry> entries(bool captureEnabled, bool canCheckForUpdates);

// "Harnix is capturing" or "Harnix capture is paused".
[[nodiscard]] QString iconDescription(bool captureEnabled);

} // namespace StatusMenuModel
} // namespace tambrel
