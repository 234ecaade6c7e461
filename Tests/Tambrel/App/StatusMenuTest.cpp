/*
 * Checks the tray menu on two levels: the model, which turns the capture and updater states into a
 * fixed list of entries, and the controller, which puts those entries into a real menu and carries
 * them out. The controller tests trigger menu actions or call perform, then look at the effect on
 * the preferences, the store, the icon or the callbacks. Actions are reached by position, so a
 * change in the order of the entries has to be followed in both tests. Settings and secrets come
 * from test doubles.
 */
#include "App/StatusMenuController.h"
#include "App/StatusMenuModel.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "Shell/UpdateController.h"
#include "Store/ClipboardStore.h"
#include "TestSupport/HistoryStoreTesting.h"
#include "TestSupport/SampleClips.h"

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// Writes each separator as "-", so that one comparison covers the wording, the order and the
// grouping of the menu.
QStringList titles(const std::vector<StatusMenuModel::Entry>& entries)
{
    QStringList list;
    for (const auto& entry : entries) {
        list << (entry.command == StatusMenuModel::Command::separator ? QStringLiteral("-") : entry.title);
    }
    return list;
}

} // namespace

TEST(StatusMenuModelTest, EntriesFollowCaptureAndTheUpdater)
{
    EXPECT_EQ(titles(StatusMenuModel::entries(true, false)),
              (QStringList{QStringLiteral("Open Harnix"), QStringLiteral("Pause Capture"),
                           QStringLiteral("-"), QStringLiteral("Settings…"),
                           QStringLiteral("Check for Updates…"), QStringLiteral("Clear Non-Favorites"),
                           QStringLiteral("-"), QStringLiteral("About Harnix"), QStringLiteral("Quit Harnix")}));
    EXPECT_EQ(StatusMenuModel::entries(false, false)[1].title, QStringLiteral("Resume Capture"));
    // The update entry stays in its place whether or not a check is possible; only its enabled
    // state changes, so the positions after it hold.
    for (const bool canCheck : {false, true}) {
        const auto entries = StatusMenuModel::entries(true, canCheck);
        EXPECT_EQ(entries[4].command, StatusMenuModel::Command::checkForUpdates);
        EXPECT_EQ(entries[4].enabled, canCheck);
    }
    EXPECT_EQ(StatusMenuModel::entries(true, true)[3].shortcut, QStringLiteral("Ctrl+,"));
    EXPECT_EQ(StatusMenuModel::entries(true, true)[8].shortcut, QStringLiteral("Ctrl+Q"));
    EXPECT_EQ(StatusMenuModel::iconDescription(false), QStringLiteral("Harnix capture is paused"));
}

TEST(StatusMenuControllerTest, TheMenuPausesAndResumesCaptureAndClearsAllButFavorites)
{
    ArchiveFixture files;
    ClipboardStore store(ArchiveProtectionMode::localFile, false, files.archive);
    store.ingest(textClip(QStringLiteral("plain")), 0);
    // The id is kept because it is the only way to tell later that the clip left over is the
    // favorite.
    const QUuid favorite = store.ingest(textClip(QStringLiteral("favourite"), 700000100.0), 0);
    store.toggleFavorite(favorite);
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    UpdateController updater;
    // Declared before the controller, whose callbacks hold a reference to it.
    QStringList log;
    StatusMenuController controller(
        preferences, store, updater, [&log] { log << QStringLiteral("history"); },
        [&log] { log << QStringLiteral("settings"); }, [&log] { log << QStringLiteral("quit"); },
        [&log] { log << QStringLiteral("about"); });
    EXPECT_TRUE(controller.showsCapturing());
    EXPECT_EQ(controller.trayIcon()->toolTip(), QStringLiteral("Harnix is capturing"));
    // Kept as pixels, so that the paused icon can be compared by what it shows.
    const QImage capturing = controller.trayIcon()->icon().pixmap(22, 22).toImage();
    EXPECT_EQ(capturing.size(), QSize(22, 22));

    controller.rebuildMenu();
    QList<QAction*> actions = controller.menu()->actions();
    // Seven commands and two separators, which are at positions 2 and 6. The first one, for
    // example, is why Settings is actions[3].
    ASSERT_EQ(actions.size(), 9);
    EXPECT_FALSE(actions[4]->isEnabled()); // no update check on this system
    actions[1]->trigger();                 // Pause Capture
    EXPECT_FALSE(preferences.captureEnabled());
    EXPECT_FALSE(controller.showsCapturing());
    EXPECT_NE(controller.trayIcon()->icon().pixmap(22, 22).toImage(), capturing); // crossed out
    // The menu is built again after the state has changed, and position 1 then offers the opposite
    // command.
    controller.rebuildMenu();
    EXPECT_EQ(controller.menu()->actions()[1]->text(), QStringLiteral("Resume Capture"));
    controller.menu()->actions()[1]->trigger();
    EXPECT_TRUE(preferences.captureEnabled());
    EXPECT_EQ(controller.trayIcon()->toolTip(), QStringLiteral("Harnix is capturing"));

    controller.menu()->actions()[5]->trigger(); // Clear Non-Favorites
    ASSERT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.items().front().id, favorite);

    controller.menu()->actions()[0]->trigger();
    controller.menu()->actions()[3]->trigger();
    controller.menu()->actions()[7]->trigger();
    controller.menu()->actions()[8]->trigger();
    // A plain click on the tray icon runs the same callback as the first entry, so "history" is in
    // the log twice, first and last.
    emit controller.trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(log, (QStringList{QStringLiteral("history"), QStringLiteral("settings"), QStringLiteral("about"),
                                QStringLiteral("quit"), QStringLiteral("history")}));

    preferences.setShowMenuBarIcon(false);
    EXPECT_FALSE(controller.trayIcon()->isVisible());
}

TEST(StatusMenuControllerTest, ClearingAHistoryThatCannotBeOpenedSaysWhyBesideTheTray)
{
    ArchiveFixture files;
    // Saved while the secret store still works. The failure is set only afterwards, so there is a
    // protected history that the new store cannot open.
    ASSERT_TRUE(files.archive->save({textClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    files.secrets->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("locked")});
    ScriptedSleeper sleeper;
    ClipboardStore store(ArchiveProtectionMode::keychain, true, files.archive, files.clock, sleeper);
    ASSERT_FALSE(store.isHistoryOpen());
    // A clip is accepted even while the stored history is closed. It is what a failed clear must
    // leave alone.
    store.ingest(textClip(QStringLiteral("copied meanwhile")), 0);
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    UpdateController updater;
    // Only the clear command is run, so the four callbacks can be empty.
    StatusMenuController controller(preferences, store, updater, nullptr, nullptr, nullptr, nullptr);
    controller.perform(StatusMenuModel::Command::clearNonFavorites);
    QDeadlineTimer deadline(60000);
    // The notice arrives through the event loop some time after the command, so the loop runs
    // until there is text. The 60 seconds only keep a failure from hanging.
    while (controller.lastNotice().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(controller.lastNotice().contains(QStringLiteral("unlock the keyring and try again")))
        << controller.lastNotice().toStdString();
    // The clear is refused as a whole: the clip in memory is no favorite and still stays.
    EXPECT_EQ(titlesOf(store.items()), std::set<QString>{QStringLiteral("copied meanwhile")});
}
