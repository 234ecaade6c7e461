#pragma once

#include <QByteArray>

namespace tambrel {

class AppDelegate;

// What a test run of the application shows, as one line of compact JSON, for end-to-end tests
// that drive the program from outside: the history panel's state and rows, the kinds and titles
// of the history's newest 1,000 clips and the number of all, the saved logins and suggestions by
// service and user name (a login's code by its issuer and account), the message lines,
// and the visible windows with their buttons and where they are on screen (an alert with its
// message). Passwords, one-time codes and the titles of clips that look like secrets never appear
// in it. Only the test profile answers this report (see main). Main thread only.
class TestProfileReport
{
public:
    static constexpr qsizetype historyRows = 1000;

    [[nodiscard]] static QByteArray make(AppDelegate& delegate);
};

} // namespace tambrel
