#pragma once

#include "Shell/ShortcutRecorderModel.h"

#include <QPushButton>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace tambrel {

// A key press as the recorder reads it: the key-position key code, the modifier flags and the
// key's characters without modifiers.
struct RecordedKey
{
    uint16_t keyCode = 0;
    uint64_t eventModifiers = 0;
    QString keyText;
};

// The push button that records a shortcut: a click starts recording, the next chord becomes the
// shortcut, Escape or a loss of focus cancels. Its rules are ShortcutRecorderModel's. Presses of
// modifier keys alone are not key presses here (the user is still building the chord). Main
// thread only.
class RecorderButton final : public QPushButton
{
    Q_OBJECT

public:
    explicit RecorderButton(QWidget* parent = nullptr);

    ShortcutRecorderModel& model() { return m_model; }
    const ShortcutRecorderModel& model() const { return m_model; }

    // Shows `shortcut`; the title follows unless recording.
    void setShortcut(const HotKeyConfiguration& shortcut);
    bool isRecording() const { return m_model.isRecording(); }
    // What the shortcut does ("Open Harnix"): a screen reader says it before the shortcut.
    void setPurpose(const QString& purpose);

    // How a Qt key event reads as a recorder key: the key code from the event's X key code by
    // position, or from the Qt key on a US layout when the platform gives no native code; nothing
    // for a key without a position or a press of a modifier key alone.
    [[nodiscard]] static std::optional<RecordedKey> recordedKey(const QKeyEvent& event);

signals:
    void shortcutRecorded(const tambrel::HotKeyConfiguration& shortcut);
    // A recording ended, by a new shortcut or a cancel.
    void recordingEnded();

protected:
    // While recording, window shortcuts and Tab focus moves must not take the chord away.
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void beginRecording();
    void refreshTitle();

    QString m_purpose;

    ShortcutRecorderModel m_model;
};

} // namespace tambrel
