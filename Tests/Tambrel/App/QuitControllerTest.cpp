#include "App/QuitController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace tambrel;

namespace {

// A window that keeps itself open, as the history panel does: it hides instead of closing.
class HidingWindow final : public QWidget
{
protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        ++closeAttempts;
    }

public:
    int closeAttempts = 0;
};

// Runs the main loop with `ask` queued; the exit status, or -1 when the loop was still running
// after two seconds.
int runUntilQuit(const std::function<void()>& ask)
{
    QTimer::singleShot(0, ask);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(2000);
    return QCoreApplication::exec();
}

} // namespace

TEST(QuitControllerTest, QuitEndsTheLoopWhateverTheWindowsDo)
{
    struct Case
    {
        const char* name;
        bool windowVisible;
        bool fromQtsOwnQuit; // a quit event (the desktop, or anyone calling QCoreApplication::quit)
        bool insideADialog;  // a dialog's own loop runs
    };
    const Case cases[] = {
        {"quit command, window that refuses to close", true, false, false},
        {"Qt's quit, window that refuses to close", true, true, false},
        {"Qt's quit, the window hidden", false, true, false},
        {"quit command inside a modal dialog", true, false, true},
        {"Qt's quit inside a modal dialog", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuitController quitter;
        int quittingSignals = 0;
        QObject::connect(&quitter, &QuitController::quitting, [&quittingSignals] { ++quittingSignals; });
        HidingWindow window;
        if (c.windowVisible) {
            window.show();
        }
        QDialog dialog(&window);
        int dialogResult = 99;
        const auto askToQuit = [&] {
            if (c.fromQtsOwnQuit) {
                QCoreApplication::quit();
            } else {
                quitter.quit();
                quitter.quit(); // a second request (another signal) changes nothing
            }
        };
        const int status = runUntilQuit([&] {
            if (!c.insideADialog) {
                askToQuit();
                return;
            }
            QTimer::singleShot(50, askToQuit);
            dialogResult = dialog.exec();
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(quittingSignals, 1);
        EXPECT_TRUE(quitter.isQuitting());
        EXPECT_EQ(window.closeAttempts, 0) << "the windows are not asked to close";
        if (c.insideADialog) {
            EXPECT_EQ(dialogResult, QDialog::Rejected);
        }
    }
}
