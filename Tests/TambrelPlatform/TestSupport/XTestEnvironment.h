#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tambrel::testing {

// The X server the desktop tests run against: an Xvfb of their own on a display number the server
// picks itself, started by the test program's main before the application object exists.
class XServer
{
public:
    // Starts Xvfb with one screen of `size` ("WIDTHxHEIGHTxDEPTH") and sets DISPLAY; false (with a
    // message on stderr) when it cannot start.
    bool start(const char* size = "1024x768x24");
    // Splits the screen into monitors side by side, each `width` pixels wide and the screen's full
    // height (RandR monitors, which Qt shows as one screen each); the first is the primary.
    bool splitIntoMonitors(int count, int width, int height);
    void stop();
    ~XServer() { stop(); }

    [[nodiscard]] const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Runs the application's event loop until `condition` holds or `timeout` passes; returns whether
// it holds. Keeps serving clipboard requests meanwhile.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs a program to its end while serving events (a program may ask us for the clipboard).
// Returns its standard output; `ok` tells whether it ended normally with exit status 0.
QByteArray runProgram(const QString& program, const QStringList& arguments, bool* ok = nullptr,
                      const QByteArray& input = {});

// A program that keeps running in the background until stopped (a clipboard owner, a window
// manager). Stopped and reaped on destruction.
class BackgroundProgram
{
public:
    BackgroundProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {});
    ~BackgroundProgram();
    [[nodiscard]] bool running() const;
    [[nodiscard]] qint64 pid() const;
    // The exit status of a program that ended by exiting; nothing while it runs or when a signal
    // ended it.
    [[nodiscard]] std::optional<int> exitStatus() const;
    void stop();

private:
    std::unique_ptr<QProcess> m_process;
};

// Starts openbox and waits until it manages the screen. Nothing when it cannot start.
std::unique_ptr<BackgroundProgram> startWindowManager();

} // namespace tambrel::testing
