/*
 * Turns each chord into several passive grabs on the root window, one per lock state, and turns
 * the key events that come back into one handler call per physical press. The modifier map is read
 * first, because both the grabbed masks and the matching of incoming presses are computed from it;
 * a mapping notification reads it again and moves the affected grabs. Events reach handleEvents()
 * from the socket notifier, and also after calls that wait for a reply. The handler itself is
 * called from a zero timer.
 */
#include "Keyboard/X11KeyGrabber.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb_keysyms.h>

#include <algorithm>

namespace tambrel {

namespace {

constexpr xcb_keysym_t keysymAltL = 0xffe9;
constexpr xcb_keysym_t keysymAltR = 0xffea;
constexpr xcb_keysym_t keysymMetaL = 0xffe7;
constexpr xcb_keysym_t keysymSuperL = 0xffeb;
constexpr xcb_keysym_t keysymSuperR = 0xffec;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;

// Caps Lock (XCB_MOD_MASK_LOCK) is left out, so masking an event's state with this drops it along
// with the mouse button bits.
constexpr uint16_t coreModifierBits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                                      XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

} // namespace

std::unique_ptr<X11KeyGrabber> X11KeyGrabber::open(const std::string& display)
{
    auto connection = XcbConnection::open(display);
    if (!connection)
        return nullptr;
    return std::unique_ptr<X11KeyGrabber>(new X11KeyGrabber(std::move(connection)));
}

X11KeyGrabber::X11KeyGrabber(std::unique_ptr<XcbConnection> connection) : m_connection(std::move(connection))
{
    // Must come before any grab: variantsFor() builds its masks from what is read here.
    readModifierMap();
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection->get()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { handleEvents(); });
}

X11KeyGrabber::~X11KeyGrabber()
{
    for (const Grab& grab : m_grabs)
        ungrabOnServer(grab);
    // Ungrab requests are only buffered until a flush.
    xcb_flush(m_connection->get());
}

void X11KeyGrabber::readModifierMap()
{
    xcb_connection_t* c = m_connection->get();
    // The first match wins below, by testing for zero, so bits from an earlier read must be
    // cleared or they would stay.
    m_masks = Masks{};
    xcb_get_modifier_mapping_reply_t* mapping =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    if (mapping && symbols) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
        const int perModifier = mapping->keycodes_per_modifier;
        uint16_t meta = 0;
        for (int row = 3; row < 8; ++row) { // Mod1 to Mod5
            // The map has eight rows of perModifier key codes: Shift, Lock, Control, then Mod1 to
            // Mod5. The row number is also the bit number, so row 3 gives 0x08 (Mod1) and row 6
            // gives 0x40 (Mod4).
            const uint16_t bit = static_cast<uint16_t>(1u << row);
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[row * perModifier + i];
                if (code == 0)
                    continue;
                for (int column = 0; column < 4; ++column) {
                    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, code, column);
                    if ((sym == keysymAltL || sym == keysymAltR) && !m_masks.alt)
                        m_masks.alt = bit;
                    else if (sym == keysymMetaL && !meta)
                        meta = bit;
                    else if ((sym == keysymSuperL || sym == keysymSuperR) && !m_masks.super)
                        m_masks.super = bit;
                    else if (sym == keysymNumLock && !m_masks.numLock)
                        m_masks.numLock = bit;
                }
            }
        }
        // Meta stands in for Alt only on keyboards without an Alt key.
        if (!m_masks.alt)
            m_masks.alt = meta;
    }
    if (symbols)
        xcb_key_symbols_free(symbols);
    free(mapping);
    // The usual assignments when the map does not say.
    if (!m_masks.alt)
        m_masks.alt = XCB_MOD_MASK_1;
    // Num Lock gets no default: zero means no modifier carries it, and variantsFor() then leaves
    // its variants out.
    if (!m_masks.super)
        m_masks.super = XCB_MOD_MASK_4;
}

uint16_t X11KeyGrabber::maskFor(const ModifierRoles& roles) const
{
    uint16_t mask = 0;
    if (roles.shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (roles.control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (roles.alt)
        mask |= m_masks.alt;
    if (roles.super)
        mask |= m_masks.super;
    return mask;
}

// The server matches a grab's modifiers exactly, so each lock state needs its own mask.
// Control+Alt with Alt on Mod1 and Num Lock on Mod2 gives 0x0C, 0x0E, 0x1C and 0x1E; without a Num
// Lock bit only the first two remain.
std::vector<uint16_t> X11KeyGrabber::variantsFor(const KeyChord& chord) const
{
    const uint16_t base = maskFor(chord.modifiers);
    std::vector<uint16_t> variants{base, static_cast<uint16_t>(base | XCB_MOD_MASK_LOCK)};
    if (m_masks.numLock) {
        variants.push_back(base | m_masks.numLock);
        variants.push_back(base | m_masks.numLock | XCB_MOD_MASK_LOCK);
    }
    return variants;
}

bool X11KeyGrabber::grabOnServer(Grab& grab)
{
    xcb_connection_t* c = m_connection->get();
    const std::vector<uint16_t> variants = variantsFor(grab.chord);
    std::vector<xcb_void_cookie_t> cookies;
    // All requests go out before the first check waits, so the variants share a round trip.
    for (const uint16_t mask : variants) {
        cookies.push_back(xcb_grab_key_checked(c, 1, m_connection->root(), mask, grab.chord.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool refused = false;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            refused = true; // BadAccess: another client holds this variant
            free(error);
        }
    }
    // Set even when refused, since some variants may have been granted and ungrabOnServer() works
    // from this list.
    grab.masks = variants;
    if (refused) {
        // Ungrabbing releases only our own grabs, so this cannot disturb the other client.
        ungrabOnServer(grab);
        grab.masks.clear();
        xcb_flush(c);
        return false;
    }
    return true;
}

void X11KeyGrabber::ungrabOnServer(const Grab& grab)
{
    for (const uint16_t mask : grab.masks)
        xcb_ungrab_key(m_connection->get(), grab.chord.keycode, m_connection->root(), mask);
}

bool X11KeyGrabber::grab(const KeyChord& chord)
{
    // X key codes start at 8, and key code 0 in a grab request would mean every key.
    if (chord.keycode < 8 || m_connection->hasError())
        return false;
    const bool held = std::any_of(m_grabs.begin(), m_grabs.end(), [&](const Grab& g) { return g.chord == chord; });
    if (held)
        return true;
    Grab grab{chord, {}};
    const bool granted = grabOnServer(grab);
    if (granted)
        m_grabs.push_back(std::move(grab));
    // Events that xcb read while waiting for the replies sit in its queue, where the socket
    // notifier does not see them. The new grab is already in m_grabs, so a press of it is
    // recognised here.
    handleEvents(); // replies may have brought events along
    return granted;
}

void X11KeyGrabber::release(const KeyChord& chord)
{
    const auto found = std::find_if(m_grabs.begin(), m_grabs.end(), [&](const Grab& g) { return g.chord == chord; });
    if (found == m_grabs.end())
        return;
    ungrabOnServer(*found);
    m_grabs.erase(found);
    xcb_flush(m_connection->get());
}

void X11KeyGrabber::processPendingEvents()
{
    xcb_connection_t* c = m_connection->get();
    // The focus is not used; waiting for the reply makes xcb queue everything the server sent
    // before it.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    handleEvents();
}

void X11KeyGrabber::handleEvents()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection->get())) {
        handleEvent(event);
        free(event);
    }
}

void X11KeyGrabber::handleEvent(xcb_generic_event_t* event)
{
    switch (event->response_type & 0x7f) {
    case XCB_MAPPING_NOTIFY: {
        const auto* notify = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (notify->request == XCB_MAPPING_POINTER)
            return;
        // Alt, Super or Num Lock may sit on other bits now. The server also says this whenever
        // keys start coming from another keyboard (xdotool's first key, a second keyboard) with
        // nothing changed: a grab that stays as it is is left alone, and a moved one is taken on
        // its new bits before the old ones are let go, so a chord pressed meanwhile is not lost.
        readModifierMap();
        // If Num Lock moves from Mod2 to Mod3, Control+Alt goes from 0x0C, 0x0E, 0x1C, 0x1E to
        // 0x0C, 0x0E, 0x2C, 0x2E, and only 0x1C and 0x1E are let go.
        for (Grab& grab : m_grabs) {
            const std::vector<uint16_t> before = grab.masks;
            if (variantsFor(grab.chord) == before)
                continue;
            (void)grabOnServer(grab);
            // After a refusal grab.masks is empty, so every old mask is released; the entry stays
            // and is tried again at the next keyboard mapping notification.
            for (const uint16_t mask : before) {
                if (std::find(grab.masks.begin(), grab.masks.end(), mask) == grab.masks.end())
                    xcb_ungrab_key(m_connection->get(), grab.chord.keycode, m_connection->root(), mask);
            }
        }
        xcb_flush(m_connection->get());
        return;
    }
    case XCB_KEY_PRESS: {
        const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        // With Num Lock on Mod2, Control+Alt under both locks arrives as 0x1E and becomes 0x0C,
        // which equals maskFor(). An extra Shift would remain and not match.
        const uint16_t state = press->state & coreModifierBits & ~m_masks.numLock;
        const auto found = std::find_if(m_grabs.begin(), m_grabs.end(), [&](const Grab& g) {
            return g.chord.keycode == press->detail && maskFor(g.chord.modifiers) == state;
        });
        if (found == m_grabs.end())
            return;
        if (std::find(m_down.begin(), m_down.end(), press->detail) != m_down.end())
            return; // auto-repeat
        m_down.push_back(press->detail);
        // Copied, because the grab may be released before the timer fires. The timer is tied to
        // this object, so it does not fire after destruction.
        const KeyChord chord = found->chord;
        QTimer::singleShot(0, this, [this, chord] {
            if (m_handler)
                m_handler(chord);
        });
        return;
    }
    case XCB_KEY_RELEASE: {
        const auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
        // The server's auto-repeat sends a release and a press with the same time: not a release.
        xcb_generic_event_t* next = xcb_poll_for_queued_event(m_connection->get());
        if (next) {
            const auto* nextPress = reinterpret_cast<xcb_key_press_event_t*>(next);
            const bool repeat = (next->response_type & 0x7f) == XCB_KEY_PRESS &&
                                nextPress->detail == release->detail && nextPress->time == release->time;
            if (!repeat) {
                // Cleared before the next event is handled: a release at time 500 followed by a
                // press of the same key at 620 then counts as a new press. With both at 500 the
                // pair is dropped and the key stays in m_down.
                m_down.erase(std::remove(m_down.begin(), m_down.end(), release->detail), m_down.end());
                handleEvent(next);
            }
            free(next);
            return;
        }
        m_down.erase(std::remove(m_down.begin(), m_down.end(), release->detail), m_down.end());
        return;
    }
    default:
        return;
    }
}

} // namespace tambrel
