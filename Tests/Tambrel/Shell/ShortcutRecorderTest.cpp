/*
 * Follows a shortcut from key press to stored preference, one layer at a time.
 * ShortcutRecorderModel decides whether a press is recorded, refused, ignored or cancels, and
 * supplies the title. RecorderButton::recordedKey turns a Qt key event into the key code, flags
 * and text such a decision needs. The last test joins both in a ShortcutRecorder and checks focus,
 * the preference and changes made elsewhere. A press counts only after recording has begun.
 */
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Shell/RecorderButton.h"
#include "Shell/ShortcutRecorder.h"
#include "Shell/ShortcutRecorderModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// The flags a key press carries. Option is titled Alt and command Super in the texts below.
constexpr uint64_t kShift = HotKeyConfiguration::eventShiftFlag;
constexpr uint64_t kControl = HotKeyConfiguration::eventControlFlag;
constexpr uint64_t kOption = HotKeyConfiguration::eventOptionFlag;
constexpr uint64_t kCommand = HotKeyConfiguration::eventCommandFlag;
// Set while caps lock is on, but no part of a shortcut: option, shift and W record the same
// configuration with it or without it.
constexpr uint64_t kCapsLock = HotKeyConfiguration::eventCapsLockFlag;
using Outcome = ShortcutRecorderModel::KeyOutcome;

} // namespace

TEST(ShortcutRecorderModelTest, RecordsRefusesAndCancels)
{
    struct Press
    {
        // Names the key rather than the letter: 13 stands for W and 9 for V in these cases, and 53
        // cancels with or without a modifier.
        uint16_t keyCode;
        uint64_t flags;
        // What the key types. Titles and stored symbols use its upper case, which can be longer: a
        // sharp s becomes SS.
        QString text;
        Outcome outcome;
    };
    struct Case
    {
        const char* name;
        std::vector<Press> presses;
        // Whether the model still records after the last press. A refusal keeps it recording, so a
        // valid press can follow.
        bool recording;
        QString title;
        // Empty when nothing may be reported and the initial shortcut must stay.
        std::optional<HotKeyConfiguration> recorded;
    };
    // The second value combines the modifiers: 0x1000 for control plus 0x0800 for option gives
    // 0x1800. It differs from the default shortcut, so a cancelled case shows that this one came
    // back.
    const HotKeyConfiguration initial{40, 0x1800, "⌃⌥K"};
    const Case cases[] = {
        {"option shift W",
         {{13, kOption | kShift, "w", Outcome::recorded}},
         false,
         "Alt+Shift+W",
         HotKeyConfiguration::optionShiftW()},
        {"with caps lock on",
         {{13, kOption | kShift | kCapsLock, "W", Outcome::recorded}},
         false,
         "Alt+Shift+W",
         HotKeyConfiguration::optionShiftW()},
        {"shift command V",
         {{9, kShift | kCommand, "V", Outcome::recorded}},
         false,
         "Shift+Super+V",
         HotKeyConfiguration::shiftCommandV()},
        {"W alone", {{13, 0, "w", Outcome::refused}}, true, "Add modifier + key", std::nullopt},
        {"shift key alone", {{56, kShift, "", Outcome::refused}}, true, "Add modifier + key", std::nullopt},
        {"refused then valid",
         {{13, 0, "w", Outcome::refused}, {9, kOption, "v", Outcome::recorded}},
         false,
         "Alt+V",
         HotKeyConfiguration{9, 0x0800, "⌥V"}},
        {"command escape cancels",
         {{53, kCommand, "\x1b", Outcome::cancelled}},
         false,
         "Ctrl+Alt+K",
         std::nullopt},
        {"escape alone cancels", {{53, 0, "\x1b", Outcome::cancelled}}, false, "Ctrl+Alt+K", std::nullopt},
        {"control return",
         {{36, kControl, "\r", Outcome::recorded}},
         false,
         "Ctrl+Return",
         HotKeyConfiguration{36, 0x1000, "⌃↩"}},
        {"non-Latin layout",
         {{0x0C, kControl | kOption, "й", Outcome::recorded}},
         false,
         "Ctrl+Alt+Й",
         HotKeyConfiguration{0x0C, 0x1800, "⌃⌥Й"}},
        {"sharp s",
         {{0x1B, kControl | kShift, "ß", Outcome::recorded}},
         false,
         "Ctrl+Shift+SS",
         HotKeyConfiguration{0x1B, 0x1200, "⌃⇧SS"}},
        {"key without text or symbol",
         {{0x7A, kControl, "", Outcome::refused}},
         true,
         "Add modifier + key",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShortcutRecorderModel model(initial);
        std::vector<HotKeyConfiguration> recorded;
        model.onRecord = [&](const HotKeyConfiguration& s) { recorded.push_back(s); };
        // A chord that would be valid must also leave the callback alone while idle; otherwise the
        // count of one below would be two.
        EXPECT_EQ(model.keyPressed(13, kOption | kShift, u"w"), Outcome::ignored); // idle: not ours
        model.beginRecording();
        EXPECT_EQ(model.title(), QStringLiteral("Type shortcut…"));
        for (const Press& p : c.presses) {
            EXPECT_EQ(model.keyPressed(p.keyCode, p.flags, p.text), p.outcome);
        }
        EXPECT_EQ(model.isRecording(), c.recording);
        EXPECT_EQ(model.title(), c.title);
        if (c.recorded) {
            // Asserted because front() needs an element; it also proves that the callback ran once
            // and not again.
            ASSERT_EQ(recorded.size(), 1u);
            EXPECT_EQ(recorded.front(), *c.recorded);
            EXPECT_EQ(model.shortcut(), *c.recorded);
        } else {
            EXPECT_TRUE(recorded.empty());
            EXPECT_EQ(model.shortcut(), initial);
        }
    }
}

TEST(ShortcutRecorderModelTest, FocusLossAndOutsideChanges)
{
    ShortcutRecorderModel model;
    EXPECT_EQ(model.title(), QStringLiteral("Alt+Shift+W"));
    model.beginRecording();
    model.bindingChanged(HotKeyConfiguration::shiftCommandV()); // ignored while recording
    EXPECT_EQ(model.title(), QStringLiteral("Type shortcut…"));
    model.focusLost();
    EXPECT_FALSE(model.isRecording());
    // The change sent during recording was dropped, not kept for later, so the next call has to
    // send it again.
    EXPECT_EQ(model.title(), QStringLiteral("Alt+Shift+W"));
    model.bindingChanged(HotKeyConfiguration::shiftCommandV());
    EXPECT_EQ(model.title(), QStringLiteral("Shift+Super+V"));
    model.focusLost(); // idle: nothing happens
    EXPECT_EQ(model.shortcut(), HotKeyConfiguration::shiftCommandV());
}

TEST(RecorderButtonTest, ReadsQtKeyEventsByKeyPosition)
{
    struct Case
    {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        // Decides the key code when it is not zero: on the German layout 29 gives 0x10 although
        // the key types z. With zero the Qt key is used instead, read as on a US keyboard, so
        // Key_W gives 13.
        quint32 nativeScanCode;
        QString text;
        // Empty when the event names no recordable key, such as a modifier alone; the flags and
        // text of that row are then not compared.
        std::optional<uint16_t> keyCode;
        uint64_t flags;
        // Not always the event's own text: the control character that comes with Ctrl+K is
        // replaced by K, and Return and Escape give none.
        QString keyText;
    };
    const Case cases[] = {
        {"alt shift W on X11", Qt::Key_W, Qt::AltModifier | Qt::ShiftModifier, 25, "W", 13, kOption | kShift,
         "W"},
        {"super V on X11", Qt::Key_V, Qt::MetaModifier, 55, "v", 9, kCommand, "v"},
        {"control letter carries a control character", Qt::Key_K, Qt::ControlModifier, 45, "\x0b", 40,
         kControl, "K"},
        {"German layout Z key by position", Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, 29, "z", 0x10,
         kControl | kOption, "z"},
        {"Cyrillic letter", 0x0439, Qt::ControlModifier, 24, "й", 0x0C, kControl, "й"},
        {"sharp s", Qt::Key_ssharp, Qt::ControlModifier, 20, "ß", 0x1B, kControl, "ß"},
        {"return", Qt::Key_Return, Qt::ControlModifier, 36, "\r", 36, kControl, ""},
        {"no native code falls back to the US layout", Qt::Key_W, Qt::AltModifier | Qt::ShiftModifier, 0, "W",
         13, kOption | kShift, "W"},
        {"escape without native code", Qt::Key_Escape, Qt::MetaModifier, 0, "\x1b", 53, kCommand, ""},
        {"shift key alone", Qt::Key_Shift, Qt::ShiftModifier, 50, "", std::nullopt, 0, ""},
        {"super key alone", Qt::Key_Super_L, Qt::MetaModifier, 133, "", std::nullopt, 0, ""},
        {"key without position", Qt::Key_LaunchMail, Qt::ControlModifier, 0, "", std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two zeros are the native virtual key and native modifiers, so the expected flags can
        // come only from the Qt modifiers.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.nativeScanCode, 0, 0, c.text);
        const std::optional<RecordedKey> read = RecorderButton::recordedKey(event);
        // Both sides must agree on whether there is a key before either is read; the block below
        // relies on it.
        ASSERT_EQ(read.has_value(), c.keyCode.has_value());
        if (read) {
            EXPECT_EQ(read->keyCode, *c.keyCode);
            EXPECT_EQ(read->eventModifiers, c.flags);
            EXPECT_EQ(read->keyText, c.keyText);
        }
    }
}

TEST(ShortcutRecorderTest, RecordsIntoThePreferenceAndFollowsOutsideChanges)
{
    // Declared before the window so that it is destroyed after the recorder that follows it.
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* recorder = new ShortcutRecorder(preferences, &window);
    layout->addWidget(recorder);
    auto* elsewhere = new QLineEdit(&window); // somewhere for focus to go
    layout->addWidget(elsewhere);
    RecorderButton& button = recorder->button();
    window.show();
    window.activateWindow();
    EXPECT_EQ(button.text(), QStringLiteral("Alt+Shift+W"));

    // Sends the event straight to the button, whichever widget has focus, then runs the event loop
    // so that queued updates are done before the next check.
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers, quint32 scanCode, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text);
        QApplication::sendEvent(&button, &event);
        QCoreApplication::processEvents();
    };

    button.click();
    EXPECT_TRUE(button.isRecording());
    EXPECT_EQ(button.text(), QStringLiteral("Type shortcut…"));
    // Shift alone reads as no key in recordedKey, so the prompt stays. The model itself refuses
    // such a press when it is handed one.
    press(Qt::Key_Shift, Qt::ShiftModifier, 50, ""); // building the chord: no refusal
    EXPECT_EQ(button.text(), QStringLiteral("Type shortcut…"));
    press(Qt::Key_W, Qt::NoModifier, 25, "w");
    EXPECT_EQ(button.text(), QStringLiteral("Add modifier + key"));
    EXPECT_TRUE(button.isRecording());
    // Scan code 45 becomes key code 40, and control with option becomes 0x1800, which is what the
    // preference must hold.
    press(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, 45, "k");
    EXPECT_FALSE(button.isRecording());
    EXPECT_EQ(preferences.shortcut(), (HotKeyConfiguration{40, 0x1800, "⌃⌥K"}));
    EXPECT_EQ(button.text(), QStringLiteral("Ctrl+Alt+K"));
    // The recorder keeps the keyboard: a window without a focused control is a dead end.
    EXPECT_TRUE(button.hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), &button);

    // Tab chords are recorded, not taken as focus moves.
    button.click();
    // Qt reports Shift+Tab as Key_Backtab. It must be stored as the Tab key, 48, with shift,
    // 0x0200, and must not move focus to the line edit.
    press(Qt::Key_Backtab, Qt::ShiftModifier, 23, "");
    EXPECT_EQ(preferences.shortcut(), (HotKeyConfiguration{48, 0x0200, "⇧⇥"}));
    EXPECT_EQ(button.text(), QStringLiteral("Shift+Tab"));

    // An outside change while recording leaves the prompt; it shows once the recording ends.
    button.click();
    preferences.setShortcut(HotKeyConfiguration::shiftCommandV());
    QCoreApplication::processEvents();
    EXPECT_EQ(button.text(), QStringLiteral("Type shortcut…"));
    // Cancelling must not write the old shortcut back over the one set meanwhile.
    press(Qt::Key_Escape, Qt::MetaModifier, 9, "\x1b");
    EXPECT_FALSE(button.isRecording());
    EXPECT_EQ(button.text(), QStringLiteral("Shift+Super+V"));
    EXPECT_EQ(preferences.shortcut(), HotKeyConfiguration::shiftCommandV());
    EXPECT_TRUE(button.hasFocus()); // a cancelled recording keeps it too

    // Focus moving elsewhere cancels a recording.
    button.click();
    // Without focus on the button, moving it away would prove nothing.
    ASSERT_TRUE(button.hasFocus());
    elsewhere->setFocus();
    // No event loop turn is needed here: the focus change reaches the button within setFocus.
    EXPECT_FALSE(button.isRecording());
    EXPECT_EQ(button.text(), QStringLiteral("Shift+Super+V"));

    // An outside change while idle shows at once (on the next turn).
    preferences.setShortcut(HotKeyConfiguration::optionShiftW());
    // The label follows a changed preference only after this turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(button.text(), QStringLiteral("Alt+Shift+W"));
}
