#pragma once

#include "TestSupport/SecretServiceTesting.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace tambrel::testing {

class BackgroundProgram;
class XServer;

// The desktop's own keyring prompter (gcr-prompter) on the test's X display, answered with real
// keys as a person answers it: the keyring's password typed and Return, or Escape. For tests in the
// private session of run-with-keyring.sh, which starts gnome-keyring without a display: start()
// brings up an Xvfb of the test's own with openbox and tells the session bus to start prompters
// there, so every unlock prompt gnome-keyring puts up (for the program under test or for the
// test's own Unlock) shows on it. Not together with FakeKeyringPrompter, which takes the
// prompter's bus name.
//
// Thread: the main thread, whose event loop turns while a prompt is waited for.
class DesktopKeyringPrompter
{
public:
    DesktopKeyringPrompter();
    ~DesktopKeyringPrompter();
    DesktopKeyringPrompter(const DesktopKeyringPrompter&) = delete;
    DesktopKeyringPrompter& operator=(const DesktopKeyringPrompter&) = delete;

    // The X server, the window manager and the bus's activation environment; false (with a
    // message on stderr) when one of them could not be had.
    [[nodiscard]] bool start();

    // Waits for an unlock prompt to show and types the password into it, then Return; false when
    // none showed within `timeout`.
    [[nodiscard]] bool answer(const QByteArray& password = kThrowawayKeyringPassword,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits for an unlock prompt to show and presses Escape; false when none showed.
    [[nodiscard]] bool cancel(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Whether an unlock prompt is on the screen now.
    [[nodiscard]] bool isShowing() const;
    // How many prompts answer() and cancel() have met.
    [[nodiscard]] int met() const { return m_met; }

    // Unlocks the collection as the user does in another program: the Secret Service's Unlock,
    // whose prompt shows here and is answered with the password. True once the collection says it
    // is unlocked.
    [[nodiscard]] bool unlockThroughPrompt(const QString& collection,
                                           const QByteArray& password = kThrowawayKeyringPassword);

private:
    // The prompt's window, once one shows within `timeout`; empty otherwise.
    QString waitForPrompt(std::chrono::milliseconds timeout) const;
    // Gives the prompt's window the keyboard and presses `keys` (xdotool's arguments).
    bool press(const QString& window, const QStringList& keys);

    std::unique_ptr<XServer> m_server;
    std::unique_ptr<BackgroundProgram> m_windowManager;
    int m_met = 0;
};

} // namespace tambrel::testing
