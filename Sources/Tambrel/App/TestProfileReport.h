#pragma once

#include <QByteArray>

namespace tambrel {

class AppDelegate;

// What a test run of the application shows, as one line of compact JSON, for end-to-end tests
// that drive the program from outside: the history panel's state and rows, the whole history's
// kinds and titles, the saved logins and suggestions by service and user name, the message lines,
// and the visible windows with their buttons and where they are on screen. Passwords, one-time
// codes and the titles of clips that look like secrets never appear in it. Only the test profile
// answers this report (see main). Main thread only.
class TestProfileReport
{
public:
    [[nodiscard]] static QByteArray make(AppDelegate& delegate);
};

} // namespace tambrel
