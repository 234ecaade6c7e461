/*
 * Runs the real Harnix program as a separate process on a temporary data folder and checks what a
 * user or a login session would notice about its start. A test first prepares the folder or the
 * environment, because the program meets that state as soon as its HarnixProgram object is
 * created. It then waits for the program to be ready, to show a window or to end, and compares
 * exit codes, standard error and the JSON report that the helpers look up by data folder. Keys and
 * clicks go through the desktop, so the tests need a working X display. Signals sent to the
 * process stand for an orderly quit, a crash or a freeze.
 */
#include "EndToEndSupport.h"

#include "Foundation/UuidText.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "TestSupport/OverlayRowDamage.h"
#include "TestSupport/SampleClips.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <functional>

#include <sys/stat.h>

// The edges of a start: the command line answers without starting anything, a start that cannot
// go on says why (on standard error and, where the user looks, in a window), and the lock of a
// copy that crashed never stands in the way.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

// Reads a fresh report on each call. A report without a panel entry also gives false, since
// missing JSON values turn into an empty object and then false, so a false result does not prove
// that a panel was ever built.
bool panelVisible(const QString& data)
{
    return report(data).value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool();
}

} // namespace

// The running copy is ready before the other runs start on the same data folder, so an option that
// got through to it would have somebody to answer it. It starts in the background so that its
// panel is not already open when the loop checks that it stayed closed.
TEST(StartupEndToEndTest, TheCommandLineAnswersWithoutReachingTheRunningCopy)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    HarnixProgram running(data, {QStringLiteral("--background")});
    ASSERT_TRUE(running.waitUntilReady()) << running.errors().constData();

    struct Case
    {
        QStringList arguments;
        int status;
        QByteArray output; // part of standard output
        QByteArray errors; // part of standard error
    };
    // Asking for help or the version is a success and ends with 0. An unknown option or a stray
    // word ends with 2, which keeps a mistyped command apart from the 1 that the later tests
    // expect of a start that fails.
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage: Harnix [options]", ""},
        {{QStringLiteral("--version")}, 0, "Harnix " HARNIX_VERSION_TEXT, ""},
        {{QStringLiteral("--bogus")}, 2, "", "Harnix: Unknown option 'bogus'."},
        {{QStringLiteral("stray")}, 2, "", "Usage: Harnix [options]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        HarnixProgram asked(data, c.arguments);
        ASSERT_TRUE(asked.waitForEnd(20s));
        // A crash is ruled out first, because the exit code means something only when the process
        // ended by itself.
        EXPECT_EQ(asked.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(asked.exitCode(), c.status) << asked.errors().constData();
        EXPECT_TRUE(asked.output().contains(c.output)) << asked.output().constData();
        EXPECT_TRUE(asked.errors().contains(c.errors)) << asked.errors().constData();
        // The running copy was not asked to show its history.
        pause(300ms);
        // A panel that stays closed gives no event to wait for, so the check follows a fixed
        // pause. Without the pause it could pass before the running copy had time to react to a
        // message.
        EXPECT_FALSE(panelVisible(data));
    }
    // None of the four runs may have ended or replaced the copy that was already there.
    EXPECT_TRUE(running.running());
}

// Both folders go through the same two starts: an ordinary one, which must hold a window open
// until it is dismissed, and a background one, which must end unaided. Both starts must give the
// same sentence on standard error and exit code 1.
TEST(StartupEndToEndTest, AnUnusableDataFolderIsSaidInAWindowAndOnStandardError)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const struct
    {
        const char* name;
        QString data;
        std::function<void(const QString& data)> arrange;
        QByteArray said; // on standard error, after "Harnix: "
    } cases[] = {
        {"a file where its parent should be: nobody, not even root, can use it",
         scratch.path() + QStringLiteral("/blocked/harnix"),
         [](const QString& data) {
             // The path without its last part is the parent, so for ".../blocked/harnix" an empty
             // file named ".../blocked" is created. Nothing can be made beneath a regular file
             // whatever the user's rights, whereas permission bits alone would not stop root.
             QFile blocker(QFileInfo(data).path());
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         "cannot use its data folder "},
        {"a folder other users can change is not trusted", scratch.path() + QStringLiteral("/open/harnix"),
         [](const QString& data) {
             ASSERT_TRUE(QDir().mkpath(data));
             // The mode is set explicitly because the umask usually takes write access for others
             // away from a newly made folder. With 0777 that access is certain, whatever umask the
             // tests run under.
             ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0777), 0);
         },
         "other users can change the folder “"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(c.data);
        // The path follows the phrase with nothing between them, which is why one phrase ends in a
        // space and the other in an opening quotation mark. The match therefore proves that the
        // message names this very folder.
        const QByteArray expected = "Harnix: " + c.said + c.data.toUtf8();

        HarnixProgram shown(c.data);
        const QString window = waitForWindowTitled(QStringLiteral("Harnix"));
        ASSERT_FALSE(window.isEmpty()) << shown.errors().constData();
        EXPECT_TRUE(shown.running()) << "the program waits for the user to read the message";
        EXPECT_TRUE(shown.errors().contains(expected)) << shown.errors().constData();
        // Activation and key press go in one xdotool call, and --sync makes it wait until the
        // window is active. Otherwise Return could reach another window and the program would go
        // on waiting.
        ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                             QStringLiteral("key"), QStringLiteral("Return")}));
        ASSERT_TRUE(shown.waitForEnd(10s));
        EXPECT_EQ(shown.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(shown.exitCode(), 1);

        // The login item's run shows nothing, and still ends with a failure.
        HarnixProgram background(c.data, {QStringLiteral("--background")});
        ASSERT_TRUE(background.waitForEnd(10s)) << "a background run shows no window to wait on";
        EXPECT_EQ(background.exitCode(), 1);
        EXPECT_TRUE(background.errors().contains(expected)) << background.errors().constData();
    }
}

// SIGKILL cannot be caught, so the killed copy has no chance to release its lock or tidy up.
// SIGSTOP gives the opposite case, a process that still exists and holds its place but cannot
// answer.
TEST(StartupEndToEndTest, ACrashedCopysLockIsTakenOverAtOnceAndAFrozenCopyIsNamed)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    {
        HarnixProgram crashed(data, {QStringLiteral("--background")});
        ASSERT_TRUE(crashed.waitUntilReady()) << crashed.errors().constData();
        crashed.signal(SIGKILL);
        ASSERT_TRUE(crashed.waitForEnd());
    }
    // Each round ends with a kill as well, so the leftovers pass along: the background start
    // follows the first crash, the menu start follows the background one, and the copy frozen
    // below follows the menu one. That makes three takeovers in a row.
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "login item" : "from the menu");
        HarnixProgram next(data, background ? QStringList{QStringLiteral("--background")} : QStringList{});
        ASSERT_TRUE(next.waitUntilReady()) << next.errors().constData();
        // Becoming ready is not enough: this phrase would show that the dead copy had been treated
        // as one that is alive but silent.
        EXPECT_FALSE(next.errors().contains("does not answer")) << next.errors().constData();
        next.signal(SIGKILL);
        ASSERT_TRUE(next.waitForEnd());
    }

    HarnixProgram frozen(data, {QStringLiteral("--background")});
    ASSERT_TRUE(frozen.waitUntilReady()) << frozen.errors().constData();
    // The copy is stopped only once it is ready, so that it already owns the data folder when the
    // second one arrives.
    frozen.signal(SIGSTOP);
    HarnixProgram second(data);
    // The wait is given as 30 s to leave the second copy time to find that the first one stays
    // silent before it opens its window.
    const QString window = waitForWindowTitled(QStringLiteral("Harnix"), 30s);
    ASSERT_FALSE(window.isEmpty()) << second.errors().constData();
    // The process number must be the frozen one's own, so that the user can tell which process to
    // end.
    const QByteArray named = "another copy of Harnix (process " + QByteArray::number(frozen.processId()) + ")";
    EXPECT_TRUE(second.errors().contains(named)) << second.errors().constData();
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                         QStringLiteral("Return")}));
    ASSERT_TRUE(second.waitForEnd(10s));
    EXPECT_EQ(second.exitCode(), 1);
    // A stopped process acts on an ordinary termination request only after it is continued, so it
    // is woken before its object goes out of scope.
    frozen.signal(SIGCONT);
}

TEST(StartupEndToEndTest, AWaylandDesktopWithoutClipboardAccessIsSaidOnceOnStandardErrorAndInTheFooter)
{
    // The same sentence is looked for in both places: on standard error with the program's name in
    // front and a line end behind it, and in the footer as an entry that matches it whole.
    const QByteArray notice = "Copies made in Wayland programs may be missed on this desktop.";
    struct Case
    {
        const char* name;
        bool waylandDesktop; // WAYLAND_DISPLAY names a compositor that cannot be reached
    };
    for (const Case& c : {Case{"wayland desktop", true}, Case{"x11 desktop", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString data = scratch.path() + QStringLiteral("/harnix");
        if (c.waylandDesktop) {
            // The variable is set in the test's own environment, which the program inherits when
            // it starts. It names a socket path inside the new temporary folder where nothing
            // listens, so connecting fails on any machine. The other case removes the variable, in
            // case the tests themselves run in a Wayland session.
            qputenv("WAYLAND_DISPLAY", QFile::encodeName(scratch.path() + QStringLiteral("/no-compositor")));
        } else {
            qunsetenv("WAYLAND_DISPLAY");
        }
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        // The started program keeps its own copy of the environment. Clearing the variable here
        // keeps it from the second start below and from later tests.
        qunsetenv("WAYLAND_DISPLAY");
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        // The matches are counted rather than merely looked for, so a notice printed twice fails
        // as well. The X11 case expects none.
        EXPECT_EQ(harnix.errors().count("Harnix: " + notice + '\n'), c.waylandDesktop ? 1 : 0)
            << harnix.errors().constData();

        // A second ordinary start hands over to the running copy and ends, and that copy then
        // shows its panel. This is how the footer of a program started in the background comes
        // into view.
        HarnixProgram again(data);
        ASSERT_TRUE(again.waitForEnd(20s));
        // The wait asks for the footer notes as well as the visible panel. With visibility alone,
        // a report written before the notes were there would let the X11 case pass without having
        // checked anything.
        const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
            const QJsonObject panel = report.value(QStringLiteral("panel")).toObject();
            return panel.value(QStringLiteral("visible")).toBool() && panel.contains(QStringLiteral("footerNotes"));
        });
        const QJsonObject panel = shown.value(QStringLiteral("panel")).toObject();
        ASSERT_TRUE(panel.value(QStringLiteral("visible")).toBool()) << QJsonDocument(shown).toJson().constData();
        EXPECT_EQ(panel.value(QStringLiteral("footerNotes")).toArray().contains(QString::fromUtf8(notice)),
                  c.waylandDesktop)
            << QJsonDocument(panel).toJson().constData();
    }
}

namespace {

// The titles of the report's windows that show a message line containing `text`.
QStringList windowsSaying(const QJsonObject& report, const QString& text)
{
    QStringList result;
    for (const QJsonValue& entry : report.value(QStringLiteral("windows")).toArray()) {
        for (const QJsonValue& message : entry.toObject().value(QStringLiteral("messages")).toArray()) {
            if (message.toString().contains(text)) {
                result << entry.toObject().value(QStringLiteral("title")).toString();
                // One matching message is enough, so a window adds its title once however many of
                // its lines contain the text.
                break;
            }
        }
    }
    return result;
}

// A history archive damaged on disk, at a start that shows the panel and at one in the background:
// the archive is kept under a dated name, and the sentence naming it is shown in the panel and in
// the History settings, whichever opening of the history comes first.
void damagedArchiveIsSaidWhereTheUserLooks(bool keyring)
{
    // This start of the name serves twice: as the text to find in the messages and as the pattern
    // for the kept file on disk.
    const QString kept = QStringLiteral("history-corrupt-");
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "--background" : "the panel shown at the start");
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString data = scratch.path() + QStringLiteral("/harnix");
        QString archivePath;
        // The two kinds of history reach the same state by different ways. The keyring one needs a
        // real first run, so that its key is where the next run looks for it, while the key file
        // one is written straight into the data folder by the test.
        if (keyring) {
            // A history in the keyring (its key stored by a first run), whose archive is then
            // replaced by bytes that do not open under that key.
            writeSetting(data, QStringLiteral("archiveProtectionMode"), QStringLiteral("keychain"));
            {
                HarnixProgram first(data, {QStringLiteral("--background")});
                ASSERT_TRUE(first.waitUntilReady()) << first.errors().constData();
                const QString text = QStringLiteral("copied in the first run");
                // On X11 the copied text is served by the program that owns the selection, so the
                // owner is held in a variable to stay alive while Harnix reads the clip.
                auto owner = copyWithXclip(text.toUtf8());
                const QJsonObject stored = waitForReport(data, [&](const QJsonObject& report) {
                    return titles(report.value(QStringLiteral("history")).toArray()).contains(text);
                });
                ASSERT_TRUE(titles(stored.value(QStringLiteral("history")).toArray()).contains(text));
                // The first run is asked to quit only after the clip shows in its history. SIGTERM
                // lets it shut down in order, where SIGKILL would leave the state of a crash to
                // the next start.
                first.signal(SIGTERM);
                ASSERT_TRUE(first.waitForEnd());
            }
            archivePath = data + QStringLiteral("/history-keychain.tmbrl");
            QFile archive(archivePath);
            // Opening for writing alone empties the file, so nothing of the sealed archive remains
            // under the 740 bytes written next. The file is closed at the end of this branch,
            // before Harnix starts and reads it.
            ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
            archive.write(QByteArray("a history archive with damaged bytes ").repeated(20));
        } else {
            std::vector<ClipItem> clips;
            for (int i = 0; i < 6; ++i) {
                clips.push_back(
                    tambrel::testing::textClip(QStringLiteral("stored clip %1").arg(i), 700000000.0 + i));
            }
            clips.front().isFavorite = true;
            ASSERT_TRUE(writeHistory(data, clips));
            // The vault beside it opens under the key file, as a first quit leaves it: the archive
            // that does not is damaged, not sealed under another key.
            ASSERT_TRUE(writeVault(data, {}));
            archivePath = data + QStringLiteral("/history-local.tmbrl");
            // 21 bytes overwritten in the middle of the sealed archive.
            QFile archive(archivePath);
            ASSERT_TRUE(archive.open(QIODevice::ReadWrite));
            // The size check keeps the damage inside the file. With 201 bytes, the smallest size
            // allowed, writing starts at offset 100 and ends at 120, so the length stays the same
            // and only the content is wrong. ReadWrite matters too, since it does not empty the
            // file on opening.
            ASSERT_GT(archive.size(), 200);
            ASSERT_TRUE(archive.seek(archive.size() / 2));
            archive.write(QByteArray(21, 'x'));
        }
        HarnixProgram harnix(data, background ? QStringList{QStringLiteral("--background")} : QStringList{});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        // In the background case the history has to be opened, and its message reported, before
        // the shortcut brings up the panel. This tests that a message raised while no window was
        // there is still shown later.
        if (background) {
            const QJsonObject started = waitForReport(data, [&](const QJsonObject& report) {
                return report.value(QStringLiteral("historyMessage")).toString().contains(kept);
            });
            EXPECT_TRUE(started.value(QStringLiteral("historyMessage")).toString().contains(kept))
                << QJsonDocument(started).toJson().constData();
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
        }
        // In the panel.
        const auto panelSays = [&](const QJsonObject& report) {
            // The list is compared by whole titles, so "Harnix" does not match "Harnix Settings"
            // and the message has to stand in the panel's own window.
            return report.value(QStringLiteral("panel"))
                       .toObject()
                       .value(QStringLiteral("visible"))
                       .toBool() &&
                   windowsSaying(report, kept).contains(QStringLiteral("Harnix"));
        };
        const QJsonObject panel = waitForReport(data, panelSays);
        ASSERT_TRUE(panelSays(panel))
            << QJsonDocument(panel).toJson().constData() << harnix.errors().constData();
        // The damaged archive must have been moved and not copied: nothing is left at the old
        // path, and exactly one kept file exists. A second one would mean that the same damage was
        // handled twice.
        EXPECT_FALSE(QFile::exists(archivePath));
        EXPECT_EQ(QDir(data).entryList({kept + QStringLiteral("*.tmbrl")}, QDir::Files).size(), 1);

        // In Settings, History.
        ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Settings")));
        ASSERT_TRUE(clickWhenShown(data, QStringLiteral("History")));
        const auto settingsSay = [&](const QJsonObject& report) {
            return windowsSaying(report, kept).contains(QStringLiteral("Harnix Settings"));
        };
        const QJsonObject settings = waitForReport(data, settingsSay);
        EXPECT_TRUE(settingsSay(settings)) << QJsonDocument(settings).toJson().constData();

        // The program must still quit in order with code 0, so a damaged history does not turn the
        // whole run into a failure.
        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
    }
}

} // namespace

// Uses the archive sealed under the key file, with a short stretch overwritten in its middle.
TEST(StartupEndToEndTest, ADamagedKeyFileArchiveIsNamedInThePanelAndInTheSettings)
{
    damagedArchiveIsSaidWhereTheUserLooks(false);
}

// Uses the archive whose key is in the keyring, with its whole content replaced.
TEST(StartupEndToEndTest, ADamagedKeyringArchiveIsNamedInThePanelAndInTheSettings)
{
    damagedArchiveIsSaidWhereTheUserLooks(true);
}

TEST(StartupEndToEndTest, ANoticeSentAtStartStandsBesideTheTrayIcon)
{
    // A tray at the bottom right corner, up before Harnix starts, and no notification service: the
    // notice is Harnix's own, shown beside its icon.
    tambrel::testing::BackgroundProgram tray(QStringLiteral("trayer"),
                                             {QStringLiteral("--edge"), QStringLiteral("bottom"),
                                              QStringLiteral("--align"), QStringLiteral("right"),
                                              QStringLiteral("--widthtype"), QStringLiteral("request"),
                                              QStringLiteral("--height"), QStringLiteral("24")});
    ASSERT_TRUE(tray.running());
    // A running process is not yet a tray that accepts icons, so it gets a second to set itself up
    // before Harnix looks for one.
    pause(1s);
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    // Damaged settings are said at start, beside the tray item while no window is open.
    ASSERT_TRUE(QDir().mkpath(HarnixProgram::settingsFolder(data)));
    {
        QFile damaged(HarnixProgram::settingsFile(data));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The text breaks off inside a string, so the JSON cannot be parsed at all. The inner
        // block closes the file before the program starts.
        damaged.write(R"({"historyLimit": 0, "broken)");
    }
    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    // An empty object means that no balloon was found, which lets the same function serve as the
    // condition of the wait and as the source of the position. QBalloonTip and QSystemTrayIconSys
    // are Qt's internal widgets for the notice and the icon.
    const auto balloonOf = [](const QJsonObject& report) {
        for (const QJsonValue& entry : report.value(QStringLiteral("windows")).toArray()) {
            if (entry.toObject().value(QStringLiteral("class")).toString() == QLatin1String("QBalloonTip")) {
                return entry.toObject();
            }
        }
        return QJsonObject();
    };
    // Both windows must appear in one report, so that the two positions compared below belong to
    // the same moment.
    const QJsonObject shown = waitForReport(data, [&](const QJsonObject& report) {
        return !balloonOf(report).isEmpty() &&
               !window(report, QStringLiteral("QSystemTrayIconSys")).isEmpty();
    });
    const QJsonObject balloon = balloonOf(shown);
    const QJsonObject icon = window(shown, QStringLiteral("QSystemTrayIconSys"));
    ASSERT_FALSE(balloon.isEmpty()) << QJsonDocument(shown).toJson().constData();
    ASSERT_FALSE(icon.isEmpty()) << QJsonDocument(shown).toJson().constData();
    EXPECT_TRUE(shown.value(QStringLiteral("trayNotice"))
                    .toString()
                    .startsWith(QStringLiteral("Harnix's settings could not be read")));
    const auto rectOf = [](const QJsonObject& place) {
        return QRect(place.value(QStringLiteral("x")).toInt(), place.value(QStringLiteral("y")).toInt(),
                     place.value(QStringLiteral("width")).toInt(),
                     place.value(QStringLiteral("height")).toInt());
    };
    const QRect iconRect = rectOf(icon);
    const QRect balloonRect = rectOf(balloon);
    // The balloon points at the icon from beside it: the icon's middle lies within a few pixels
    // of the balloon's edge.
    const QPoint middle = iconRect.center();
    // Each value is the gap between the icon's middle and the balloon along one axis, and 0 when
    // the middle lies within the balloon's span. For a balloon at x 900 with width 200, right() is
    // 1099, so a middle at 1112 gives max(-212, 0, 13) = 13. The larger of the two gaps is then
    // held to at most 40 pixels.
    const int dx = std::max({balloonRect.left() - middle.x(), 0, middle.x() - balloonRect.right()});
    const int dy = std::max({balloonRect.top() - middle.y(), 0, middle.y() - balloonRect.bottom()});
    EXPECT_LE(std::max(dx, dy), 40) << "icon " << middle.x() << ',' << middle.y() << ", notice "
                                    << balloonRect.x() << ',' << balloonRect.y() << ' ' << balloonRect.width()
                                    << 'x' << balloonRect.height();
    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd());
}

// Goes through a full cycle: a history is written, one row is damaged, one start reports the loss
// and takes a new clip, and a second start must find the repaired state without repeating the
// message.
TEST(StartupEndToEndTest, ADamagedChangeRowCostsOnlyItsClipAndTheStartSaysSo)
{
    // The whole history in the change overlay, as ordinary use keeps it; one bit flipped inside one
    // row's sealed payload. A start at login shows the six other clips and says one could not be
    // read; new clips are kept, and later starts show everything readable and say nothing more.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    std::vector<ClipItem> clips;
    QStringList intact;
    for (int i = 0; i < 7; ++i) {
        clips.push_back(tambrel::testing::textClip(QStringLiteral("stored clip %1").arg(i), 700000000.0 + i));
        // Index 3 is the clip whose row is damaged below, so the two places must agree. The other
        // six titles are what the program should still show.
        if (i != 3) {
            intact << clips.back().title;
        }
    }
    {
        // The program is another process and cannot see this in-memory store, so the history is
        // sealed in local file mode, which it can open from the data folder. The block ends the
        // store's life before the file is damaged and the program started.
        ArchiveKeyProvider keys(std::make_shared<InMemorySecretItemStore>());
        const EncryptedArchiveStore files(data, keys);
        ASSERT_TRUE(files.apply(clips, {}, ArchiveProtectionMode::localFile).ok());
    }
    const QString overlay = data + QStringLiteral("/history-local-delta.sqlite3");
    ASSERT_TRUE(damageOverlayRow(overlay, clips[3].id));
    const QString said = QStringLiteral("1 clip could not be read");
    // Sorts a copy, so the comparisons check which clips are there and not the order in which they
    // are listed.
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        const QJsonObject started = waitForReport(data, [&](const QJsonObject& report) {
            return report.value(QStringLiteral("historyMessage")).toString().contains(said);
        });
        EXPECT_TRUE(started.value(QStringLiteral("historyMessage")).toString().contains(said))
            << QJsonDocument(started).toJson().constData();
        // The full set is compared, which catches both a readable neighbour lost with the damaged
        // row and a damaged clip shown after all.
        EXPECT_EQ(sorted(titles(started.value(QStringLiteral("history")).toArray())), sorted(intact));
        const QJsonObject copied = copyIntoHistory(data, QStringLiteral("copied after the damage"));
        // Six readable clips and the new one make seven, so the copy was added without pushing out
        // an old clip or bringing the lost one back.
        EXPECT_EQ(titles(copied.value(QStringLiteral("history")).toArray()).size(), 7);
        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
    }
    // The file as it stood is kept beside the history.
    EXPECT_EQ(QDir(data).entryList({QStringLiteral("history-local-delta-corrupt-*.sqlite3")}, QDir::Files).size(), 1);

    HarnixProgram again(data, {QStringLiteral("--background")});
    ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
    QStringList expected = intact;
    expected << QStringLiteral("copied after the damage");
    const QJsonObject next = waitForReport(data, [&](const QJsonObject& report) {
        // The history must be open before the message is checked. Until then an absent message
        // would say nothing, and the expectation below that it is gone could pass too early.
        return historyOpened(report) &&
               sorted(titles(report.value(QStringLiteral("history")).toArray())) == sorted(expected);
    });
    EXPECT_EQ(sorted(titles(next.value(QStringLiteral("history")).toArray())), sorted(expected))
        << QJsonDocument(next).toJson().constData();
    EXPECT_FALSE(next.value(QStringLiteral("historyMessage")).toString().contains(said));
    again.signal(SIGTERM);
    ASSERT_TRUE(again.waitForEnd());
}
