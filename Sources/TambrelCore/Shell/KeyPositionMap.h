#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tambrel {

// Shortcuts store the virtual key codes of the Apple keyboard numbering (13 = W, 9 = V, 49 = Space)
// and the hot-key modifier mask of HotKeyConfiguration. This table maps those key codes to the
// X server's key codes by the key's position on the keyboard (evdev code + 8 under the usual
// evdev keymap), so a stored shortcut keeps meaning the same physical key whatever the layout.
// Pure data; any thread.
namespace KeyPositionMap {

struct Entry
{
    uint32_t keyCode;   // virtual key code as stored in a HotKeyConfiguration
    uint16_t evdevCode; // Linux input event code of the same key position
};

// Every mapped key, one entry per key code and per evdev code.
std::span<const Entry> entries();

// X server key code (evdev + 8) of a stored key code; nothing for a key without a position.
[[nodiscard]] std::optional<uint8_t> x11KeyCode(uint32_t keyCode);

// Stored key code of an X server key code; nothing for a key code the table does not hold.
[[nodiscard]] std::optional<uint32_t> keyCode(uint8_t x11KeyCode);

} // namespace KeyPositionMap

// The four modifier roles of a shortcut on the X side: command is Super, option is Alt, shift is
// Shift, control is Control. Which ModN bit carries Alt and Super is the server's modifier map and
// is resolved by the hot-key layer.
struct ModifierRoles
{
    bool super = false;
    bool alt = false;
    bool shift = false;
    bool control = false;

    bool operator==(const ModifierRoles&) const = default;

    // From a hot-key modifier mask; bits other than the four modifiers are ignored.
    static ModifierRoles fromHotKeyModifiers(uint32_t modifiers);
    // Back to the hot-key modifier mask.
    uint32_t hotKeyModifiers() const;
};

} // namespace tambrel
