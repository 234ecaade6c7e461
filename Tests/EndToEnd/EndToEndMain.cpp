// The end-to-end tests' program: an X server of its own with a window manager, then the tests.
// Each test runs in its own process (see CMakeLists.txt) inside a private D-Bus session with a
// throwaway, unlocked gnome-keyring and a scratch home (run-with-keyring.sh).
#include "TestSupport/DesktopTestMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The tests play the other applications: they own the clipboard at times and show windows.
    return tambrel::testing::runTestsOnOwnDisplay<QApplication>(argc, argv, true);
}
