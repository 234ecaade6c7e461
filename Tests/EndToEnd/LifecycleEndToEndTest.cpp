#include "EndToEndSupport.h"
#include "TestSupport/SmallFilesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

// The program's life: a termination keeps history and favourites for the next start, a second
// launch hands over to the running copy, and a kill in the middle of a burst of copies loses
// nothing older than a second and leaves files that open.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

QStringList favoriteTitles(const QJsonObject& report)
{
    QStringList result;
    for (const QJsonValue& row : report.value(QStringLiteral("history")).toArray()) {
        if (row.toObject().value(QStringLiteral("favorite")).toBool()) {
            result << row.toObject().value(QStringLiteral("title")).toString();
        }
    }
    return result;
}

// Files of the data folder moved aside as unreadable.
QStringList movedAside(const QString& data)
{
    return QDir(data).entryList({QStringLiteral("*corrupt*")}, QDir::Files);
}

} // namespace

TEST(LifecycleEndToEndTest, TerminationKeepsHistoryAndFavouritesAndASecondLaunchHandsOver)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    const QStringList copies = {QStringLiteral("kept across restarts"),
                                QStringLiteral("marked as favourite")};
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        for (const QString& text : copies) {
            auto owner = copyWithXclip(text.toUtf8());
            waitForReport(data, [&](const QJsonObject& report) {
                return titles(report.value(QStringLiteral("history")).toArray()).contains(text);
            });
        }

        // A second launch brings the panel of the running copy forward and ends at once.
        HarnixProgram second(data);
        ASSERT_TRUE(second.waitForEnd()) << second.errors().constData();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.errors().constData();
        const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
            const QJsonArray rows =
                report.value(QStringLiteral("panel")).toObject().value(QStringLiteral("rows")).toArray();
            return report.value(QStringLiteral("panel"))
                       .toObject()
                       .value(QStringLiteral("visible"))
                       .toBool() &&
                   !rows.isEmpty();
        });
        const QJsonArray rows =
            shown.value(QStringLiteral("panel")).toObject().value(QStringLiteral("rows")).toArray();
        ASSERT_EQ(titles(rows).first(), copies[1]) << QJsonDocument(shown).toJson().constData();

        // The user marks the newest clip with its star, once the panel stands still (it is placed
        // by the window manager and its list glides to the selection).
        const auto starOf = [](const QJsonObject& report) {
            const QJsonArray shownRows =
                report.value(QStringLiteral("panel")).toObject().value(QStringLiteral("rows")).toArray();
            return shownRows.isEmpty() ? QJsonObject()
                                       : shownRows.first().toObject().value(QStringLiteral("favoriteButton")).toObject();
        };
        QJsonObject star = starOf(shown);
        for (int look = 0; look < 20; ++look) {
            pause(150ms);
            const QJsonObject now = starOf(report(data));
            if (!now.isEmpty() && now == star) {
                break;
            }
            star = now;
        }
        ASSERT_FALSE(star.isEmpty());
        const QString x = QString::number(star.value(QStringLiteral("x")).toInt() +
                                          star.value(QStringLiteral("width")).toInt() / 2);
        const QString y = QString::number(star.value(QStringLiteral("y")).toInt() +
                                          star.value(QStringLiteral("height")).toInt() / 2);
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), x, y}));
        pause(300ms);
        ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        const QJsonObject marked =
            waitForReport(data, [&](const QJsonObject& report) { return !favoriteTitles(report).isEmpty(); });
        ASSERT_EQ(favoriteTitles(marked), QStringList{copies[1]})
            << QJsonDocument(marked).toJson().constData();

        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
    }

    HarnixProgram again(data, {QStringLiteral("--background")});
    ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
    const QJsonObject restored = report(data);
    EXPECT_EQ(titles(restored.value(QStringLiteral("history")).toArray()),
              (QStringList{copies[1], copies[0]}));
    EXPECT_EQ(favoriteTitles(restored), QStringList{copies[1]});
    EXPECT_EQ(restored.value(QStringLiteral("historyMessage")).toString(), QString());
    EXPECT_TRUE(movedAside(data).isEmpty()) << movedAside(data).join(u' ').toStdString();
}

TEST(LifecycleEndToEndTest, AKillDuringABurstOfCopiesKeepsEveryCopyOlderThanASecond)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    // 25 copies a second, faster than anyone copies by hand, yet each one lasting long enough for
    // a sanitized build to read it before the next replaces it.
    constexpr int kCopies = 300;
    QElapsedTimer clock;
    clock.start();
    // What the history held, and when, while the copies came in.
    std::vector<std::pair<qint64, QStringList>> seen;
    qint64 killedAt = 0;
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        std::unique_ptr<tambrel::testing::BackgroundProgram> owner;
        for (int number = 0; number < kCopies; ++number) {
            owner = copyWithXclip(QStringLiteral("burst copy %1").arg(number).toUtf8());
            pause(40ms);
            if (number % 50 == 25) {
                const qint64 asked = clock.elapsed();
                seen.emplace_back(asked, titles(report(data).value(QStringLiteral("history")).toArray()));
            }
        }
        // The last copies are still being read and written.
        killedAt = clock.elapsed();
        harnix.signal(SIGKILL);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitStatus(), QProcess::CrashExit);
    }

    // The last look at the history at least a second before the kill.
    const QStringList* before = nullptr;
    for (const auto& [asked, stored] : seen) {
        if (killedAt - asked >= 1000) {
            before = &stored;
        }
    }
    ASSERT_NE(before, nullptr) << "the burst took " << killedAt << " ms";
    ASSERT_GT(before->size(), 10);

    HarnixProgram again(data, {QStringLiteral("--background")});
    ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
    const QJsonObject restored = report(data);
    const QStringList stored = titles(restored.value(QStringLiteral("history")).toArray());
    for (const QString& title : *before) {
        EXPECT_TRUE(stored.contains(title)) << title.toStdString();
    }
    std::printf("%lld clips after the restart, among them all %lld of the history a second before the kill\n",
                static_cast<long long>(stored.size()), static_cast<long long>(before->size()));
    EXPECT_EQ(restored.value(QStringLiteral("historyMessage")).toString(), QString());
    EXPECT_TRUE(movedAside(data).isEmpty()) << movedAside(data).join(u' ').toStdString();
}

TEST(LifecycleEndToEndTest, CopiesTheDiskWouldNotTakeAreKeptAtQuitAndComeBack)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    const QString overlay = data + QStringLiteral("/history-local-delta.sqlite3");
    const auto hasClip = [](const QString& title) {
        return [title](const QJsonObject& report) {
            return titles(report.value(QStringLiteral("history")).toArray()).contains(title);
        };
    };
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        {
            auto owner = copyWithXclip("written at once");
            waitForReport(data, hasClip(QStringLiteral("written at once")));
        }
        // Wait for that copy's write, then put a folder where the change overlay lies: no write
        // reaches the history any more, as on a full or read-only disk.
        for (int look = 0; look < 200 && !QFileInfo::exists(overlay); ++look) {
            pause(50ms);
        }
        ASSERT_TRUE(QFileInfo::exists(overlay));
        pause(500ms);
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFileInfo::exists(overlay + suffix)) {
                ASSERT_TRUE(QFile::rename(overlay + suffix, overlay + suffix + QStringLiteral(".away")));
            }
        }
        ASSERT_TRUE(QDir().mkpath(overlay + QStringLiteral("/inside")));
        auto owner = copyWithXclip("copied while the disk took nothing");
        // The message line says the change is not on disk and what a quit would do to it.
        const QJsonObject failing = waitForReport(data, [](const QJsonObject& report) {
            return report.value(QStringLiteral("historyMessage"))
                .toString()
                .contains(QStringLiteral("may be lost"));
        });
        EXPECT_TRUE(hasClip(QStringLiteral("copied while the disk took nothing"))(failing));

        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        EXPECT_TRUE(harnix.errors().contains("history-local-unsaved.sqlite3")) << harnix.errors().constData();
    }
    ASSERT_TRUE(QFileInfo::exists(data + QStringLiteral("/history-local-unsaved.sqlite3")));

    // The disk takes writes again: the next start has both copies and says nothing went wrong.
    ASSERT_TRUE(QDir(overlay).removeRecursively());
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(overlay + suffix + QStringLiteral(".away"))) {
            ASSERT_TRUE(QFile::rename(overlay + suffix + QStringLiteral(".away"), overlay + suffix));
        }
    }
    HarnixProgram again(data, {QStringLiteral("--background")});
    ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
    const QJsonObject restored = report(data);
    EXPECT_EQ(titles(restored.value(QStringLiteral("history")).toArray()),
              (QStringList{QStringLiteral("copied while the disk took nothing"),
                           QStringLiteral("written at once")}));
    EXPECT_EQ(restored.value(QStringLiteral("historyMessage")).toString(), QString());
    EXPECT_TRUE(movedAside(data).isEmpty()) << movedAside(data).join(u' ').toStdString();
}

TEST(LifecycleEndToEndTest, ADiskWithNoByteFreeLosesTheCopiesAtQuitAndTheNextStartSaysHowMany)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The data folder on a filesystem of 3 MiB of its own, filled to its last byte once the first
    // copy is written.
    tambrel::testing::SmallFilesystem disk(scratch.path() + QStringLiteral("/small"));
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why().toStdString();
    }
    const QString data = disk.folder() + QStringLiteral("/harnix");
    const QString overlay = data + QStringLiteral("/history-local-delta.sqlite3");
    const auto hasClip = [](const QString& title) {
        return [title](const QJsonObject& report) {
            return titles(report.value(QStringLiteral("history")).toArray()).contains(title);
        };
    };
    constexpr int kLost = 4;
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        std::unique_ptr<tambrel::testing::BackgroundProgram> owner = copyWithXclip("written at once");
        ASSERT_TRUE(hasClip(QStringLiteral("written at once"))(
            waitForReport(data, hasClip(QStringLiteral("written at once")))));
        for (int look = 0; look < 200 && !QFileInfo::exists(overlay); ++look) {
            pause(50ms);
        }
        ASSERT_TRUE(QFileInfo::exists(overlay));
        pause(500ms);
        ASSERT_TRUE(disk.fill()) << disk.bytesFree() << " bytes still free";
        for (int number = 1; number <= kLost; ++number) {
            const QString title = QStringLiteral("copied on a full disk %1").arg(number);
            owner = copyWithXclip(title.toUtf8());
            ASSERT_TRUE(hasClip(title)(waitForReport(data, hasClip(title)))) << title.toStdString();
        }
        const QJsonObject failing = waitForReport(data, [](const QJsonObject& report) {
            return report.value(QStringLiteral("historyMessage"))
                .toString()
                .contains(QStringLiteral("may be lost"));
        });
        EXPECT_TRUE(failing.value(QStringLiteral("historyMessage"))
                        .toString()
                        .contains(QStringLiteral("may be lost")));

        QElapsedTimer quitting;
        quitting.start();
        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        std::printf("the quit on a full disk took %lld ms\n", static_cast<long long>(quitting.elapsed()));
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        EXPECT_TRUE(harnix.errors().contains("The next start says so.")) << harnix.errors().constData();
    }
    // Nothing the refused writes began is left behind.
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/history-local-unsaved.sqlite3")));

    // Space again: the next start has the first copy and says how many were lost.
    ASSERT_TRUE(disk.release());
    HarnixProgram again(data, {QStringLiteral("--background")});
    ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
    const QJsonObject restored = report(data);
    EXPECT_EQ(titles(restored.value(QStringLiteral("history")).toArray()),
              QStringList{QStringLiteral("written at once")});
    EXPECT_TRUE(
        restored.value(QStringLiteral("historyMessage"))
            .toString()
            .contains(QStringLiteral("%1 clips copied or changed before Harnix last quit could not be saved.")
                          .arg(kLost)))
        << restored.value(QStringLiteral("historyMessage")).toString().toStdString();
    EXPECT_TRUE(movedAside(data).isEmpty()) << movedAside(data).join(u' ').toStdString();
}

TEST(LifecycleEndToEndTest, OneQuitEndsItWithAWindowOpenAndKeepsTheLastCopy)
{
    enum class Quit
    {
        signal,
        controlQ,
    };
    enum class Open
    {
        panel,
        // The settings window with the password sheet of a history export up, which is modal.
        settingsWithSheet,
    };
    struct Case
    {
        const char* name;
        Open open;
        Quit quit;
        int signalNumber;
    };
    const Case cases[] = {
        {"panel open, SIGTERM", Open::panel, Quit::signal, SIGTERM},
        {"panel open, SIGINT", Open::panel, Quit::signal, SIGINT},
        {"panel open, SIGHUP", Open::panel, Quit::signal, SIGHUP},
        {"panel open, Ctrl+Q", Open::panel, Quit::controlQ, 0},
        {"settings with a sheet up, SIGTERM", Open::settingsWithSheet, Quit::signal, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString data = scratch.path() + QStringLiteral("/harnix");
        const QString copied = QStringLiteral("last copy %1").arg(&c - cases);
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        {
            // Copied by another program.
            const QJsonObject captured = copyIntoHistory(data, copied);
            ASSERT_TRUE(titles(captured.value(QStringLiteral("history")).toArray()).contains(copied))
                << QJsonDocument(captured).toJson().constData();
        }
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
        const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
            return report.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool();
        });
        ASSERT_TRUE(shown.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool())
            << QJsonDocument(shown).toJson().constData() << harnix.errors().constData();
        if (c.open == Open::settingsWithSheet) {
            // Settings from the panel's toolbar; the History pane; an export, whose file dialog
            // takes the suggested name; then the export's password sheet.
            ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Settings")));
            ASSERT_TRUE(clickWhenShown(data, QStringLiteral("History")));
            ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Export History\u2026")));
            ASSERT_FALSE(waitForWindowTitled(QStringLiteral("Export Clipboard History")).isEmpty());
            pause(300ms);
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            const auto sheetUp = [](const QJsonObject& report) {
                return !windowTitled(report, QStringLiteral("Protect exported history")).isEmpty();
            };
            const QJsonObject withSheet = waitForReport(data, sheetUp);
            ASSERT_TRUE(sheetUp(withSheet)) << QJsonDocument(withSheet).toJson().constData();
        }
        QElapsedTimer clock;
        clock.start();
        if (c.quit == Quit::signal) {
            harnix.signal(c.signalNumber);
        } else {
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
        }
        ASSERT_TRUE(harnix.waitForEnd(10s)) << "one quit is enough";
        // Well under 2 s on an idle machine; the bound leaves room for a sanitized build on a busy
        // one (a quit that is ignored never ends at all).
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(harnix.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();

        HarnixProgram again(data, {QStringLiteral("--background")});
        ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
        // The history's files open in the background after the ready line.
        const QJsonObject reopened = waitForReport(data, [&](const QJsonObject& report) {
            return titles(report.value(QStringLiteral("history")).toArray()).contains(copied);
        });
        EXPECT_TRUE(titles(reopened.value(QStringLiteral("history")).toArray()).contains(copied));
    }
}
