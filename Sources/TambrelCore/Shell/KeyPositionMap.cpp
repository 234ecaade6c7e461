#include "Shell/KeyPositionMap.h"

#include "Shell/HotKeyConfiguration.h"

#include <array>

namespace tambrel {
namespace KeyPositionMap {
namespace {

// Stored key code, evdev code (linux/input-event-codes.h). Grouped by keyboard area.
constexpr std::array<Entry, 118> kEntries = {{
    // Letters
    {0x00, 30}, // A
    {0x01, 31}, // S
    {0x02, 32}, // D
    {0x03, 33}, // F
    {0x04, 35}, // H
    {0x05, 34}, // G
    {0x06, 44}, // Z
    {0x07, 45}, // X
    {0x08, 46}, // C
    {0x09, 47}, // V
    {0x0B, 48}, // B
    {0x0C, 16}, // Q
    {0x0D, 17}, // W
    {0x0E, 18}, // E
    {0x0F, 19}, // R
    {0x10, 21}, // Y
    {0x11, 20}, // T
    {0x1F, 24}, // O
    {0x20, 22}, // U
    {0x22, 23}, // I
    {0x23, 25}, // P
    {0x25, 38}, // L
    {0x26, 36}, // J
    {0x28, 37}, // K
    {0x2D, 49}, // N
    {0x2E, 50}, // M
    // Digit row
    {0x12, 2},  // 1
    {0x13, 3},  // 2
    {0x14, 4},  // 3
    {0x15, 5},  // 4
    {0x17, 6},  // 5
    {0x16, 7},  // 6
    {0x1A, 8},  // 7
    {0x1C, 9},  // 8
    {0x19, 10}, // 9
    {0x1D, 11}, // 0
    {0x1B, 12}, // minus
    {0x18, 13}, // equal
    // Punctuation
    {0x21, 26}, // left bracket
    {0x1E, 27}, // right bracket
    {0x29, 39}, // semicolon
    {0x27, 40}, // quote
    {0x32, 41}, // grave (left of 1)
    {0x2A, 43}, // backslash
    {0x2B, 51}, // comma
    {0x2F, 52}, // period
    {0x2C, 53}, // slash
    {0x0A, 86}, // the ISO key between left shift and Z
    // Editing and whitespace
    {0x24, 28},  // Return
    {0x30, 15},  // Tab
    {0x31, 57},  // Space
    {0x33, 14},  // Delete (backspace)
    {0x35, 1},   // Escape
    {0x75, 111}, // forward delete
    {0x72, 110}, // Help / Insert
    {0x73, 102}, // Home
    {0x77, 107}, // End
    {0x74, 104}, // Page Up
    {0x79, 109}, // Page Down
    {0x7B, 105}, // left arrow
    {0x7C, 106}, // right arrow
    {0x7D, 108}, // down arrow
    {0x7E, 103}, // up arrow
    // Modifier keys
    {0x36, 126}, // right command (right Super)
    {0x37, 125}, // command (left Super)
    {0x38, 42},  // shift
    {0x3C, 54},  // right shift
    {0x3A, 56},  // option (left Alt)
    {0x3D, 100}, // right option (right Alt)
    {0x3B, 29},  // control
    {0x3E, 97},  // right control
    {0x39, 58},  // caps lock
    // Function keys
    {0x7A, 59},  // F1
    {0x78, 60},  // F2
    {0x63, 61},  // F3
    {0x76, 62},  // F4
    {0x60, 63},  // F5
    {0x61, 64},  // F6
    {0x62, 65},  // F7
    {0x64, 66},  // F8
    {0x65, 67},  // F9
    {0x6D, 68},  // F10
    {0x67, 87},  // F11
    {0x6F, 88},  // F12
    {0x69, 183}, // F13
    {0x6B, 184}, // F14
    {0x71, 185}, // F15
    {0x6A, 186}, // F16
    {0x40, 187}, // F17
    {0x4F, 188}, // F18
    {0x50, 189}, // F19
    {0x5A, 190}, // F20
    // Numeric keypad
    {0x47, 69},  // clear / Num Lock
    {0x51, 117}, // keypad equals
    {0x4B, 98},  // keypad divide
    {0x43, 55},  // keypad multiply
    {0x4E, 74},  // keypad minus
    {0x45, 78},  // keypad plus
    {0x4C, 96},  // keypad enter
    {0x41, 83},  // keypad decimal
    {0x52, 82},  // keypad 0
    {0x53, 79},  // keypad 1
    {0x54, 80},  // keypad 2
    {0x55, 81},  // keypad 3
    {0x56, 75},  // keypad 4
    {0x57, 76},  // keypad 5
    {0x58, 77},  // keypad 6
    {0x59, 71},  // keypad 7
    {0x5B, 72},  // keypad 8
    {0x5C, 73},  // keypad 9
    // Media
    {0x48, 115}, // volume up
    {0x49, 114}, // volume down
    {0x4A, 113}, // mute
    // Japanese keyboards
    {0x5D, 124}, // yen
    {0x5E, 89},  // underscore (ro)
    {0x5F, 95},  // keypad comma
    {0x66, 123}, // eisu
    {0x68, 122}, // kana
}};

constexpr int kX11Offset = 8;

} // namespace

std::span<const Entry> entries()
{
    return kEntries;
}

std::optional<uint8_t> x11KeyCode(uint32_t keyCode)
{
    for (const Entry& e : kEntries) {
        if (e.keyCode == keyCode && e.evdevCode + kX11Offset <= 255) {
            return static_cast<uint8_t>(e.evdevCode + kX11Offset);
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> keyCode(uint8_t x11KeyCode)
{
    if (x11KeyCode < kX11Offset) {
        return std::nullopt;
    }
    for (const Entry& e : kEntries) {
        if (e.evdevCode + kX11Offset == x11KeyCode) {
            return e.keyCode;
        }
    }
    return std::nullopt;
}

} // namespace KeyPositionMap

ModifierRoles ModifierRoles::fromHotKeyModifiers(uint32_t modifiers)
{
    ModifierRoles roles;
    roles.super = (modifiers & HotKeyConfiguration::commandMask) != 0;
    roles.alt = (modifiers & HotKeyConfiguration::optionMask) != 0;
    roles.shift = (modifiers & HotKeyConfiguration::shiftMask) != 0;
    roles.control = (modifiers & HotKeyConfiguration::controlMask) != 0;
    return roles;
}

uint32_t ModifierRoles::hotKeyModifiers() const
{
    return (super ? HotKeyConfiguration::commandMask : 0) | (alt ? HotKeyConfiguration::optionMask : 0) |
           (shift ? HotKeyConfiguration::shiftMask : 0) | (control ? HotKeyConfiguration::controlMask : 0);
}

} // namespace tambrel
