/*
 * Runs the recorder as a two-state machine, idle or recording, and keeps the title in step with
 * it. beginRecording() enters the recording state; Escape, a valid chord or a loss of focus leaves
 * it, and a refused key only changes the title.
 */
#include "Shell/ShortcutRecorderModel.h"

#include <QCoreApplication>

namespace tambrel {

// The title is built from m_shortcut, so m_shortcut must stay declared before m_title.
ShortcutRecorderModel::ShortcutRecorderModel(HotKeyConfiguration shortcut)
    : m_shortcut(std::move(shortcut)), m_title(m_shortcut.desktopText())
{
}

QString ShortcutRecorderModel::typeShortcutTitle()
{
    return QCoreApplication::translate("ShortcutRecorder", "Type shortcut…");
}

QString ShortcutRecorderModel::addModifierTitle()
{
    return QCoreApplication::translate("ShortcutRecorder", "Add modifier + key");
}

void ShortcutRecorderModel::setShortcut(const HotKeyConfiguration& shortcut)
{
    m_shortcut = shortcut;
    if (!m_recording) {
        m_title = m_shortcut.desktopText();
    }
}

void ShortcutRecorderModel::bindingChanged(const HotKeyConfiguration& shortcut)
{
    if (!m_recording) {
        setShortcut(shortcut);
    }
}

void ShortcutRecorderModel::beginRecording()
{
    m_recording = true;
    m_title = typeShortcutTitle();
}

ShortcutRecorderModel::KeyOutcome ShortcutRecorderModel::keyPressed(uint16_t keyCode, uint64_t eventModifiers,
                                                                    QStringView keyText)
{
    if (!m_recording) {
        return KeyOutcome::ignored;
    }
    // Checked before make(), so a chord containing Escape cancels and is never recorded.
    if (keyCode == escapeKeyCode) {
        m_recording = false;
        m_title = m_shortcut.desktopText();
        return KeyOutcome::cancelled;
    }
    if (const std::optional<HotKeyConfiguration> made =
            HotKeyConfiguration::make(keyCode, eventModifiers, keyText)) {
        finish(*made);
        return KeyOutcome::recorded;
    }
    m_title = addModifierTitle();
    return KeyOutcome::refused;
}

void ShortcutRecorderModel::refuseKey()
{
    if (m_recording) {
        m_title = addModifierTitle();
    }
}

void ShortcutRecorderModel::focusLost()
{
    if (!m_recording) {
        return;
    }
    m_recording = false;
    m_title = m_shortcut.desktopText();
}

void ShortcutRecorderModel::finish(const HotKeyConfiguration& shortcut)
{
    // Cleared before onRecord runs, so a callback that calls setShortcut() or bindingChanged() is
    // treated as idle and takes effect.
    m_recording = false;
    m_shortcut = shortcut;
    if (onRecord) {
        onRecord(shortcut);
    }
    // Read from m_shortcut after the callback, which may have replaced it, so the title matches
    // the shortcut finally held.
    m_title = m_shortcut.desktopText();
}

} // namespace tambrel
