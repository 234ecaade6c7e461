/*
 * Checks the two-way mapping between the key codes stored in shortcuts and X server key codes, and
 * between the shortcut mask and named modifier roles. Known keys are verified by value, then the
 * whole table is walked to prove that it can be used in both directions. The mapping goes by
 * physical position, so it does not depend on the keyboard layout.
 */
#include "Shell/HotKeyConfiguration.h"
#include "Shell/KeyPositionMap.h"

#include <gtest/gtest.h>

#include <set>

using namespace tambrel;

TEST(KeyPositionMapTest, MapsKeysByPosition)
{
    struct Case
    {
        const char* key;
        uint32_t keyCode;
        uint8_t x11KeyCode;
    };
    // X server key codes of the evdev keymap (the ones `xev` shows on a PC keyboard).
    const Case cases[] = {
        {"A", 0, 38},           {"W", 13, 25},         {"V", 9, 55},          {"Q", 12, 24},
        {"Z", 6, 52},           {"1", 18, 10},         {"0", 29, 19},         {"Return", 36, 36},
        {"Tab", 48, 23},        {"Space", 49, 65},     {"Backspace", 51, 22}, {"Escape", 53, 9},
        {"Delete", 117, 119},   {"Left", 123, 113},    {"Right", 124, 114},   {"Down", 125, 116},
        {"Up", 126, 111},       {"F1", 122, 67},       {"F12", 111, 96},      {"Super_L", 55, 133},
        {"Alt_L", 58, 64},      {"Shift_L", 56, 50},   {"Control_L", 59, 37}, {"grave", 50, 49},
        {"less (ISO)", 10, 94}, {"KP_Enter", 76, 104}, {"KP_0", 82, 90},      {"F20", 90, 198},
    };
    // Looking up both directions from the same row catches an entry that is right one way only.
    // For instance W must give 25 from 13 and 13 from 25.
    for (const Case& c : cases) {
        EXPECT_EQ(KeyPositionMap::x11KeyCode(c.keyCode), c.x11KeyCode) << c.key;
        EXPECT_EQ(KeyPositionMap::keyCode(c.x11KeyCode), c.keyCode) << c.key;
    }
    EXPECT_EQ(KeyPositionMap::x11KeyCode(63), std::nullopt); // the function key has no X position
    EXPECT_EQ(KeyPositionMap::x11KeyCode(0x34), std::nullopt);
    // X key codes start at 8, since they are evdev codes shifted up by 8, so 0 and 7 cannot name a
    // key. Code 255 is within the X range but has no entry, and must give no value as well.
    EXPECT_EQ(KeyPositionMap::keyCode(0), std::nullopt);
    EXPECT_EQ(KeyPositionMap::keyCode(7), std::nullopt);
    EXPECT_EQ(KeyPositionMap::keyCode(255), std::nullopt);
}

TEST(KeyPositionMapTest, TableIsOneToOneAndRoundTrips)
{
    std::set<uint32_t> keyCodes;
    std::set<uint16_t> evdevCodes;
    // A duplicate on either side would make one lookup direction ambiguous. The insert call
    // returns false in its second member when the code was seen before, which exposes the
    // duplicate.
    for (const KeyPositionMap::Entry& e : KeyPositionMap::entries()) {
        EXPECT_TRUE(keyCodes.insert(e.keyCode).second) << e.keyCode;
        EXPECT_TRUE(evdevCodes.insert(e.evdevCode).second) << e.evdevCode;
        const auto x = KeyPositionMap::x11KeyCode(e.keyCode);
        // Stops the test before the dereference below if an entry has no X code.
        ASSERT_TRUE(x.has_value()) << e.keyCode;
        EXPECT_EQ(KeyPositionMap::keyCode(*x), e.keyCode);
    }
    // Every modifier key that can never form a shortcut except the function key has a position,
    // so the hot-key layer can tell them apart from ordinary keys.
    for (uint32_t code : HotKeyConfiguration::modifierKeyCodes) {
        EXPECT_EQ(KeyPositionMap::x11KeyCode(code).has_value(), code != 63) << code;
    }
}

TEST(KeyPositionMapTest, ModifierRolesFollowTheMask)
{
    struct Case
    {
        uint32_t modifiers;
        ModifierRoles roles;
    };
    // Each role corresponds to one mask bit: super 0x0100, shift 0x0200, alt 0x0800 and control
    // 0x1000. These rows hold no other bits, so converting to roles and back must give the same
    // mask.
    const Case cases[] = {
        {0x0100, {.super = true}},
        {0x0200, {.shift = true}},
        {0x0800, {.alt = true}},
        {0x1000, {.control = true}},
        {0x0A00, {.alt = true, .shift = true}},
        {0x0300, {.super = true, .shift = true}},
        {0x1B00, {.super = true, .alt = true, .shift = true, .control = true}},
        {0x0000, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModifierRoles::fromHotKeyModifiers(c.modifiers), c.roles) << std::hex << c.modifiers;
        EXPECT_EQ(c.roles.hotKeyModifiers(), c.modifiers) << std::hex << c.modifiers;
    }
    // Unknown bits are dropped on the way in, so this direction cannot restore them: 0x0E01 yields
    // the same roles as 0x0A00.
    EXPECT_EQ(ModifierRoles::fromHotKeyModifiers(0x0A00 | 0x0400 | 0x0001),
              (ModifierRoles{.alt = true, .shift = true}));
}
