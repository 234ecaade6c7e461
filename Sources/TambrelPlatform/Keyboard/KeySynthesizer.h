#pragma once

namespace tambrel {

// Whether this process may synthesize key events into other applications.
//
// Thread: main thread.
class AccessibilityTrust
{
public:
    virtual ~AccessibilityTrust() = default;
    // Asks without prompting.
    [[nodiscard]] virtual bool isTrusted() = 0;
};

// Synthesized key events into whatever window has the keyboard focus.
//
// Thread: main thread.
class KeySynthesizer
{
public:
    virtual ~KeySynthesizer() = default;
    // Types the paste shortcut (Control+V) into the focused window. Modifier keys the user still
    // holds are released first, so the target sees exactly Control+V; every key pressed here is
    // released again. False when nothing could be sent.
    virtual bool postPaste() = 0;
};

// In-memory stand-ins for tests.
class MemoryAccessibilityTrust final : public AccessibilityTrust
{
public:
    explicit MemoryAccessibilityTrust(bool trusted = true) : m_trusted(trusted) {}
    bool isTrusted() override { return m_trusted; }
    void setTrusted(bool trusted) { m_trusted = trusted; }

private:
    bool m_trusted;
};

class MemoryKeySynthesizer final : public KeySynthesizer
{
public:
    bool postPaste() override
    {
        ++m_pasteCount;
        return m_available;
    }
    void setAvailable(bool available) { m_available = available; }
    [[nodiscard]] int pasteCount() const { return m_pasteCount; }

private:
    bool m_available = true;
    int m_pasteCount = 0;
};

} // namespace tambrel
