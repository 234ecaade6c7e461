/*
 * Keeps grabbed and taken chords in two plain lists, so grabbing, refusal and presses work without
 * an X server; press() calls the handler directly, before it returns.
 */
#include "Keyboard/KeyGrabber.h"

#include <algorithm>

namespace tambrel {

namespace {

bool contains(const std::vector<KeyChord>& list, const KeyChord& chord)
{
    return std::find(list.begin(), list.end(), chord) != list.end();
}

} // namespace

bool MemoryKeyGrabber::grab(const KeyChord& chord)
{
    // Counted before the checks, so refused and repeated requests count too.
    ++m_grabRequests;
    if (contains(m_taken, chord))
        return false;
    if (!contains(m_grabbed, chord))
        m_grabbed.push_back(chord);
    return true;
}

void MemoryKeyGrabber::release(const KeyChord& chord)
{
    m_grabbed.erase(std::remove(m_grabbed.begin(), m_grabbed.end(), chord), m_grabbed.end());
}

void MemoryKeyGrabber::setTakenElsewhere(const KeyChord& chord, bool taken)
{
    // Removed first, so marking a chord twice leaves one entry.
    m_taken.erase(std::remove(m_taken.begin(), m_taken.end(), chord), m_taken.end());
    if (taken)
        m_taken.push_back(chord);
}

bool MemoryKeyGrabber::press(const KeyChord& chord)
{
    if (!contains(m_grabbed, chord) || !m_handler)
        return false;
    m_handler(chord);
    return true;
}

} // namespace tambrel
