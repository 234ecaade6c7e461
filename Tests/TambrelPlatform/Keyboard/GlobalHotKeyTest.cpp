/*
 * Exercises global shortcut registration against an in-memory key grabber and a settable trust
 * flag, so no display server is involved. A configuration is turned into a key chord, the chord is
 * grabbed, and a simulated press of it runs the action, which counts presses. A registration that
 * fails must leave the earlier shortcut grabbed and reported, so the tests compare both the
 * grabber's list and the registered configuration.
 */
#include "Keyboard/GlobalHotKey.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// The roles read Super, Alt, Shift in their first three places, as the three chords here show
// together. The number in front is the key position: 25 for W, 55 for V.
const KeyChord altShiftW{25, ModifierRoles{false, true, true, false}};
const KeyChord shiftSuperV{55, ModifierRoles{true, false, true, false}};
const KeyChord altV{55, ModifierRoles{false, true, false, false}};

// Key 9 with Option alone becomes position 55 with Alt, the same as altV.
HotKeyConfiguration altOnlyV()
{
    return HotKeyConfiguration{9, HotKeyConfiguration::optionMask, QStringLiteral("⌥V")};
}

struct HotKeyTest : ::testing::Test
{
    // Declared before hotKey, which holds on to it: members are destroyed in reverse order, so the
    // grabber is still alive when hotKey releases its grab.
    MemoryKeyGrabber grabber;
    MemoryAccessibilityTrust trust{false};
    int presses = 0;
    GlobalHotKey hotKey{grabber, trust, [this] { ++presses; }};
};

} // namespace

TEST_F(HotKeyTest, GrabsTheKeyPositionWithItsModifiers)
{
    EXPECT_EQ(GlobalHotKey::chordFor(HotKeyConfiguration::optionShiftW()), altShiftW);
    EXPECT_EQ(GlobalHotKey::chordFor(HotKeyConfiguration::shiftCommandV()), shiftSuperV);
    EXPECT_EQ(GlobalHotKey::chordFor(HotKeyConfiguration{0xFFFF, 0x0A00, QStringLiteral("?")}), std::nullopt);

    ASSERT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));
    EXPECT_EQ(grabber.grabbed(), std::vector<KeyChord>{altShiftW});
    EXPECT_EQ(hotKey.registeredShortcut(), HotKeyConfiguration::optionShiftW());
    // A configuration with no chord is refused before the existing grab is given up.
    EXPECT_FALSE(hotKey.registerShortcut(HotKeyConfiguration{0xFFFF, 0x0A00, QStringLiteral("?")}));
    EXPECT_EQ(grabber.grabbed(), std::vector<KeyChord>{altShiftW});
}

TEST_F(HotKeyTest, PressesRunTheActionOncePerPress)
{
    ASSERT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));
    EXPECT_TRUE(grabber.press(altShiftW));
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(grabber.press(altV));
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyTest, ShortcutInForceIsNotGrabbedAgain)
{
    ASSERT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));
    // Counted after the first registration, so the comparison doesn't depend on how many requests
    // one grab takes.
    const int requests = grabber.grabRequests();
    EXPECT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));
    EXPECT_EQ(grabber.grabRequests(), requests);
}

TEST_F(HotKeyTest, RefusalKeepsThePreviousShortcut)
{
    ASSERT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));
    grabber.setTakenElsewhere(shiftSuperV, true);
    EXPECT_FALSE(hotKey.registerShortcut(HotKeyConfiguration::shiftCommandV()));
    EXPECT_EQ(hotKey.registeredShortcut(), HotKeyConfiguration::optionShiftW());
    EXPECT_TRUE(grabber.press(altShiftW));
    EXPECT_EQ(presses, 1);

    grabber.setTakenElsewhere(shiftSuperV, false);
    EXPECT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::shiftCommandV()));
    EXPECT_EQ(grabber.grabbed(), std::vector<KeyChord>{shiftSuperV});
}

TEST_F(HotKeyTest, SingleModifierNeedsTrustAndThenReplacesTheGrab)
{
    ASSERT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));
    // Trust starts out false in the fixture, so this refusal comes from the single modifier, not
    // from a chord taken elsewhere.
    EXPECT_FALSE(hotKey.registerShortcut(altOnlyV()));
    EXPECT_EQ(grabber.grabbed(), std::vector<KeyChord>{altShiftW});

    trust.setTrusted(true);
    EXPECT_TRUE(hotKey.registerShortcut(altOnlyV()));
    EXPECT_EQ(grabber.grabbed(), std::vector<KeyChord>{altV});
    // Option+Shift+V is another chord and does not match Option+V.
    EXPECT_FALSE(grabber.press(KeyChord{55, ModifierRoles{false, true, true, false}}));
    EXPECT_TRUE(grabber.press(altV));
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyTest, SameKeyCombinationWithAnotherTextKeepsTheGrab)
{
    ASSERT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));
    // Yields position 25 with Alt and Shift again, so only the text differs: the stored
    // configuration must change while the grab stays.
    const HotKeyConfiguration relabelled{13, 0x0A00, QStringLiteral("Alt+Shift+W")};
    ASSERT_TRUE(hotKey.registerShortcut(relabelled));
    EXPECT_EQ(hotKey.registeredShortcut(), relabelled);
    EXPECT_EQ(grabber.grabbed(), std::vector<KeyChord>{altShiftW});
    EXPECT_TRUE(grabber.press(altShiftW));
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyTest, UnregisterAndDestructionReleaseTheGrab)
{
    ASSERT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));
    hotKey.unregister();
    EXPECT_TRUE(grabber.grabbed().empty());
    EXPECT_EQ(hotKey.registeredShortcut(), std::nullopt);
    // After unregistering, the same shortcut registers afresh.
    EXPECT_TRUE(hotKey.registerShortcut(HotKeyConfiguration::optionShiftW()));

    MemoryKeyGrabber other;
    {
        // Has its own grabber, because the fixture's hotKey still holds a grab on the other one.
        // Leaving the block runs the destructor without a call to unregister.
        GlobalHotKey scoped(other, trust, [] {});
        ASSERT_TRUE(scoped.registerShortcut(HotKeyConfiguration::shiftCommandV()));
    }
    EXPECT_TRUE(other.grabbed().empty());
    EXPECT_FALSE(other.press(shiftSuperV));
}
