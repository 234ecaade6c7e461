/*
 * Checks that a QuitController ends the application once, whichever way the quit is asked for, and
 * that Ctrl+Q reaches it from many kinds of window. The first test runs a real main loop through a
 * helper with a time limit and judges the exit status, the signal count and the close attempts.
 * The second runs no main loop: it sends keys straight to a widget and reads the controller's
 * state. Both walk a table of cases and build a new controller and new windows for each row, so no
 * row inherits a quit from the one before.
 */
#include "App/QuitController.h"
#include "Shell/RecorderButton.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tambrel;

namespace {

// A window that keeps itself open, as the history panel does: it hides instead of closing.
class HidingWindow final : public QWidget
{
protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Ignoring the event keeps the window open, so a quit that waited for every window to
        // close would stall here.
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
    // Queued rather than called directly, because a quit asked for before exec() starts would have
    // no loop to end.
    QTimer::singleShot(0, ask);
    QTimer guard;
    guard.setSingleShot(true);
    // The exit code -1 keeps a timeout apart from a real quit, which gives 0. It also ends nested
    // loops, so a dialog left open can't hang the test.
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
        // Declared after its parent window, so it is destroyed first and the window never tries to
        // delete a stack object.
        QDialog dialog(&window);
        // 99 is neither Rejected (0) nor Accepted (1), so a later match with Rejected proves that
        // exec() returned.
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
            // Must be queued before exec(), which blocks. The 50 ms let the dialog's own loop
            // start and stay far below the two-second guard.
            QTimer::singleShot(50, askToQuit);
            dialogResult = dialog.exec();
        });
        EXPECT_EQ(status, 0);
        // Stays at 1 in the quit command rows too, where quit() is called twice.
        EXPECT_EQ(quittingSignals, 1);
        EXPECT_TRUE(quitter.isQuitting());
        EXPECT_EQ(window.closeAttempts, 0) << "the windows are not asked to close";
        if (c.insideADialog) {
            EXPECT_EQ(dialogResult, QDialog::Rejected);
        }
    }
}

TEST(QuitControllerTest, ControlQQuitsFromEveryKindOfWindowButARecordingShortcutRecorderTakesIt)
{
    enum class Shown
    {
        window,     // a window with a text field
        textEditor, // a window with a multi-line editor
        sheet,      // a window-modal dialog over a window
        alert,      // a message box
        fileDialog, // a file dialog of Qt's own
        menu,       // a pop-up menu
        recorder,   // a shortcut recorder that records
    };
    struct Case
    {
        const char* name;
        Shown shown;
        // Gives both expectations: true means isQuitting() and one signal, false means neither.
        bool quits;
    };
    const Case cases[] = {
        {"window with a text field", Shown::window, true},
        {"multi-line editor", Shown::textEditor, true},
        {"window-modal dialog", Shown::sheet, true},
        {"alert", Shown::alert, true},
        {"file dialog", Shown::fileDialog, true},
        {"pop-up menu", Shown::menu, true},
        {"shortcut recorder while it records", Shown::recorder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuitController quitter;
        int quittingSignals = 0;
        QObject::connect(&quitter, &QuitController::quitting, [&quittingSignals] { ++quittingSignals; });
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        layout->addWidget(field);
        window.show();
        window.activateWindow();
        // Receives the key press; every case but the plain window replaces it.
        QWidget* target = field;
        // Owns the editor, which has no parent. The other widgets are children of the window and
        // go with it.
        std::unique_ptr<QWidget> shown;
        int recorded = 0;
        switch (c.shown) {
        case Shown::window:
            break;
        case Shown::textEditor: {
            auto editor = std::make_unique<QPlainTextEdit>();
            editor->show();
            target = editor.get();
            shown = std::move(editor);
            break;
        }
        case Shown::sheet: {
            auto* dialog = new QDialog(&window);
            auto* dialogField = new QLineEdit(dialog);
            (new QVBoxLayout(dialog))->addWidget(dialogField);
            // open() returns at once, whereas exec() would block before the key could be sent.
            dialog->open();
            target = dialogField;
            break;
        }
        case Shown::alert: {
            auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Settings"),
                                          QStringLiteral("Something went wrong."), QMessageBox::Ok, &window);
            alert->open();
            target = alert->button(QMessageBox::Ok);
            break;
        }
        case Shown::fileDialog: {
            auto* chooser = new QFileDialog(&window, QStringLiteral("Export Clipboard History"));
            // Keeps the dialog made of Qt widgets, so the line edit looked up below can be found
            // and sent a key.
            chooser->setOption(QFileDialog::DontUseNativeDialog);
            chooser->open();
            target = chooser->findChild<QLineEdit*>();
            break;
        }
        case Shown::menu: {
            auto* menu = new QMenu(&window);
            menu->addAction(QStringLiteral("Open Harnix"));
            menu->popup(QPoint(10, 10));
            target = menu;
            break;
        }
        case Shown::recorder: {
            auto* recorder = new RecorderButton(&window);
            layout->addWidget(recorder);
            recorder->show();
            QObject::connect(recorder, &RecorderButton::shortcutRecorded, [&recorded] { ++recorded; });
            recorder->click();
            // Recording has to be on before the key is sent, since this row expects the recorder
            // to take it.
            ASSERT_TRUE(recorder->isRecording());
            target = recorder;
            break;
        }
        }
        // findChild() returns null when nothing matches, so this stops the test before a key is
        // sent to no widget.
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quitter.isQuitting(), c.quits);
        EXPECT_EQ(quittingSignals, c.quits ? 1 : 0);
        if (c.shown == Shown::recorder) {
            EXPECT_EQ(recorded, 1) << "the recorder takes Ctrl+Q as the new shortcut";
        }
        // Other keys with Ctrl, and Ctrl+Shift+Q, are not the quit key.
        QuitController other;
        // Uses a new controller because the first one is already quitting in every row but the
        // recorder's.
        QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_FALSE(other.isQuitting());
    }
}
