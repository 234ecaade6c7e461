/*
 * Runs a table of cases, each pairing the steps that bring up one window with the title that
 * window must have. For each case a fresh program starts on its own scratch folder, seeded with
 * two settings, one saved login and one clip. The panel is opened, the case's steps run, and
 * Ctrl+Q is pressed only once the titled window is reported active; the process must then end
 * normally with code 0. Fatal failures are counted per case, so one broken window does not hide
 * the results of the others.
 */
#include "EndToEndSupport.h"

#include "Foundation/Date.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

// Ctrl+Q quits from every window and dialog the program shows, pressed as a user presses it (the
// key goes to the window in front), each in a run of its own.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

struct Case
{
    // Shown in the trace of every failure inside the case, which tells the runs of one test apart.
    const char* name;
    // Brings the window forward from the open history panel.
    std::function<void(const QString& data)> open;
    // The window that must be in front when Ctrl+Q is pressed.
    QString title;
};

// The number of results the running test has recorded, and whether one of them since `before`
// was fatal: a case that fails leaves the next cases to run.
int recordedResults()
{
    // Result parts are numbered from zero, so this count is also the index of the next part to be
    // recorded.
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// A check of the whole test would still see the failure of an earlier case and stop every later
// one. With `before` at 2 and 4 parts now recorded, only parts 2 and 3 are looked at.
bool fatalFailureSince(int before)
{
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int part = before; part < result->total_part_count(); ++part) {
        if (result->GetTestPartResult(part).fatally_failed()) {
            return true;
        }
    }
    return false;
}

// A failed ASSERT returns from this function only, so the caller has to ask fatalFailureSince
// whether to go on.
void showPanel(const QString& data)
{
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
    const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
        return window(report, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool();
    });
    ASSERT_TRUE(window(shown, QStringLiteral("historyPanel")).value(QStringLiteral("active")).toBool())
        << QJsonDocument(shown).toJson().constData();
}

// A failure here ends this click, not the sequence it belongs to; run() notices it once the case's
// steps have returned.
void click(const QString& data, const QString& name)
{
    ASSERT_TRUE(clickWhenShown(data, name)) << name.toStdString();
}

void run(const Case& c)
{
    SCOPED_TRACE(c.name);
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    // The settings and the vault are put in place before the launch, so the program starts with
    // them.
    writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
    // Applications can be excluded only while exclusions are on.
    writeSetting(data, QStringLiteral("privacyExclusionsEnabled"), true);
    // One saved login, so that the password list has an entry for the deletion case to act on.
    ASSERT_TRUE(writeVault(
        data,
        {PasswordRecord(QUuid::createUuid(), QStringLiteral("Quit Test"),
                        QStringLiteral("https://quit.example.net"), QStringLiteral("quitter@example.net"),
                        QStringLiteral("pw-1-not-real"), {}, std::nullopt, QString(), currentDate())}));
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    // The history needs a clip before the panel opens: the edit window case presses its key on the
    // panel without choosing or copying anything first.
    const QJsonObject captured = copyIntoHistory(data, QStringLiteral("a text to edit before use"));
    ASSERT_FALSE(titles(captured.value(QStringLiteral("history")).toArray()).isEmpty());
    // Taken after the setup, whose own assertions already return from here; from now on failures
    // can happen inside called functions.
    const int before = recordedResults();
    showPanel(data);
    if (fatalFailureSince(before)) {
        return;
    }
    c.open(data);
    if (fatalFailureSince(before)) {
        return;
    }
    // Used both as the condition to wait for and as the assertion, so a wait that ran out is
    // reported with the last state seen.
    const auto inFront = [&](const QJsonObject& report) {
        return windowTitled(report, c.title).value(QStringLiteral("active")).toBool();
    };
    const QJsonObject shown = waitForReport(data, inFront);
    ASSERT_TRUE(inFront(shown)) << QJsonDocument(shown).toJson().constData();
    pause(300ms);
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
    ASSERT_TRUE(harnix.waitForEnd(10s))
        << "Ctrl+Q in front of \"" << c.title.toStdString() << "\" did nothing";
    // A crash would also end the process, so the wait alone does not prove a quit; the exit code
    // means something only after a normal exit.
    EXPECT_EQ(harnix.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
}

} // namespace

TEST(QuitKeyEndToEndTest, ControlQQuitsFromTheEditWindowAndThePasswordDialogs)
{
    const Case cases[] = {
        {"edit window",
         [](const QString&) {
             // Sent straight to the open panel, so this case needs no clicks.
             ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+Return")}));
         },
         QStringLiteral("Edit Before Use")},
        {"Add Login",
         [](const QString& data) {
             click(data, QStringLiteral("Password Manager"));
             click(data, QStringLiteral("Add Login"));
         },
         QStringLiteral("Add Login")},
        {"the file dialog of Add OTP",
         [](const QString& data) {
             // Three levels deep: the password list, the Add OTP dialog, then the file dialog
             // opened from it, which is the window that has to receive Ctrl+Q.
             click(data, QStringLiteral("Password Manager"));
             click(data, QStringLiteral("Add OTP"));
             click(data, QStringLiteral("Choose QR Image\u2026"));
         },
         QStringLiteral("Choose an OTP QR image")},
        {"the alert of a login's deletion",
         [](const QString& data) {
             click(data, QStringLiteral("Password Manager"));
             click(data, QStringLiteral("Delete login"));
         },
         QStringLiteral("Delete this saved login?")},
    };
    // The loop has no early exit: a case that fails is recorded and the next one starts with a new
    // program and folder.
    for (const Case& c : cases) {
        run(c);
    }
}

TEST(QuitKeyEndToEndTest, ControlQQuitsFromTheSettingsDialogsAlertsAndFileDialogs)
{
    // Builds the steps for one settings button. The pane and button names are captured by value
    // because the returned function runs later, when these parameters no longer exist.
    const auto inSettings = [](const QString& pane, const QString& button) {
        return [pane, button](const QString& data) {
            click(data, QStringLiteral("Settings"));
            click(data, pane);
            // Has to come after the pane is chosen and before its button is clicked; if scrolling
            // fails, the click is skipped.
            ASSERT_TRUE(scrollSettingsToTheEnd(data));
            click(data, button);
        };
    };
    // The title is that of the window that opens, not the button's label: "Review Permissions…" on
    // the Privacy pane must bring up "Finish setting up Harnix".
    const Case cases[] = {
        {"Exclude an Application",
         inSettings(QStringLiteral("Privacy"), QStringLiteral("Add Application\u2026")),
         QStringLiteral("Exclude an Application")},
        {"the permission window",
         inSettings(QStringLiteral("Privacy"), QStringLiteral("Review Permissions\u2026")),
         QStringLiteral("Finish setting up Harnix")},
        {"the clear-all alert", inSettings(QStringLiteral("History"), QStringLiteral("Clear all\u2026")),
         QStringLiteral("Clear all clipboard history?")},
        {"the export's file dialog",
         inSettings(QStringLiteral("History"), QStringLiteral("Export History\u2026")),
         QStringLiteral("Export Clipboard History")},
        {"About", inSettings(QStringLiteral("General"), QStringLiteral("About Harnix\u2026")),
         QStringLiteral("About Harnix")},
    };
    for (const Case& c : cases) {
        run(c);
    }
}
