#pragma once

#include "Shell/HotKeyConfiguration.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tambrel {

class AppPreferences;
class ClipboardActions;
class ClipboardStore;
class GlobalHotKey;

// Decides which shortcut the global hot key carries and what the user is told when the wanted one
// cannot be registered. Keeps three things in step: the shortcut setting and the last proven
// shortcut of the preferences, the shortcut in force (activeShortcut), and the hot key's grab.
// Problems go to the application's status line (lastError of the history store).
//
// Rules: a shortcut that registered once is remembered as proven; a one-modifier shortcut is never
// given up silently while Accessibility is missing (the readiness window is offered instead); some
// working shortcut is always kept when one can be; the two built-in shortcuts are the last resort.
//
// Writes of the shortcut setting made while a change of that setting is being delivered are made
// on the next turn of the event loop, after the change has been stored, so that they stick; such
// a write is dropped when the setting changed again meanwhile.
//
// Borrows everything it is given, which must outlive it. Main thread only.
class ShortcutRegistrationPolicy final : public QObject
{
    Q_OBJECT

public:
    // The readiness window as this policy sees it.
    struct Readiness
    {
        std::function<void()> showForced;             // showIfNeeded with force, no completion
        std::function<void()> configurationDidChange; // re-evaluate after a settings change
    };

    ShortcutRegistrationPolicy(AppPreferences& preferences, ClipboardActions& actions, ClipboardStore& store,
                               GlobalHotKey& hotKey, bool isBackgroundLaunch, Readiness readiness,
                               QObject* parent = nullptr);

    [[nodiscard]] const std::optional<HotKeyConfiguration>& activeShortcut() const { return m_active; }

    // Registers `wanted` and keeps the setting, the proven shortcut and the status line in step.
    // Both take their shortcut by value: they write the setting, which must not change it.
    void registerHotKey(HotKeyConfiguration wanted);
    // Switches to the first built-in shortcut (other than `rejected`) that registers.
    void activateBuiltInFallback(HotKeyConfiguration rejected);
    // The registration at start-up; call once, before subscribe().
    void configureInitialShortcut();
    // The user declined Accessibility (or it is missing at activation): back to a shortcut that
    // needs none.
    void revertPermissionDependentChoices();
    // From now on, reacts to every later change of the shortcut setting.
    void subscribe();

    // The built-in shortcuts, in the order they are tried.
    [[nodiscard]] static std::vector<HotKeyConfiguration> builtInShortcuts();

    // The status-line messages.
    [[nodiscard]] static QString needsAccessibilityMessage(const HotKeyConfiguration& wanted,
                                                           const HotKeyConfiguration& kept);
    [[nodiscard]] static QString usedElsewhereMessage(const HotKeyConfiguration& wanted);
    [[nodiscard]] static QString defaultReplacedMessage(const HotKeyConfiguration& refused,
                                                        const HotKeyConfiguration& fallback);
    [[nodiscard]] static QString nothingRegisteredMessage(const HotKeyConfiguration& refused);
    [[nodiscard]] static QString noBuiltInMessage();

private:
    void shortcutWillChange(const HotKeyConfiguration& value);
    void writeShortcutSetting(const HotKeyConfiguration& value);
    // Registers the first candidate that the hot key takes, without touching the setting.
    std::optional<HotKeyConfiguration> registerFirst(const std::vector<HotKeyConfiguration>& candidates);
    void setMessage(std::optional<QString> message);
    void later(std::function<void()> job);

    AppPreferences& m_preferences;
    ClipboardActions& m_actions;
    ClipboardStore& m_store;
    GlobalHotKey& m_hotKey;
    bool m_isBackgroundLaunch;
    Readiness m_readiness;
    std::optional<HotKeyConfiguration> m_active;
    // The value being delivered by the change handler right now.
    std::optional<HotKeyConfiguration> m_delivering;
};

} // namespace tambrel
