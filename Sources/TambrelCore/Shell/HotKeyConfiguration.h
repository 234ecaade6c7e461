#pragma once

#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace tambrel {

// The one global shortcut: a key and a set of modifiers, in the stored form shared by the
// preferences, the hot-key layer and the recorder. `keyCode` is the virtual key code of the
// non-modifier key in the key-position numbering of KeyPositionMap.h (13 = W, 9 = V); `modifiers`
// is the hot-key modifier mask (command 0x100, shift 0x200, option 0x800, control 0x1000).
// Translation to the X server's key codes and modifier masks happens only in the hot-key layer.
// A plain value; any thread.
struct HotKeyConfiguration
{
    uint32_t keyCode = 0;
    uint32_t modifiers = 0;
    QString displayText;

    // Bits of `modifiers`.
    static constexpr uint32_t commandMask = 0x0100;
    static constexpr uint32_t shiftMask = 0x0200;
    static constexpr uint32_t optionMask = 0x0800;
    static constexpr uint32_t controlMask = 0x1000;

    // Key codes of keys that the windows name in their key hints.
    static constexpr uint32_t returnKeyCode = 36;
    static constexpr uint32_t escapeKeyCode = 53;

    // Bits of the key-event modifier flags that `make` reads; every other flag (caps lock, numeric
    // pad, help, function) is ignored.
    static constexpr uint64_t eventShiftFlag = uint64_t(1) << 17;
    static constexpr uint64_t eventControlFlag = uint64_t(1) << 18;
    static constexpr uint64_t eventOptionFlag = uint64_t(1) << 19;
    static constexpr uint64_t eventCommandFlag = uint64_t(1) << 20;
    static constexpr uint64_t eventCapsLockFlag = uint64_t(1) << 16;

    // The left and right command, shift, option and control keys, caps lock and the function key:
    // a key code in this set never forms a shortcut.
    static constexpr std::array<uint32_t, 10> modifierKeyCodes = {54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

    // The default shortcut ⌥⇧W (13, 0x0A00) and the second built-in one ⇧⌘V (9, 0x0300).
    static HotKeyConfiguration optionShiftW();
    static HotKeyConfiguration shiftCommandV();
    static HotKeyConfiguration defaultShortcut() { return optionShiftW(); }

    // The shortcut for a key press: nothing when none of shift, control, option and command is
    // held, when the key is itself a modifier key, or when the key has neither a fixed symbol nor
    // a key text. `keyText` is the key's characters without modifiers.
    [[nodiscard]] static std::optional<HotKeyConfiguration> make(uint16_t keyCode, uint64_t eventModifiers,
                                                                 QStringView keyText);

    // The key part of a display text: a fixed symbol for Return, Tab, Space, Delete, Escape,
    // forward delete and the arrows, otherwise `fallback` fully upper-cased ("ß" gives "SS").
    [[nodiscard]] static QString displayKey(uint32_t keyCode, QStringView fallback);

    // The shortcut as the desktop writes it, wherever it is shown: the modifiers in the order
    // Ctrl, Alt, Shift, Super, then the key, joined by "+" ("Alt+Shift+W"; Return, Tab, Space,
    // Backspace, Esc, Del and the arrows by their names). The stored `displayText` is unchanged.
    [[nodiscard]] QString desktopText() const;
    // The same for a key and modifiers that are no shortcut of their own ("Alt+Return").
    [[nodiscard]] static QString desktopText(uint32_t keyCode, uint32_t modifiers)
    {
        return HotKeyConfiguration{keyCode, modifiers, {}}.desktopText();
    }

    // Exactly one of the four modifier bits is set: the shortcut can only be delivered by
    // intercepting key events, which needs the Accessibility permission.
    [[nodiscard]] bool requiresAccessibilityInterception() const;

    // Equal when key code, modifiers and display text (canonical equivalence) are equal.
    bool operator==(const HotKeyConfiguration& other) const;

    // {"keyCode":…,"modifiers":…,"displayText":…}
    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h): all three keys are required, the numbers must
    // be whole and fit in 32 bits unsigned.
    static HotKeyConfiguration fromJson(const Json& value);

    QByteArray encode() const;
    [[nodiscard]] static Expected<HotKeyConfiguration, JsonError> decode(QByteArrayView data);
};

} // namespace tambrel

// Carried by queued signals.
Q_DECLARE_METATYPE(tambrel::HotKeyConfiguration)
