#include "Keyboard/GlobalHotKey.h"
#include "Keyboard/X11KeyGrabber.h"
#include "Keyboard/X11KeySynthesizer.h"

#include "TestSupport/XTestEnvironment.h"
#include "X11/XcbConnection.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <xcb/xcb_keysyms.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

constexpr xcb_keycode_t keycodeW = 25; // the W position
constexpr xcb_keysym_t keysymAltL = 0xffe9;
constexpr xcb_keysym_t keysymAltR = 0xffea;

struct X11HotKeyTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(grabber && keys);
        hotKey = std::make_unique<GlobalHotKey>(*grabber, *keys, [this] { ++presses; });
    }

    // Presses the chord. The pointer query after it is answered only once the server has
    // processed the key events, so when xdotool ends, every event they caused has been sent.
    void type(const QString& chord)
    {
        bool ok = false;
        runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), chord, QStringLiteral("getmouselocation")}, &ok);
        ASSERT_TRUE(ok) << "xdotool failed for " << chord.toStdString();
    }

    // Every event the server has sent the grabber so far has been handled (a round trip on the
    // grabber's own connection, then its queue), and every press among them has reached the
    // action (the grabber hands presses on through the event queue).
    void settle()
    {
        grabber->processPendingEvents();
        QCoreApplication::sendPostedEvents();
    }

    // Presses `chord` and tells how many times the action ran for it.
    int pressesFor(const QString& chord)
    {
        const int before = presses;
        type(chord); // xdotool has ended: the server holds every event it sent
        settle();
        return presses - before;
    }

    std::unique_ptr<X11KeyGrabber> grabber = X11KeyGrabber::open();
    std::unique_ptr<X11KeySynthesizer> keys = X11KeySynthesizer::open();
    std::unique_ptr<GlobalHotKey> hotKey;
    int presses = 0;
};

} // namespace

TEST_F(X11HotKeyTest, FiresOncePerPressWhateverTheLocks)
{
    EXPECT_TRUE(keys->isTrusted()) << "X11 with XTEST counts as trusted";
    ASSERT_TRUE(hotKey->registerShortcut(HotKeyConfiguration::optionShiftW()));
    EXPECT_EQ(pressesFor(QStringLiteral("alt+shift+w")), 1);
    EXPECT_EQ(pressesFor(QStringLiteral("alt+w")), 0) << "another chord of the same key";

    type(QStringLiteral("Caps_Lock"));
    EXPECT_EQ(pressesFor(QStringLiteral("alt+shift+w")), 1) << "with Caps Lock on";
    type(QStringLiteral("Num_Lock"));
    EXPECT_EQ(pressesFor(QStringLiteral("alt+shift+w")), 1) << "with Caps Lock and Num Lock on";

    // Replaced by another shortcut: the old chord no longer fires.
    ASSERT_TRUE(hotKey->registerShortcut(HotKeyConfiguration::shiftCommandV()));
    EXPECT_EQ(pressesFor(QStringLiteral("alt+shift+w")), 0);
    EXPECT_EQ(pressesFor(QStringLiteral("super+shift+v")), 1);
    hotKey->unregister();
    EXPECT_EQ(pressesFor(QStringLiteral("super+shift+v")), 0);
}

TEST_F(X11HotKeyTest, ChordHeldByAnotherClientIsRefused)
{
    auto other = XcbConnection::open();
    ASSERT_TRUE(other);
    const auto cookie = xcb_grab_key_checked(other->get(), 1, other->root(), XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT,
                                             keycodeW, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    ASSERT_EQ(xcb_request_check(other->get(), cookie), nullptr);

    ASSERT_TRUE(hotKey->registerShortcut(HotKeyConfiguration::shiftCommandV()));
    EXPECT_FALSE(hotKey->registerShortcut(HotKeyConfiguration::optionShiftW()));
    EXPECT_EQ(hotKey->registeredShortcut(), HotKeyConfiguration::shiftCommandV());
    EXPECT_EQ(pressesFor(QStringLiteral("super+shift+v")), 1) << "the previous shortcut keeps working";

    // Once the other client is gone (the server notices the disconnection in its own time), the
    // chord can be had.
    other.reset();
    EXPECT_TRUE(waitUntil([&] { return hotKey->registerShortcut(HotKeyConfiguration::optionShiftW()); }));
    EXPECT_EQ(pressesFor(QStringLiteral("alt+shift+w")), 1);
}

TEST_F(X11HotKeyTest, GrabsFollowTheModifierMap)
{
    ASSERT_TRUE(hotKey->registerShortcut(HotKeyConfiguration::optionShiftW()));

    // Move the Alt keys from Mod1 to Mod3.
    auto admin = XcbConnection::open();
    ASSERT_TRUE(admin);
    xcb_connection_t* c = admin->get();
    xcb_get_modifier_mapping_reply_t* mapping = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    ASSERT_TRUE(mapping);
    const int per = mapping->keycodes_per_modifier;
    std::vector<xcb_keycode_t> codes(xcb_get_modifier_mapping_keycodes(mapping),
                                     xcb_get_modifier_mapping_keycodes(mapping) + 8 * per);
    free(mapping);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    std::vector<xcb_keycode_t> altCodes;
    for (int i = 0; i < per; ++i) {
        const xcb_keycode_t code = codes[3 * per + i];
        const xcb_keysym_t sym = code ? xcb_key_symbols_get_keysym(symbols, code, 0) : 0;
        if (sym == keysymAltL || sym == keysymAltR) {
            altCodes.push_back(code);
            codes[3 * per + i] = 0;
        }
    }
    xcb_key_symbols_free(symbols);
    ASSERT_FALSE(altCodes.empty());
    for (size_t i = 0; i < altCodes.size(); ++i) {
        // A free slot in the Mod3 row (widen the map when the row is full).
        auto slot = std::find(codes.begin() + 5 * per, codes.begin() + 6 * per, 0);
        ASSERT_NE(slot, codes.begin() + 6 * per) << "no room in the Mod3 row";
        *slot = altCodes[i];
    }
    xcb_set_modifier_mapping_reply_t* set = xcb_set_modifier_mapping_reply(
        c, xcb_set_modifier_mapping(c, static_cast<uint8_t>(per), codes.data()), nullptr);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, XCB_MAPPING_STATUS_SUCCESS);
    free(set);
    // Wait for the grabber's connection to bring the mapping notification (its grabs are renewed
    // while it is handled), not for some number of event-loop turns.
    ModifierRoles alt;
    alt.alt = true;
    EXPECT_TRUE(waitUntil([&] {
        grabber->processPendingEvents();
        return grabber->maskFor(alt) == XCB_MOD_MASK_3;
    })) << "the grabber never read the new modifier map";
    settle();

    EXPECT_EQ(pressesFor(QStringLiteral("alt+shift+w")), 1) << "the grab was not renewed for Mod3";
}
