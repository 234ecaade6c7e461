#pragma once

#include "Shell/KeyPositionMap.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tambrel {

// A key of the X server (its key code) with the modifier roles that must be held.
struct KeyChord
{
    uint8_t keycode = 0;
    ModifierRoles modifiers;

    bool operator==(const KeyChord&) const = default;
};

// Desktop-wide key grabs: while a chord is grabbed its presses come to us in every application,
// whatever the state of Caps Lock and Num Lock, and the focused application does not see them.
//
// Thread: main thread; the press handler runs on the main thread in a later turn of its event
// loop, never inside grab() or the event dispatch itself.
class KeyGrabber
{
public:
    virtual ~KeyGrabber() = default;

    // Grabs `chord`. False when another client holds it (or any of its lock variants) or the
    // server refused otherwise; nothing is left grabbed then. Grabbing a chord this object
    // already holds succeeds and changes nothing.
    [[nodiscard]] virtual bool grab(const KeyChord& chord) = 0;
    // Releases a chord grabbed here; other chords stay.
    virtual void release(const KeyChord& chord) = 0;
    // Told about every press of a grabbed chord (auto-repeat does not count as a press).
    virtual void setPressHandler(std::function<void(const KeyChord&)> handler) = 0;
};

// In-memory grabs for tests: chords can be marked as taken by another application, and presses
// are simulated.
class MemoryKeyGrabber final : public KeyGrabber
{
public:
    bool grab(const KeyChord& chord) override;
    void release(const KeyChord& chord) override;
    void setPressHandler(std::function<void(const KeyChord&)> handler) override { m_handler = std::move(handler); }

    void setTakenElsewhere(const KeyChord& chord, bool taken);
    [[nodiscard]] const std::vector<KeyChord>& grabbed() const { return m_grabbed; }
    [[nodiscard]] int grabRequests() const { return m_grabRequests; }
    // The user presses `chord`: delivered (synchronously) only when it is grabbed here.
    bool press(const KeyChord& chord);

private:
    std::vector<KeyChord> m_grabbed;
    std::vector<KeyChord> m_taken;
    std::function<void(const KeyChord&)> m_handler;
    int m_grabRequests = 0;
};

} // namespace tambrel
