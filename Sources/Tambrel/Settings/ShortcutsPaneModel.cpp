/*
 * Feeds the Shortcuts pane with its texts and passes Reset on to the preferences. No message is
 * kept here: the store's error change is passed on as messageChanged, and the view then asks
 * message() again, which reads the store afresh. The caption, advice and key list are static and
 * need no instance.
 */
#include "Settings/ShortcutsPaneModel.h"

#include "Settings/SettingsText.h"
#include "Shell/HotKeyConfiguration.h"
#include "Shell/AppPreferences.h"
#include "Store/ClipboardStore.h"

namespace tambrel {

ShortcutsPaneModel::ShortcutsPaneModel(AppPreferences& preferences, ClipboardStore& store, QObject* parent)
    : QObject(parent), m_preferences(preferences), m_store(store)
{
    // The signal carries no text, so a receiver has to call message() to learn the new state,
    // which may also be none.
    connect(&store, &ClipboardStore::lastErrorChanged, this, &ShortcutsPaneModel::messageChanged);
}

void ShortcutsPaneModel::reset()
{
    // Using the ordinary setter announces and stores the reset like other changes, even when the
    // shortcut is already the default.
    m_preferences.setShortcut(HotKeyConfiguration::defaultShortcut());
}

std::optional<QString> ShortcutsPaneModel::message() const
{
    return m_store.lastError();
}

QString ShortcutsPaneModel::recordingCaption()
{
    return SettingsText::localized(
        "Click the shortcut, then type modifier key(s) plus one key. Escape cancels. Single-modifier "
        "shortcuts such "
        "as Alt+U need input access for reliable interception; multi-modifier shortcuts do not.");
}

std::optional<QString> ShortcutsPaneModel::desktopShortcutAdvice(bool waylandSession)
{
    if (!waylandSession) {
        return std::nullopt;
    }
    return SettingsText::localized(
        "On this Wayland desktop the shortcut works only while an X11 window is in front. To open the "
        "history from anywhere, bind a shortcut in the desktop's keyboard settings to the command "
        "Harnix: starting it again opens the history.");
}

std::vector<std::pair<QString, QString>> ShortcutsPaneModel::windowKeys()
{
    using SettingsText::localized;
    return {
        {HotKeyConfiguration::desktopText(HotKeyConfiguration::returnKeyCode, 0), localized("Copy the selected clip")},
        {HotKeyConfiguration::desktopText(HotKeyConfiguration::returnKeyCode, HotKeyConfiguration::optionMask),
         localized("Edit text before copying")},
        {HotKeyConfiguration::desktopText(HotKeyConfiguration::escapeKeyCode, 0), localized("Close the clipboard window")},
    };
}

} // namespace tambrel
