#pragma once

#include "Keyboard/KeyGrabber.h"
#include "X11/XcbConnection.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tambrel {

// Passive key grabs on the root window over a connection of our own. Each chord is grabbed four
// times: as is, with Caps Lock, with Num Lock and with both. Which modifier bits mean Alt, Super
// and Num Lock is read from the server's modifier map, and every grab is renewed when the
// keyboard mapping changes.
//
// Thread: main thread; events are read through a socket notifier on the main event loop.
class X11KeyGrabber final : public QObject, public KeyGrabber
{
public:
    [[nodiscard]] static std::unique_ptr<X11KeyGrabber> open(const std::string& display = {});
    ~X11KeyGrabber() override;

    bool grab(const KeyChord& chord) override;
    void release(const KeyChord& chord) override;
    void setPressHandler(std::function<void(const KeyChord&)> handler) override { m_handler = std::move(handler); }

    // Makes one round trip to the server and handles every event that arrived before it, so a
    // caller knows that presses the server has taken so far have been seen.
    void processPendingEvents();

    // The core modifier bits that `roles` stand for under the modifier map as last read (it is
    // read again, and every grab renewed, when a mapping notification arrives).
    [[nodiscard]] uint16_t maskFor(const ModifierRoles& roles) const;

private:
    struct Masks
    {
        uint16_t alt = 0;
        uint16_t super = 0;
        uint16_t numLock = 0;
    };
    struct Grab
    {
        KeyChord chord;
        std::vector<uint16_t> masks; // the variants grabbed on the server
    };

    explicit X11KeyGrabber(std::unique_ptr<XcbConnection> connection);
    void readModifierMap();
    std::vector<uint16_t> variantsFor(const KeyChord& chord) const;
    bool grabOnServer(Grab& grab);
    void ungrabOnServer(const Grab& grab);
    void handleEvents();
    void handleEvent(xcb_generic_event_t* event);

    std::unique_ptr<XcbConnection> m_connection;
    QSocketNotifier* m_notifier = nullptr; // child of this
    Masks m_masks;
    std::vector<Grab> m_grabs;
    std::vector<uint8_t> m_down; // grabbed keys now held, to tell repeats from presses
    std::function<void(const KeyChord&)> m_handler;
};

} // namespace tambrel
