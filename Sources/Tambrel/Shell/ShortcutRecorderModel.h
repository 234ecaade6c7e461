#pragma once

#include "Shell/HotKeyConfiguration.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>

namespace tambrel {

// The rules of the shortcut recorder, without widgets: idle or recording, the title to show, and
// what a key press or a loss of focus does. RecorderButton shows it; tests drive it directly.
// Main thread only.
class ShortcutRecorderModel
{
public:
    // Virtual key code of Escape, which cancels a recording whatever the modifiers.
    static constexpr uint16_t escapeKeyCode = HotKeyConfiguration::escapeKeyCode;

    enum class KeyOutcome
    {
        ignored,   // not recording: the key is the widget's ordinary business
        cancelled, // Escape: back to idle, focus to be cleared
        recorded,  // a new shortcut: back to idle, focus to be cleared
        refused,   // no valid chord: beep, keep recording
    };

    explicit ShortcutRecorderModel(HotKeyConfiguration shortcut = HotKeyConfiguration::defaultShortcut());

    // "Type shortcut…" and "Add modifier + key", looked up in the application's translations.
    static QString typeShortcutTitle();
    static QString addModifierTitle();

    const HotKeyConfiguration& shortcut() const { return m_shortcut; }
    bool isRecording() const { return m_recording; }
    const QString& title() const { return m_title; }

    // Assigns the shown shortcut; the title follows only while not recording.
    void setShortcut(const HotKeyConfiguration& shortcut);
    // A change of the bound setting: taken over only while not recording, so an outside change
    // does not disturb a recording in progress.
    void bindingChanged(const HotKeyConfiguration& shortcut);

    void beginRecording();
    // A key press; `keyText` is the key's characters without modifiers (empty when it has none).
    KeyOutcome keyPressed(uint16_t keyCode, uint64_t eventModifiers, QStringView keyText);
    // A key the shortcut cannot use at all (no key position): refused like an invalid chord.
    void refuseKey();
    // Focus moved elsewhere (a click elsewhere, the window closed): a recording is cancelled.
    void focusLost();

    // Told about every newly recorded shortcut.
    std::function<void(const HotKeyConfiguration&)> onRecord;

private:
    void finish(const HotKeyConfiguration& shortcut);

    HotKeyConfiguration m_shortcut;
    bool m_recording = false;
    QString m_title;
};

} // namespace tambrel
