#include "Keyboard/X11KeySynthesizer.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <vector>

namespace tambrel {

namespace {

constexpr xcb_keysym_t keysymControlL = 0xffe3;
constexpr xcb_keysym_t keysymV = 0x0076;
// The V key's position on a PC keyboard, for layouts without a Latin "v" (apps then match the
// shortcut by position).
constexpr xcb_keycode_t positionOfV = 55;

xcb_keycode_t keycodeFor(xcb_key_symbols_t* symbols, xcb_keysym_t keysym)
{
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes)
        return 0;
    const xcb_keycode_t first = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
    free(codes);
    return first;
}

} // namespace

std::unique_ptr<X11KeySynthesizer> X11KeySynthesizer::open(const std::string& display)
{
    auto connection = XcbConnection::open(display);
    if (!connection)
        return nullptr;
    return std::unique_ptr<X11KeySynthesizer>(new X11KeySynthesizer(std::move(connection)));
}

X11KeySynthesizer::X11KeySynthesizer(std::unique_ptr<XcbConnection> connection) : m_connection(std::move(connection))
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection->get(), &xcb_test_id);
    m_hasXTest = extension && extension->present;
}

bool X11KeySynthesizer::postPaste()
{
    if (!isTrusted())
        return false;
    xcb_connection_t* c = m_connection->get();

    xcb_get_modifier_mapping_reply_t* modifiers =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (!modifiers || !keymap) {
        free(modifiers);
        free(keymap);
        return false;
    }
    const auto isDown = [&](xcb_keycode_t code) { return (keymap->keys[code / 8] >> (code % 8)) & 1; };

    // Modifier keys still held (typically those of the shortcut that opened the history) would
    // turn Control+V into another chord: release them first. They are not pressed again
    // afterwards, since the user may let go meanwhile and the server would keep them down.
    const xcb_keycode_t* modifierCodes = xcb_get_modifier_mapping_keycodes(modifiers);
    const int perModifier = modifiers->keycodes_per_modifier;
    std::vector<xcb_keycode_t> held;
    for (int row = 0; row < 8; ++row) {
        if (row == 1) // Lock: a locked state, not a held key
            continue;
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = modifierCodes[row * perModifier + i];
            if (code != 0 && isDown(code) && std::find(held.begin(), held.end(), code) == held.end())
                held.push_back(code);
        }
    }
    free(keymap);

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    xcb_keycode_t control = symbols ? keycodeFor(symbols, keysymControlL) : 0;
    xcb_keycode_t v = symbols ? keycodeFor(symbols, keysymV) : 0;
    if (symbols)
        xcb_key_symbols_free(symbols);
    if (control == 0 && perModifier > 0)
        control = modifierCodes[2 * perModifier]; // the Control row
    free(modifiers);
    if (v == 0)
        v = positionOfV;
    if (control == 0)
        return false;

    const auto fake = [&](uint8_t type, xcb_keycode_t code) {
        xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    };
    for (const xcb_keycode_t code : held)
        fake(XCB_KEY_RELEASE, code);
    fake(XCB_KEY_PRESS, control);
    fake(XCB_KEY_PRESS, v);
    fake(XCB_KEY_RELEASE, v);
    fake(XCB_KEY_RELEASE, control);

    // A round trip makes sure the server has taken every event before we report success.
    xcb_get_input_focus_reply_t* sync = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const bool synced = sync != nullptr;
    free(sync);
    return synced && !m_connection->hasError();
}

} // namespace tambrel
