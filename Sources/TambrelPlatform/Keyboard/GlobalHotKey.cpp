#include "Keyboard/GlobalHotKey.h"

namespace tambrel {

GlobalHotKey::GlobalHotKey(KeyGrabber& grabber, AccessibilityTrust& trust, std::function<void()> action)
    : m_grabber(grabber), m_trust(trust), m_action(std::move(action))
{
    m_grabber.setPressHandler([this](const KeyChord& chord) {
        if (m_grabbed && chord == *m_grabbed && m_action)
            m_action();
    });
}

GlobalHotKey::~GlobalHotKey()
{
    unregister();
    m_grabber.setPressHandler({});
}

std::optional<KeyChord> GlobalHotKey::chordFor(const HotKeyConfiguration& shortcut)
{
    const std::optional<uint8_t> keycode = KeyPositionMap::x11KeyCode(shortcut.keyCode);
    if (!keycode)
        return std::nullopt;
    return KeyChord{*keycode, ModifierRoles::fromHotKeyModifiers(shortcut.modifiers)};
}

bool GlobalHotKey::registerShortcut(const HotKeyConfiguration& shortcut)
{
    if (shortcut.requiresAccessibilityInterception() && !m_trust.isTrusted())
        return false;
    if (m_registered && *m_registered == shortcut && m_grabbed)
        return true;
    const std::optional<KeyChord> chord = chordFor(shortcut);
    if (!chord || !m_grabber.grab(*chord))
        return false;
    // The previous grab goes only now, after the new one holds. When both shortcuts are the same
    // key combination (they differ only in their text) the grab is one and the same and stays.
    if (m_grabbed && *m_grabbed != *chord)
        m_grabber.release(*m_grabbed);
    m_grabbed = chord;
    m_registered = shortcut;
    return true;
}

void GlobalHotKey::unregister()
{
    if (m_grabbed)
        m_grabber.release(*m_grabbed);
    m_grabbed.reset();
    m_registered.reset();
}

} // namespace tambrel
