#pragma once

#include <QObject>

namespace tambrel {

// The one way the program ends. The quit command of every window and of the tray, the
// termination signals (through UnixSignalWatcher) and a quit the desktop asks for (the session
// manager at logout) all end here: every running event loop stops, including one of a dialog or
// sheet that is open, and the program's shut-down runs once after the main loop returned.
//
// Ending never asks the windows to close first: Qt's own quit does, and a window that keeps
// itself open (the history panel hides instead of closing) would cancel it. A quit event sent to
// the application by anyone is taken over the same way.
//
// Ctrl+Q quits from wherever the keyboard is: any window of the program, a dialog, an alert, a
// file dialog or a menu, without each of them carrying the command. The one exception is a
// control that takes every key for itself (the shortcut recorder while it records), which gets
// Ctrl+Q like any other key.
//
// One instance, made after the application object and living as long as its event loop. Main
// thread.
class QuitController final : public QObject
{
    Q_OBJECT

public:
    explicit QuitController(QObject* parent = nullptr);
    ~QuitController() override;

    // Ends every event loop with status 0. Later calls change nothing.
    void quit();
    [[nodiscard]] bool isQuitting() const { return m_quitting; }

signals:
    // Once, when the first quit arrives.
    void quitting();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether `event` (a key press or shortcut override) is Ctrl+Q.
    static bool isQuitKey(const QEvent* event);
    bool quitKey(QObject* watched, QEvent* event);

    bool m_quitting = false;
    // While the control under the keyboard is asked whether it takes Ctrl+Q for itself.
    bool m_askingControl = false;
    // The control took the last Ctrl+Q for itself: its key press goes to it.
    bool m_keyTakenByControl = false;
};

} // namespace tambrel
