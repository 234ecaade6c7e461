/*
 * Covers the life of a keyboard shortcut: building it from a key event, judging whether it needs
 * accessibility interception, comparing it, storing it as JSON and showing it in desktop wording.
 * The make function turns event flags into a compact modifier mask and a symbol text, and the
 * other tests rely on that mask. The stored text keeps the symbols, while desktopText derives the
 * worded form from the same value without changing it.
 */
#include "Shell/HotKeyConfiguration.h"
#include "Shell/ShortcutDeliveryPolicy.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

constexpr uint64_t kShift = HotKeyConfiguration::eventShiftFlag;
constexpr uint64_t kControl = HotKeyConfiguration::eventControlFlag;
constexpr uint64_t kOption = HotKeyConfiguration::eventOptionFlag;
constexpr uint64_t kCommand = HotKeyConfiguration::eventCommandFlag;
constexpr uint64_t kCapsLock = HotKeyConfiguration::eventCapsLockFlag;
// These two flags can accompany a key such as an arrow without being modifiers the user chose.
// They have to be dropped: control with both of them on key 123 still gives the mask 0x1000.
constexpr uint64_t kNumericPad = uint64_t(1) << 21;
constexpr uint64_t kFunction = uint64_t(1) << 23;

} // namespace

TEST(HotKeyConfigurationTest, MakeBuildsMaskAndDisplayText)
{
    struct Case
    {
        uint16_t keyCode;
        uint64_t flags;
        QString keyText;
        uint32_t modifiers;
        QString displayText;
    };
    // The mask adds 0x0100 for command, 0x0200 for shift, 0x0800 for option and 0x1000 for
    // control, so option with shift is 0x0A00. Symbols are written in the order control, option,
    // shift, command, whatever the order of the flags. Keys such as space, return and the arrows
    // take their symbol from the key code, and other keys show the upper-cased key text, which can
    // grow longer, as ß becoming SS.
    const Case cases[] = {
        {13, kOption | kShift, "w", 0x0A00, "⌥⇧W"},
        {13, kOption | kShift | kCapsLock, "W", 0x0A00, "⌥⇧W"}, // caps lock is ignored
        {9, kShift | kCommand, "v", 0x0300, "⇧⌘V"},
        {49, kControl | kOption | kCommand, " ", 0x1900, "⌃⌥⌘Space"},
        {36, kControl, "\r", 0x1000, "⌃↩"},
        {48, kShift, "\t", 0x0200, "⇧⇥"},
        {51, kCommand, "\x7f", 0x0100, "⌘⌫"},
        {117, kOption, "", 0x0800, "⌥⌦"}, // fixed symbols need no key text
        {123, kControl | kNumericPad | kFunction, "", 0x1000, "⌃←"},
        {124, kControl, "", 0x1000, "⌃→"},
        {125, kControl, "", 0x1000, "⌃↓"},
        {126, kControl, "", 0x1000, "⌃↑"},
        {0x1B, kControl | kOption | kShift | kCommand, "ß", 0x1B00, "⌃⌥⇧⌘SS"}, // full upper-casing
        {0x08, kOption, "с", 0x0800, "⌥С"},                                    // Cyrillic layout
        {0x12, kShift | kCommand, "!", 0x0300, "⇧⌘!"},
        {0x00, kOption, "ǆ", 0x0800, "⌥Ǆ"},
    };
    for (const Case& c : cases) {
        const auto made = HotKeyConfiguration::make(c.keyCode, c.flags, c.keyText);
        // An assertion is used here because the lines below dereference the result, so a refused
        // chord must end the test first.
        ASSERT_TRUE(made.has_value()) << c.displayText.toStdString();
        EXPECT_EQ(made->keyCode, c.keyCode);
        EXPECT_EQ(made->modifiers, c.modifiers) << c.displayText.toStdString();
        EXPECT_EQ(made->displayText, c.displayText);
    }
    // The default shortcut must equal what a user would get by recording the same keys, display
    // text included.
    EXPECT_EQ(HotKeyConfiguration::make(13, kOption | kShift, u"w"), HotKeyConfiguration::defaultShortcut());
    EXPECT_EQ(HotKeyConfiguration::make(9, kShift | kCommand, u"v"), HotKeyConfiguration::shiftCommandV());
}

TEST(HotKeyConfigurationTest, MakeRefusesChordsThatCannotBeShortcuts)
{
    struct Case
    {
        const char* why;
        uint16_t keyCode;
        uint64_t flags;
        QString keyText;
    };
    // A chord needs at least one of the four real modifiers and a key that is not itself a
    // modifier. A key without a fixed symbol also needs text, or there would be nothing to display
    // after the modifiers.
    const Case cases[] = {
        {"no modifier", 13, 0, "w"},
        {"only caps lock, pad and function flags", 13, kCapsLock | kNumericPad | kFunction, "w"},
        {"shift key alone", 56, kShift, ""},
        {"command key alone", 55, kCommand, ""},
        {"right control key", 62, kControl, ""},
        {"caps lock key", 57, kShift, ""},
        {"function key", 63, kOption, ""},
        {"no key text for a key without a symbol", 0x7A, kControl, ""},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(HotKeyConfiguration::make(c.keyCode, c.flags, c.keyText).has_value()) << c.why;
    }
    // Escape is a fixed symbol here; the recorder keeps it for cancelling.
    EXPECT_EQ(HotKeyConfiguration::make(53, kCommand, u"\x1b")->displayText, QStringLiteral("⌘⎋"));
}

TEST(HotKeyConfigurationTest, OneModifierNeedsAccessibilityInterception)
{
    struct Case
    {
        uint32_t modifiers;
        bool needsInterception;
    };
    // Interception is needed when exactly one of the four modifier bits is set. For example 0x0800
    // with the stray bits 0x0400 and 0x0001 still counts as one, 0x0A00 counts as two, and 0x0400
    // alone counts as none.
    const Case cases[] = {
        {0x0000, false}, {0x0100, true},
        {0x0200, true},  {0x0800, true},
        {0x1000, true},  {0x0A00, false},
        {0x0300, false}, {0x1900, false},
        {0x1B00, false}, {0x0800 | 0x0001 | 0x0400, true}, // other bits are ignored
        {0x0400, false},
    };
    for (const Case& c : cases) {
        // Built directly and not through make, so that masks make would refuse, such as zero, can
        // be tested as well.
        const HotKeyConfiguration shortcut{9, c.modifiers, "x"};
        EXPECT_EQ(shortcut.requiresAccessibilityInterception(), c.needsInterception)
            << std::hex << c.modifiers;
    }
    // The delivery policy takes the number of modifiers already counted. It gives the same answer
    // as the mask check above: one needs accessibility, while none or several do not.
    for (int count = 0; count <= 4; ++count) {
        EXPECT_EQ(ShortcutDeliveryPolicy::requiresAccessibility(count), count == 1) << count;
    }
    EXPECT_TRUE(HotKeyConfiguration::make(9, kOption, u"v")->requiresAccessibilityInterception());
    EXPECT_FALSE(HotKeyConfiguration::make(9, kOption | kShift, u"v")->requiresAccessibilityInterception());
}

TEST(HotKeyConfigurationTest, EqualityComparesAllThreeFields)
{
    const HotKeyConfiguration base = HotKeyConfiguration::optionShiftW();
    // The display text is part of the identity, so the same key and mask with another wording is a
    // different shortcut. The last mask, 0x0B00, differs from the base by the command bit alone.
    EXPECT_EQ(base, (HotKeyConfiguration{13, 0x0A00, "⌥⇧W"}));
    EXPECT_NE(base, (HotKeyConfiguration{13, 0x0A00, "Alt+Shift+W"}));
    EXPECT_NE(base, (HotKeyConfiguration{14, 0x0A00, "⌥⇧W"}));
    EXPECT_NE(base, (HotKeyConfiguration{13, 0x0B00, "⌥⇧W"}));
    // Canonically equivalent texts are the same text.
    EXPECT_EQ((HotKeyConfiguration{0, 0x0800, QString::fromUtf8("⌥\u00C5")}),
              (HotKeyConfiguration{0, 0x0800, QString::fromUtf8("⌥A\u030A")}));
}

TEST(HotKeyConfigurationTest, JsonRoundTripAndStrictReading)
{
    const QByteArray encoded = HotKeyConfiguration::optionShiftW().encode();
    // Compares the exact bytes, so field names, field order and the decimal mask are all fixed.
    // The mask 0x0A00 is written as 2560, and the symbols are stored as plain UTF-8 and not as
    // escapes.
    EXPECT_EQ(encoded, QByteArray(R"({"keyCode":13,"modifiers":2560,"displayText":"⌥⇧W"})"));
    const auto back = HotKeyConfiguration::decode(encoded);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), HotKeyConfiguration::optionShiftW());

    // Reading is looser than writing about layout: fields may come in any order and unknown ones
    // are skipped. The mask 768 is 0x0300, shift with command.
    const auto reordered =
        HotKeyConfiguration::decode(R"({"displayText":"⇧⌘V","modifiers":768,"keyCode":9,"x":1})");
    ASSERT_TRUE(reordered.ok());
    EXPECT_EQ(reordered.value(), HotKeyConfiguration::shiftCommandV());

    // All three fields are required and must have the right type, with no conversion from text or
    // booleans to numbers. Numbers must be whole and fit 32 unsigned bits, so -1, 13.5 and
    // 4294967296 fail. Broken JSON, a top-level array and empty input are reported as failures as
    // well.
    const char* unreadable[] = {
        R"({"keyCode":13,"modifiers":2560})",
        R"({"keyCode":13,"displayText":"W"})",
        R"({"modifiers":2560,"displayText":"W"})",
        R"({"keyCode":13,"modifiers":2560,"displayText":null})",
        R"({"keyCode":"13","modifiers":2560,"displayText":"W"})",
        R"({"keyCode":13,"modifiers":2560,"displayText":5})",
        R"({"keyCode":-1,"modifiers":2560,"displayText":"W"})",
        R"({"keyCode":13.5,"modifiers":2560,"displayText":"W"})",
        R"({"keyCode":4294967296,"modifiers":2560,"displayText":"W"})",
        R"({"keyCode":13,"modifiers":true,"displayText":"W"})",
        R"([13,2560,"W"])",
        R"(not json)",
        "",
    };
    for (const char* text : unreadable) {
        EXPECT_FALSE(HotKeyConfiguration::decode(QByteArray(text)).ok()) << text;
    }
    // The highest 32-bit value is still accepted, one below the refused 4294967296. An empty mask
    // and an empty text also decode, because decoding checks the shape of the data and not whether
    // make would allow the chord.
    const auto largest =
        HotKeyConfiguration::decode(R"({"keyCode":4294967295,"modifiers":0,"displayText":""})");
    ASSERT_TRUE(largest.ok());
    EXPECT_EQ(largest->keyCode, 4294967295u);
}

// Every place that shows a shortcut writes it the desktop's way; the stored text stays.
TEST(HotKeyConfigurationTest, DesktopTextNamesModifiersAndKeysInWords)
{
    using H = HotKeyConfiguration;
    // Words follow the order Ctrl, Alt, Shift, Super, matching the symbol order. Symbol keys get a
    // name, such as Return for ↩, while letters and longer texts like SS are carried over as they
    // are.
    const struct
    {
        H shortcut;
        const char* expected;
    } cases[] = {
        {H::optionShiftW(), "Alt+Shift+W"},
        {H::shiftCommandV(), "Shift+Super+V"},
        {H{40, H::controlMask | H::optionMask, QStringLiteral("⌃⌥K")}, "Ctrl+Alt+K"},
        {H{9, H::optionMask, QStringLiteral("⌥V")}, "Alt+V"},
        {H{49, H::controlMask, QStringLiteral("⌃Space")}, "Ctrl+Space"},
        {H{36, H::commandMask | H::shiftMask, QStringLiteral("⇧⌘↩")}, "Shift+Super+Return"},
        {H{53, H::controlMask, QStringLiteral("⌃⎋")}, "Ctrl+Esc"},
        {H{126, H::optionMask, QStringLiteral("⌥↑")}, "Alt+Up"},
        {H{51, H::controlMask | H::shiftMask, QStringLiteral("⌃⇧⌫")}, "Ctrl+Shift+Backspace"},
        {*H::make(27, HotKeyConfiguration::eventControlFlag | HotKeyConfiguration::eventOptionFlag, u"ß"),
         "Ctrl+Alt+SS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shortcut.desktopText(), QString::fromUtf8(c.expected)) << c.expected;
    }
    // Guards against desktopText being written back into the stored field, which would change both
    // equality and the saved JSON.
    EXPECT_EQ(H::optionShiftW().displayText, QStringLiteral("⌥⇧W"));
}
