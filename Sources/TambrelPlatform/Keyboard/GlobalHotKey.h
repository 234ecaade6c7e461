#pragma once

#include "Keyboard/KeyGrabber.h"
#include "Keyboard/KeySynthesizer.h"
#include "Shell/HotKeyConfiguration.h"

#include <functional>
#include <optional>

namespace tambrel {

// The one global shortcut that brings up the history. On X11 every shortcut, whatever its number
// of modifiers, is delivered by a desktop-wide key grab on the key's position; a shortcut with a
// single modifier is accepted only while key interception is trusted, as elsewhere.
//
// Ownership: borrows the grabber and the trust check, which must outlive it.
// Thread: main thread. `action` runs on the main thread in a later turn of the event loop, once
// per press.
class GlobalHotKey
{
public:
    GlobalHotKey(KeyGrabber& grabber, AccessibilityTrust& trust, std::function<void()> action);
    ~GlobalHotKey();

    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Makes `shortcut` the delivered shortcut. True on success or when it is already in force.
    // On a refusal (another application holds the key, the key has no position on the keyboard,
    // or a one-modifier shortcut without trust) the shortcut in force stays in force.
    [[nodiscard]] bool registerShortcut(const HotKeyConfiguration& shortcut);
    // Removes all delivery and forgets the registered shortcut.
    void unregister();

    [[nodiscard]] const std::optional<HotKeyConfiguration>& registeredShortcut() const { return m_registered; }

    // The grab that stands for `shortcut`: the key's X key code by position and its modifier roles.
    [[nodiscard]] static std::optional<KeyChord> chordFor(const HotKeyConfiguration& shortcut);

private:
    KeyGrabber& m_grabber;
    AccessibilityTrust& m_trust;
    std::function<void()> m_action;
    std::optional<HotKeyConfiguration> m_registered;
    std::optional<KeyChord> m_grabbed;
};

} // namespace tambrel
