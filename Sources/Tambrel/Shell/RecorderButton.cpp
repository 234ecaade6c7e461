/*
 * A push button that records a keyboard shortcut: a click starts recording, and the key presses
 * that follow are turned into key codes, modifier flags and text for the model. The model decides
 * whether a key is refused, ignored, recorded or ends the recording, and the button shows its
 * title after each change. While the model is recording, the overrides of event,
 * focusNextPrevChild and keyPressEvent keep shortcuts, Tab and other keys for the recorder. Losing
 * the focus ends the recording too.
 */
#include "Shell/RecorderButton.h"

#include "Shell/KeyPositionMap.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

namespace tambrel {
namespace {

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// Key codes of Qt keys on a US layout, for platforms that give no native key code.
std::optional<uint16_t> keyCodeForQtKey(int key)
{
    // Searched from the top, first match wins. A shifted symbol has the code of its unshifted key,
    // so Key_Exclam and Key_1 both give 0x12, as Tab and Backtab both give 0x30. Zero is a real
    // code (Key_A), which is why a missing key is nullopt and not 0.
    static const std::pair<int, uint16_t> table[] = {
        {Qt::Key_A, 0x00},
        {Qt::Key_S, 0x01},
        {Qt::Key_D, 0x02},
        {Qt::Key_F, 0x03},
        {Qt::Key_H, 0x04},
        {Qt::Key_G, 0x05},
        {Qt::Key_Z, 0x06},
        {Qt::Key_X, 0x07},
        {Qt::Key_C, 0x08},
        {Qt::Key_V, 0x09},
        {Qt::Key_B, 0x0B},
        {Qt::Key_Q, 0x0C},
        {Qt::Key_W, 0x0D},
        {Qt::Key_E, 0x0E},
        {Qt::Key_R, 0x0F},
        {Qt::Key_Y, 0x10},
        {Qt::Key_T, 0x11},
        {Qt::Key_1, 0x12},
        {Qt::Key_2, 0x13},
        {Qt::Key_3, 0x14},
        {Qt::Key_4, 0x15},
        {Qt::Key_6, 0x16},
        {Qt::Key_5, 0x17},
        {Qt::Key_Equal, 0x18},
        {Qt::Key_9, 0x19},
        {Qt::Key_7, 0x1A},
        {Qt::Key_Minus, 0x1B},
        {Qt::Key_8, 0x1C},
        {Qt::Key_0, 0x1D},
        {Qt::Key_BracketRight, 0x1E},
        {Qt::Key_O, 0x1F},
        {Qt::Key_U, 0x20},
        {Qt::Key_BracketLeft, 0x21},
        {Qt::Key_I, 0x22},
        {Qt::Key_P, 0x23},
        {Qt::Key_Return, 0x24},
        {Qt::Key_L, 0x25},
        {Qt::Key_J, 0x26},
        {Qt::Key_Apostrophe, 0x27},
        {Qt::Key_K, 0x28},
        {Qt::Key_Semicolon, 0x29},
        {Qt::Key_Backslash, 0x2A},
        {Qt::Key_Comma, 0x2B},
        {Qt::Key_Slash, 0x2C},
        {Qt::Key_N, 0x2D},
        {Qt::Key_M, 0x2E},
        {Qt::Key_Period, 0x2F},
        {Qt::Key_Tab, 0x30},
        {Qt::Key_Backtab, 0x30},
        {Qt::Key_Space, 0x31},
        {Qt::Key_QuoteLeft, 0x32},
        {Qt::Key_Backspace, 0x33},
        {Qt::Key_Escape, 0x35},
        {Qt::Key_Enter, 0x4C},
        {Qt::Key_Delete, 0x75},
        {Qt::Key_Insert, 0x72},
        {Qt::Key_Home, 0x73},
        {Qt::Key_End, 0x77},
        {Qt::Key_PageUp, 0x74},
        {Qt::Key_PageDown, 0x79},
        {Qt::Key_Left, 0x7B},
        {Qt::Key_Right, 0x7C},
        {Qt::Key_Down, 0x7D},
        {Qt::Key_Up, 0x7E},
        {Qt::Key_F1, 0x7A},
        {Qt::Key_F2, 0x78},
        {Qt::Key_F3, 0x63},
        {Qt::Key_F4, 0x76},
        {Qt::Key_F5, 0x60},
        {Qt::Key_F6, 0x61},
        {Qt::Key_F7, 0x62},
        {Qt::Key_F8, 0x64},
        {Qt::Key_F9, 0x65},
        {Qt::Key_F10, 0x6D},
        {Qt::Key_F11, 0x67},
        {Qt::Key_F12, 0x6F},
        // Shifted symbols of the US digit and punctuation rows.
        {Qt::Key_Exclam, 0x12},
        {Qt::Key_At, 0x13},
        {Qt::Key_NumberSign, 0x14},
        {Qt::Key_Dollar, 0x15},
        {Qt::Key_Percent, 0x17},
        {Qt::Key_AsciiCircum, 0x16},
        {Qt::Key_Ampersand, 0x1A},
        {Qt::Key_Asterisk, 0x1C},
        {Qt::Key_ParenLeft, 0x19},
        {Qt::Key_ParenRight, 0x1D},
        {Qt::Key_Underscore, 0x1B},
        {Qt::Key_Plus, 0x18},
        {Qt::Key_BraceLeft, 0x21},
        {Qt::Key_BraceRight, 0x1E},
        {Qt::Key_Colon, 0x29},
        {Qt::Key_QuoteDbl, 0x27},
        {Qt::Key_Bar, 0x2A},
        {Qt::Key_Less, 0x2B},
        {Qt::Key_Greater, 0x2F},
        {Qt::Key_Question, 0x2C},
        {Qt::Key_AsciiTilde, 0x32},
    };
    for (const auto& [qtKey, code] : table) {
        if (qtKey == key) {
            return code;
        }
    }
    return std::nullopt;
}

bool isPrintable(const QString& text)
{
    // Empty text counts as not printable, so recordedKey falls back to the Qt key for it.
    if (text.isEmpty()) {
        return false;
    }
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

} // namespace

RecorderButton::RecorderButton(QWidget* parent) : QPushButton(parent)
{
    // Lets both Tab and a click give the button the focus, which it needs to receive keys.
    setFocusPolicy(Qt::StrongFocus);
    setText(m_model.title());
    connect(this, &QPushButton::clicked, this, &RecorderButton::beginRecording);
    m_model.onRecord = [this](const HotKeyConfiguration& shortcut) { emit shortcutRecorded(shortcut); };
}

void RecorderButton::setShortcut(const HotKeyConfiguration& shortcut)
{
    m_model.setShortcut(shortcut);
    refreshTitle();
}

std::optional<RecordedKey> RecorderButton::recordedKey(const QKeyEvent& event)
{
    if (isModifierKey(event.key())) {
        return std::nullopt;
    }
    std::optional<uint32_t> keyCode;
    const quint32 native = event.nativeScanCode();
    // Zero means the platform gave no scan code, and larger values than 255 would be cut by the
    // cast to uint8_t. A scan code in range is decisive: when the map has no position for it, the
    // Qt table is not tried and the key is rejected.
    if (native > 0 && native <= 255) {
        keyCode = KeyPositionMap::keyCode(static_cast<uint8_t>(native));
    } else {
        keyCode = keyCodeForQtKey(event.key());
    }
    if (!keyCode) {
        return std::nullopt;
    }
    RecordedKey key;
    key.keyCode = static_cast<uint16_t>(*keyCode);
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (modifiers & Qt::ShiftModifier) {
        key.eventModifiers |= HotKeyConfiguration::eventShiftFlag;
    }
    if (modifiers & Qt::ControlModifier) {
        key.eventModifiers |= HotKeyConfiguration::eventControlFlag;
    }
    if (modifiers & Qt::AltModifier) {
        key.eventModifiers |= HotKeyConfiguration::eventOptionFlag;
    }
    if (modifiers & Qt::MetaModifier) {
        key.eventModifiers |= HotKeyConfiguration::eventCommandFlag;
    }
    // The key's own characters; with Control held the event carries a control character instead,
    // so the Qt key names the character then.
    if (isPrintable(event.text())) {
        // Text typed with Shift is kept as typed, so Shift+1 on a US layout gives "!".
        key.keyText = event.text();
    } else if (event.key() > 0 && event.key() < 0x01000000 && QChar::isPrint(char32_t(event.key()))) {
        // Qt's keys below 0x01000000 are Unicode code points, and its special keys such as Escape
        // start there. Ctrl+A carries the control character 0x01 as text, so Key_A (0x41) supplies
        // "A"; for Escape neither branch applies and the text stays empty.
        const char32_t c = char32_t(event.key());
        key.keyText = QString::fromUcs4(&c, 1);
    }
    return key;
}

void RecorderButton::beginRecording()
{
    m_model.beginRecording();
    refreshTitle();
    // Keys go to the widget with the focus, and a click alone may not have moved it here, for
    // instance when triggered by code.
    setFocus(Qt::OtherFocusReason);
}

bool RecorderButton::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride && m_model.isRecording()) {
        // Accepting the override makes Qt deliver the key as an ordinary press instead of
        // triggering a shortcut of the window, so chords already in use there can be recorded.
        event->accept();
        return true;
    }
    return QPushButton::event(event);
}

bool RecorderButton::focusNextPrevChild(bool next)
{
    if (m_model.isRecording()) {
        // False tells Qt that the focus did not move, so Tab goes on to keyPressEvent and reaches
        // the model.
        return false;
    }
    return QPushButton::focusNextPrevChild(next);
}

void RecorderButton::keyPressEvent(QKeyEvent* event)
{
    if (!m_model.isRecording()) {
        QPushButton::keyPressEvent(event);
        return;
    }
    // Accepted before the key is judged, so that even a refused or ignored key does not pass on to
    // the parent, where Return or Escape could act on a dialog.
    event->accept();
    const std::optional<RecordedKey> key = recordedKey(*event);
    if (!key) {
        // recordedKey gives nothing both for a lone modifier and for a key without a known code;
        // only the second is an error.
        if (isModifierKey(event->key())) {
            return; // still building the chord
        }
        // A key without a position cannot be registered: refused like a chord without modifier.
        QApplication::beep();
        m_model.refuseKey();
        refreshTitle();
        return;
    }
    switch (m_model.keyPressed(key->keyCode, key->eventModifiers, key->keyText)) {
    case ShortcutRecorderModel::KeyOutcome::refused:
        // A refusal does not emit recordingEnded; only the cancelled and recorded outcomes below
        // do.
        QApplication::beep();
        refreshTitle();
        break;
    case ShortcutRecorderModel::KeyOutcome::cancelled:
    case ShortcutRecorderModel::KeyOutcome::recorded:
        refreshTitle();
        // The keyboard stays here: the next Tab goes on from the recorder, and Space records again.
        emit recordingEnded();
        break;
    case ShortcutRecorderModel::KeyOutcome::ignored:
        break;
    }
}

void RecorderButton::focusOutEvent(QFocusEvent* event)
{
    // Covers an end that no key press brings about, such as a click elsewhere or a switch to
    // another window. Listeners thus get recordingEnded here as well.
    if (m_model.isRecording()) {
        m_model.focusLost();
        refreshTitle();
        emit recordingEnded();
    }
    QPushButton::focusOutEvent(event);
}

void RecorderButton::setPurpose(const QString& purpose)
{
    m_purpose = purpose;
    refreshTitle();
}

void RecorderButton::refreshTitle()
{
    setText(m_model.title());
    // Named by what it does and what it shows, never by the keys alone.
    const QString name = m_purpose.isEmpty() ? QString() : m_purpose + QStringLiteral(": ") + m_model.title();
    // An empty purpose gives an empty name, and Qt then falls back to the button's text. With the
    // purpose "Open" and the title "Ctrl+K" the name is "Open: Ctrl+K". The comparison skips
    // setting a name that has not changed.
    if (accessibleName() != name) {
        setAccessibleName(name);
    }
}

} // namespace tambrel
