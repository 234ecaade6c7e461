#include "App/AboutWindow.h"
#include "App/AppActions.h"
#include "App/AppDelegate.h"
#include "App/HistoryWindowPanel.h"
#include "HistoryWindow/HistoryListModel.h"
#include "HistoryWindow/HistoryPanelRules.h"
#include "HistoryWindow/HistoryView.h"
#include "HistoryWindow/HistoryViewModel.h"
#include "PasswordViews/CopyValueButton.h"
#include "PasswordViews/LoginCardWidget.h"
#include "PasswordViews/PasswordsView.h"
#include "Clipboard/PasteboardTypeMap.h"
#include "App/PermissionReadinessWindowManager.h"
#include "App/ShortcutRegistrationPolicy.h"
#include "App/StatusMenuController.h"
#include "App/UnixSignalWatcher.h"
#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Keyboard/GlobalHotKey.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Settings/SettingsView.h"
#include "Shell/AppPreferences.h"
#include "Shell/AppPresentationMode.h"
#include "Store/ArchiveKeyMessages.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "App/AppTesting.h"
#include "TestSupport/SampleClips.h"
#include "TestSupport/SmallFilesystem.h"

#include <QCheckBox>
#include <QDir>
#include <QMainWindow>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QToolButton>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

const QStringList kStartupSteps = {
    QStringLiteral("keepRunning"),
    QStringLiteral("presentationMode"),
    QStringLiteral("appearance"),
    QStringLiteral("mainMenu"),
    QStringLiteral("passwordStore"),
    QStringLiteral("store"),
    QStringLiteral("imageTextRecognition"),
    QStringLiteral("monitor"),
    QStringLiteral("monitorReference"),
    QStringLiteral("historyPanel"),
    QStringLiteral("panel.created"),
    QStringLiteral("permissionManager"),
    QStringLiteral("updateController"),
    QStringLiteral("settingsManager"),
    QStringLiteral("settingsReference"),
    QStringLiteral("statusMenu"),
    QStringLiteral("hotKey"),
    QStringLiteral("launchAtLogin"),
    QStringLiteral("initialShortcut"),
    QStringLiteral("shortcutSubscription"),
    QStringLiteral("instantPasteSubscription"),
    QStringLiteral("startMonitor"),
    QStringLiteral("passwordManagerSubscription"),
    QStringLiteral("retention"),
};

// The clips stored on disk in the data folder, as a later start would load them.
std::vector<QString> titlesOnDisk(const AppFixture& app)
{
    EncryptedArchiveStore archive(app.dataFolder(), const_cast<ArchiveKeyProvider&>(app.keys));
    auto loaded = archive.load(ArchiveProtectionMode::localFile);
    std::vector<QString> titles;
    if (loaded.ok()) {
        for (const ClipItem& clip : loaded->items) {
            titles.push_back(clip.title);
        }
    }
    return titles;
}

// Delivers background results (the history and the vault open on queues of their own, scans run on
// the parser queue) until `done` holds or a generous time has passed; whether it holds.
bool settleWithScansUntil(AppFixture& app, const std::function<bool()>& done)
{
    return app.settleUntil([&] {
        app.delegate->passwordStore().waitForParseQueue();
        return done();
    });
}

} // namespace

TEST(AppDelegateTest, StartsEveryPieceInOrderAndShowsTheHistoryLast)
{
    AppFixture app;
    app.delegate->applicationDidFinishLaunching();
    QStringList expected = kStartupSteps;
    expected << QStringLiteral("showHistoryPanel") << QStringLiteral("panel.show(fresh)");
    EXPECT_EQ(app.log, expected);

    // Every long-lived piece exists and is wired.
    AppDelegate& delegate = *app.delegate;
    ASSERT_NE(delegate.monitor(), nullptr);
    EXPECT_TRUE(delegate.monitor()->isRunning());
    EXPECT_EQ(delegate.actions().monitor(), delegate.monitor());
    EXPECT_NE(delegate.settingsManager(), nullptr);
    EXPECT_NE(delegate.permissionManager(), nullptr);
    EXPECT_EQ(delegate.shortcutPolicy()->activeShortcut(), HotKeyConfiguration::optionShiftW());
    EXPECT_EQ(app.grabber.grabbed().size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(app.autostartFolder() + QStringLiteral("/com.pelgrove.Tambrel.desktop")));
    EXPECT_EQ(AppPresentationMode::current(), PresentationMode::accessory);
    EXPECT_EQ(delegate.readyLine(), QStringLiteral("Harnix: capturing clipboard changes"));
}

TEST(AppDelegateTest, ThePasswordManagerReconcilesOnceAfterStartUpAndReadsEveryCopy)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                   Json{{"passwordManagerEnabled", true}});
    app.delegate->applicationDidFinishLaunching();
    PasswordManagerStore& passwords = app.delegate->passwordStore();
    int scanUpdates = 0;
    QObject::connect(&passwords, &PasswordManagerStore::scanProgressChanged,
                     [&scanUpdates] { ++scanUpdates; });
    EXPECT_EQ(scanUpdates, 0); // not inside start-up
    // The scan runs once the vault and the history's files are open.
    EXPECT_TRUE(settleWithScansUntil(app, [&] { return passwords.hasScannedHistory(); }));
    EXPECT_GT(scanUpdates, 0);
    EXPECT_TRUE(passwords.hasAccess());

    app.copy("GitHub\nlogin: octo\npassword: S3cret!pw");
    app.delegate->clipboardDidChange();
    for (int round = 0; round < 3; ++round) {
        app.settle();
        passwords.waitForParseQueue();
    }
    app.settle();
    ASSERT_EQ(passwords.suggestions().size(), 1u);
    EXPECT_EQ(passwords.suggestions().front().contributingClipIDs,
              std::vector<QUuid>{app.delegate->store().items().front().id});
}

TEST(AppDelegateTest, BackgroundLaunchDoesEverythingButShowTheHistory)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    app.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(app.log, kStartupSteps);
    EXPECT_FALSE(app.panel->visible);

    // The shortcut, the tray and a reopen still bring it up.
    ASSERT_EQ(app.grabber.grabbed().size(), 1u);
    app.grabber.press(app.grabber.grabbed().front());
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.log.contains(QStringLiteral("panel.show(fresh)")));
}

TEST(AppDelegateTest, TemporaryFilesAKilledWriteLeftInTheDataFolderAreRemovedAtLaunch)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    const QString data = app.dataFolder();
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Local Protection")));
    const QStringList stale = {QStringLiteral(".history-local.tmbrl.tmp-0123456789abcdef"),
                               QStringLiteral(".passwords-local.tmbrl.tmp-fedcba9876543210"),
                               QStringLiteral("Local Protection/.archive.key.tmp-00112233445566aa")};
    // Not temporaries of its own writes, though named alike: the user's files stay.
    const QStringList others = {QStringLiteral("notes.tmp-0123456789abcdef"),
                                QStringLiteral(".history-local.tmbrl.tmp-draft")};
    for (const QString& name : stale + others) {
        ASSERT_TRUE(writeFile(data + u'/' + name, QByteArray(4096, 'p')));
    }
    app.delegate->applicationDidFinishLaunching();
    for (const QString& name : stale) {
        EXPECT_FALSE(QFile::exists(data + u'/' + name)) << name.toStdString();
    }
    for (const QString& name : others) {
        EXPECT_TRUE(QFile::exists(data + u'/' + name)) << name.toStdString();
    }
}

TEST(AppDelegateTest, ReopenShowsTheHistoryKeepingStateOnlyWhenSomethingIsOnScreen)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    app.delegate->applicationDidFinishLaunching();
    app.log.clear();

    EXPECT_TRUE(app.delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(app.delegate->applicationShouldHandleReopen()); // now visible
    app.panel->visible = false;
    app.panel->editorVisible = true;
    EXPECT_TRUE(app.delegate->applicationShouldHandleReopen());
    app.panel->visible = false;
    app.panel->editorVisible = false;
    EXPECT_TRUE(app.delegate->applicationShouldHandleReopen());
    EXPECT_EQ(app.log,
              (QStringList{QStringLiteral("panel.show(fresh)"), QStringLiteral("panel.show(preserving)"),
                           QStringLiteral("panel.show(preserving)"), QStringLiteral("panel.show(fresh)")}));
}

TEST(AppDelegateTest, WhatIsOnTheClipboardAtLaunchIsNotCapturedButLaterCopiesAre)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    app.delegate->applicationDidFinishLaunching();
    app.scheduler.advance(1.0);
    app.settle();
    EXPECT_TRUE(app.delegate->store().items().empty());

    // The periodic poll takes a copy.
    app.copy("first copy");
    app.scheduler.advance(0.25);
    app.settle();
    ASSERT_EQ(app.delegate->store().items().size(), 1u);
    EXPECT_EQ(app.delegate->store().items().front().title, QStringLiteral("first copy"));

    // The clipboard's change notification takes the next one at once, without waiting for the poll.
    app.copy("second copy");
    app.delegate->clipboardDidChange();
    app.settle();
    ASSERT_EQ(app.delegate->store().items().size(), 2u);
    EXPECT_EQ(app.delegate->store().items().front().title, QStringLiteral("second copy"));
}

TEST(AppDelegateTest, ShutDownStopsCaptureThenWritesTheHistoryThenTheVaultOnce)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    app.delegate->applicationDidFinishLaunching();
    app.copy("kept across restarts");
    app.delegate->clipboardDidChange();
    app.settle();
    app.log.clear();

    app.delegate->applicationWillTerminate();
    app.delegate->applicationWillTerminate();
    EXPECT_EQ(app.log, (QStringList{QStringLiteral("stopMonitor"), QStringLiteral("flushHistory"),
                                    QStringLiteral("flushPasswords")}));
    EXPECT_TRUE(QFileInfo::exists(app.dataFolder() + QStringLiteral("/passwords-local.tmbrl")));
    EXPECT_FALSE(app.delegate->monitor()->isRunning());
    EXPECT_EQ(titlesOnDisk(app), std::vector<QString>{QStringLiteral("kept across restarts")});

    // Nothing is captured any more.
    app.copy("after the end");
    app.scheduler.advance(1.0);
    app.settle();
    EXPECT_EQ(app.delegate->store().items().size(), 1u);
}

TEST(AppDelegateTest, ClipsAQuitCannotSaveAreSaidAsItEnds)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    app.trayItem = true;
    app.makeDelegate(Json::object());
    app.delegate->applicationDidFinishLaunching();
    app.settle();
    ASSERT_NE(app.delegate->statusMenu(), nullptr);
    // Folders in place of every file the history could write: nothing can be written or kept.
    EncryptedArchiveStore archive(app.dataFolder(), const_cast<ArchiveKeyProvider&>(app.keys));
    for (const QString& path : {archive.localOverlayURL, archive.unsavedURL(ArchiveProtectionMode::localFile),
                                archive.lostChangesRecordURL(1)}) {
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    }
    app.copy("never written");
    app.delegate->clipboardDidChange();
    app.settle();

    app.delegate->applicationWillTerminate();
    EXPECT_EQ(app.delegate->statusMenu()->lastNotice(), ClipboardStore::lostAtThisQuitMessage(1));
    EXPECT_EQ(ClipboardStore::lostAtThisQuitMessage(1),
              QStringLiteral("Harnix could not save 1 clip before quitting; it is lost."));
}

TEST(AppDelegateTest, PasswordChangesAQuitCannotSaveAreSaidAsItEnds)
{
    // The vault is written whole, so a full or read-only disk takes none of it. Changes it did not
    // take before the quit are lost, and the quit says so; a quit with nothing left to write says
    // nothing, whatever the disk.
    for (const bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "a login added" : "nothing changed");
        AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
        app.trayItem = true;
        app.makeDelegate(Json{{"passwordManagerEnabled", true}});
        app.delegate->applicationDidFinishLaunching();
        PasswordManagerStore& passwords = app.delegate->passwordStore();
        ASSERT_TRUE(app.settleUntil([&] { return passwords.isVaultOpen(); }));
        ASSERT_NE(app.delegate->statusMenu(), nullptr);
        // What the start itself wrote or queued is on disk before the disk fails: an unsaved change
        // of the start would rightly be said lost, and is not what this case is about.
        app.settle();
        ASSERT_FALSE(passwords.flushPersistence());
        // A folder in the vault's place: nothing can be written there.
        const QString vault = app.dataFolder() + QStringLiteral("/passwords-local.tmbrl");
        ASSERT_TRUE(!QFileInfo::exists(vault) || QFile::remove(vault));
        ASSERT_TRUE(QDir().mkpath(vault + QStringLiteral("/inside")));
        if (changed) {
            passwords.add(PasswordRecord(QUuid::createUuid(), QStringLiteral("Zephyrmail"), std::nullopt,
                                         QStringLiteral("ann"), QStringLiteral("S3cret!pw"), {}, std::nullopt,
                                         QString(), 700000000));
            ASSERT_TRUE(app.settleUntil([&] { return passwords.lastError().has_value(); }));
        }

        app.delegate->applicationWillTerminate();
        const QString notice = app.delegate->statusMenu()->lastNotice();
        EXPECT_EQ(notice.contains(QStringLiteral("password vault")), changed) << notice.toStdString();
    }
}

TEST(AppDelegateTest, AKeyLeftOnlyInMemoryIsSaidAgainAsTheQuitEnds)
{
    // The key file's folder is gone and the data folder takes nothing (read-only): no copy of the
    // key can be kept, and it ends with the process. The quit says so beside the tray icon.
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    SmallFilesystem disk(app.dataFolder());
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why().toStdString();
    }
    app.trayItem = true;
    app.makeDelegate(Json::object());
    app.delegate->applicationDidFinishLaunching();
    ASSERT_NE(app.delegate->statusMenu(), nullptr);
    ClipboardStore& history = app.delegate->store();
    ASSERT_TRUE(app.settleUntil([&] { return history.isHistoryOpen(); }));
    app.copy("copied before the key went");
    app.delegate->clipboardDidChange();
    ASSERT_TRUE(app.settleUntil([&] { return QFile::exists(history.archive().localKeyURL); }));
    history.waitForSaveQueue();

    ASSERT_TRUE(QDir(app.dataFolder() + QStringLiteral("/Local Protection")).removeRecursively());
    ASSERT_TRUE(disk.setReadOnly(true));
    app.copy("copied after the key went");
    app.delegate->clipboardDidChange();
    ASSERT_TRUE(app.settleUntil([&] {
        return history.lastError().value_or(QString()).contains(QStringLiteral("only in Harnix's memory"));
    }));

    app.delegate->applicationWillTerminate();
    const QString notice = app.delegate->statusMenu()->lastNotice();
    EXPECT_TRUE(notice.contains(ArchiveKeyMessages::keyLostAtQuitMessage(ArchiveProtectionMode::localFile,
                                                                     history.archive().localKeyURL)))
        << notice.toStdString();
    ASSERT_TRUE(disk.setReadOnly(false));
}

TEST(AppDelegateTest, ATerminationSignalEndsInTheOrdinaryShutDown)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    app.delegate->applicationDidFinishLaunching();
    app.copy("copied before the signal");
    app.delegate->clipboardDidChange();
    app.settle();

    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        UnixSignalWatcher watcher({SIGTERM, SIGINT, SIGHUP});
        ASSERT_TRUE(watcher.isWatching());
        int received = 0;
        QObject::connect(&watcher, &UnixSignalWatcher::received, [&](int signal) {
            received = signal;
            app.delegate->applicationWillTerminate();
        });
        ASSERT_EQ(::raise(number), 0);
        for (int i = 0; i < 100 && received == 0; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_EQ(received, number);
    }
    EXPECT_TRUE(app.delegate->hasTerminated());
    EXPECT_EQ(app.log.count(QStringLiteral("flushPasswords")), 1);
    EXPECT_TRUE(QFileInfo::exists(app.dataFolder() + QStringLiteral("/passwords-local.tmbrl")));
    EXPECT_EQ(titlesOnDisk(app), std::vector<QString>{QStringLiteral("copied before the signal")});
}

// The history and the vault are read on their save queues and taken in on the main thread. A quit
// that comes after they were read and before they were taken in (the queued call never runs once
// the process ends) still writes what was copied meanwhile, and leaves the stored vault as it was.
TEST(AppDelegateTest, AQuitBeforeTheOpenedFilesAreTakenInLosesNoClipAndNoLogin)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    PasswordVaultArchive stored;
    stored.records.push_back(PasswordRecord(QUuid::createUuid(), QStringLiteral("Quillbank"), std::nullopt,
                                            QStringLiteral("octo"), QStringLiteral("S3cret!pw"), {},
                                            std::nullopt, QString(), 1000));
    stored.historyScanVersion = PasswordManagerStore::historyScanVersion;
    {
        EncryptedPasswordArchiveStore vaults(
            std::make_shared<EncryptedArchiveStore>(app.dataFolder(), app.keys));
        ASSERT_TRUE(vaults.save(stored, ArchiveProtectionMode::localFile).ok());
    }
    app.delegate->applicationDidFinishLaunching();
    app.copy("copied while the files open");
    app.delegate->clipboardDidChange();
    // Only the capture reaches the history (the clipboard's answer, then the clip made of it); the
    // openings' results stay queued on this thread.
    ClipboardMonitor& monitor = *app.delegate->monitor();
    QCoreApplication::sendPostedEvents(&monitor);
    monitor.waitForCaptureQueue();
    QCoreApplication::sendPostedEvents(&monitor);
    ClipboardStore& history = app.delegate->store();
    PasswordManagerStore& passwords = app.delegate->passwordStore();
    history.waitForSaveQueue();
    passwords.waitForSaveQueue();
    ASSERT_FALSE(history.isHistoryOpen());
    ASSERT_FALSE(passwords.isVaultOpen());
    ASSERT_EQ(history.items().size(), 1u);

    app.delegate->applicationWillTerminate();
    EXPECT_EQ(titlesOnDisk(app), std::vector<QString>{QStringLiteral("copied while the files open")});
    EncryptedPasswordArchiveStore vaults(std::make_shared<EncryptedArchiveStore>(app.dataFolder(), app.keys));
    auto vault = vaults.load(ArchiveProtectionMode::localFile);
    ASSERT_TRUE(vault.ok());
    EXPECT_EQ(*vault, stored);
}

TEST(AppDelegateTest, AKeyringThatMakesTheKeyWaitNeverHoldsUpStartUp)
{
    // Keychain protection with a stored history; at login the keyring asks for its password and
    // the key read waits until it is unlocked.
    AppFixture app({QStringLiteral("Harnix")}, Json{{"archiveProtectionMode", "keychain"}});
    {
        EncryptedArchiveStore files(app.dataFolder(), app.keys);
        ASSERT_TRUE(files.save({settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    }
    app.keyring->close();
    app.delegate->applicationDidFinishLaunching();
    // Start-up ran to its end and the history panel was shown; it and the tray answer meanwhile.
    EXPECT_TRUE(app.log.contains(QStringLiteral("panel.show(fresh)")));
    ClipboardStore& history = app.delegate->store();
    EXPECT_FALSE(history.isHistoryOpen());
    EXPECT_EQ(history.lastError(), ClipboardStore::openingMessage());
    app.delegate->applicationShouldHandleReopen();
    EXPECT_EQ(app.log.back(), QStringLiteral("panel.show(preserving)"));
    app.copy("copied while waiting");
    app.delegate->clipboardDidChange();
    app.settle();
    EXPECT_EQ(history.items().size(), 1u);

    app.keyring->open();
    ASSERT_TRUE(app.settleUntil([&] { return history.isHistoryOpen(); }));
    EXPECT_FALSE(history.lastError().has_value());
    std::set<QString> titles;
    for (const ClipItem& clip : history.items()) {
        titles.insert(clip.title);
    }
    EXPECT_EQ(titles, (std::set<QString>{QStringLiteral("stored"), QStringLiteral("copied while waiting")}));
    EXPECT_TRUE(app.settleUntil([&] { return app.delegate->passwordStore().isVaultOpen(); }));
}

TEST(AppDelegateTest, AQuitWhoseKeyringIsSlowToAnswerEndsWithoutWaitingForIt)
{
    // Keychain protection, history and vault open; at quit the keyring takes its time (a busy
    // session, a prompt of its own): the last writes wait for it a short while, not its time-out.
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                   Json{{"archiveProtectionMode", "keychain"}, {"passwordManagerEnabled", true}}, false);
    app.delegate->applicationDidFinishLaunching();
    ClipboardStore& history = app.delegate->store();
    (void)app.settleUntil(
        [&] { return history.isHistoryOpen() && app.delegate->passwordStore().isVaultOpen(); });
    ASSERT_TRUE(history.isHistoryOpen());
    ASSERT_TRUE(app.delegate->passwordStore().isVaultOpen());
    app.keyring->close();

    // Should the quit wait for the keyring after all, it answers in the end, so that the test fails
    // instead of hanging.
    std::mutex mutex;
    std::condition_variable ended;
    bool quitEnded = false;
    bool answeredDuringTheQuit = false;
    std::thread keyring([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(30), [&] { return quitEnded; })) {
            answeredDuringTheQuit = true;
            app.keyring->open();
        }
    });
    app.delegate->applicationWillTerminate();
    app.delegate.reset();
    {
        std::lock_guard lock(mutex);
        quitEnded = true;
    }
    ended.notify_all();
    keyring.join();
    EXPECT_FALSE(answeredDuringTheQuit) << "the quit waited for the keyring's answer";
    EXPECT_GE(app.keyring->reads(), 1) << "the vault's last write asked for its key";
    app.keyring->open();
}

TEST(AppDelegateTest, QuittingWhileTheKeyringPromptsEndsWithoutItsAnswerAndDamagesNothing)
{
    // Keychain protection with a stored history; at login the keyring asks for its password, the
    // key read waits, and the user quits before answering.
    AppFixture app({QStringLiteral("Harnix")}, Json{{"archiveProtectionMode", "keychain"}});
    const QString archivePath = app.dataFolder() + QStringLiteral("/history-keychain.tmbrl");
    {
        EncryptedArchiveStore files(app.dataFolder(), app.keys);
        ASSERT_TRUE(files.save({settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    }
    const std::set<QString> filesBefore = filesIn(app.dataFolder());
    const QByteArray archiveBefore = readFile(archivePath);
    app.keyring->close();
    app.delegate->applicationDidFinishLaunching();
    app.copy("copied while waiting");
    app.delegate->clipboardDidChange();
    app.settle();
    ASSERT_EQ(app.delegate->store().items().size(), 1u);
    for (int round = 0; round < 6000 && !app.keys.isWaiting(); ++round) {
        QThread::msleep(10);
    }
    ASSERT_TRUE(app.keys.isWaiting()); // the prompt is up

    // Should the quit wait for the keyring after all, the prompt is answered in the end, so that
    // the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable ended;
    bool quitEnded = false;
    bool answeredDuringTheQuit = false;
    std::thread prompt([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(30), [&] { return quitEnded; })) {
            answeredDuringTheQuit = true;
            app.keyring->open();
        }
    });
    app.delegate->applicationWillTerminate();
    app.delegate.reset(); // the queues drained at the end of the process
    {
        std::lock_guard lock(mutex);
        quitEnded = true;
    }
    ended.notify_all();
    prompt.join();
    EXPECT_FALSE(answeredDuringTheQuit) << "the quit waited for the keyring's answer";

    // The stored history is as it was; what was copied meanwhile could not be sealed without the
    // key. Nothing was set aside or made up; the next start says that one clip was lost.
    std::set<QString> filesAfter = filesBefore;
    filesAfter.insert(QStringLiteral("history-unsaved-count-1"));
    EXPECT_EQ(filesIn(app.dataFolder()), filesAfter);
    EXPECT_EQ(readFile(archivePath), archiveBefore);
    app.keyring->open();
    ArchiveKeyProvider nextStart(app.keyring);
    EncryptedArchiveStore files(app.dataFolder(), nextStart);
    EXPECT_EQ(files.takeLostChanges(), 1);
    auto loaded = files.load(ArchiveProtectionMode::keychain);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(titlesOf(loaded->items), std::set<QString>{QStringLiteral("stored")});
}

TEST(AppDelegateTest, OnlyTheStoredKeychainModeOpensTheHistoryInKeychainMode)
{
    struct Case
    {
        const char* stored;
        ArchiveProtectionMode mode;
    };
    for (const Case& c :
         {Case{"keychain", ArchiveProtectionMode::keychain},
          Case{"localFile", ArchiveProtectionMode::localFile},
          Case{"Keychain", ArchiveProtectionMode::localFile}, Case{"", ArchiveProtectionMode::localFile}}) {
        SCOPED_TRACE(c.stored);
        AppFixture app({QStringLiteral("Harnix")}, Json{{"archiveProtectionMode", c.stored}});
        EXPECT_EQ(app.delegate->store().protectionMode(), c.mode);
    }
}

TEST(AppDelegateTest, TheLoginItemFollowsTheSettingExceptForTheTestProfileAndTheDesktopsOwnSwitch)
{
    const QString entry = QStringLiteral("/com.pelgrove.Tambrel.desktop");
    {
        // Test profile: untouched whatever the setting says.
        AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--qa-profile")});
        app.delegate->applicationDidFinishLaunching();
        EXPECT_FALSE(QFileInfo::exists(app.autostartFolder() + entry));
    }
    {
        // Switched off in the desktop's settings: left off, and the setting shows it.
        AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
        QDir().mkpath(app.autostartFolder());
        QFile file(app.autostartFolder() + entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nExec=/old/Harnix --background\nHidden=true\n");
        file.close();
        app.delegate->applicationDidFinishLaunching();
        EXPECT_FALSE(app.delegate->preferences().launchAtLogin());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("Hidden=true"));
    }
    {
        // A folder that cannot be written: the status line says so and the setting stays on.
        AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
        QFile blocker(app.autostartFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        app.delegate->applicationDidFinishLaunching();
        EXPECT_EQ(app.delegate->store().lastError(), AppDelegate::loginItemFailureMessage());
        EXPECT_TRUE(app.delegate->preferences().launchAtLogin());
    }
}

TEST(AppDelegateTest, FromABuildFolderTheLoginItemIsOffAndTheSwitchChangesOnlyThisRunsItem)
{
    // The user's own autostart folder, which nothing here may touch.
    QTemporaryDir userConfig;
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(userConfig.path()));
    const QString entry = QStringLiteral("/com.pelgrove.Tambrel.desktop");
    {
        AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
        app.profile.runsFromBuildFolder = true;
        app.makeDelegate(Json::object());
        app.delegate->applicationDidFinishLaunching();
        EXPECT_FALSE(app.delegate->preferences().launchAtLogin()) << "the setting shows it off";
        EXPECT_FALSE(QFileInfo::exists(app.autostartFolder() + entry));

        // Switched on in the settings: this run's login item is written, not the user's.
        app.delegate->showSettings();
        QMainWindow* window = app.delegate->settingsManager()->window();
        ASSERT_NE(window, nullptr);
        QCheckBox* toggle = nullptr;
        for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
            if (box->text() == QStringLiteral("Open Harnix when I log in")) {
                toggle = box;
            }
        }
        ASSERT_NE(toggle, nullptr);
        EXPECT_FALSE(toggle->isChecked());
        toggle->click();
        app.settle();
        EXPECT_TRUE(app.delegate->preferences().launchAtLogin());
        EXPECT_TRUE(QFileInfo::exists(app.autostartFolder() + entry));
        EXPECT_FALSE(QFileInfo::exists(userConfig.path() + QStringLiteral("/autostart") + entry));
    }
    {
        // An installed program starts at login from its first run on.
        AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
        app.delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(app.delegate->preferences().launchAtLogin());
        EXPECT_TRUE(QFileInfo::exists(app.autostartFolder() + entry));
    }
    qputenv("XDG_CONFIG_HOME", previous);
}

TEST(AppDelegateTest, AboutShowsNameVersionAndThisRunsFolders)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    app.delegate->applicationDidFinishLaunching();
    app.delegate->showAbout();
    AboutWindow* about = app.delegate->aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Harnix"));
    EXPECT_EQ(about->model().historyFolder, app.dataFolder());
    // The fixture's run keeps its settings in its own folder.
    EXPECT_EQ(about->model().settingsFolder, app.dataFolder() + QStringLiteral("/settings"));
    QStringList texts;
    for (const QLabel* label : about->findChildren<QLabel*>()) {
        texts << label->text();
    }
    for (const QString& expected : {QStringLiteral("Harnix"), about->model().versionLine(), AboutModel::description(),
                                    AboutModel::licence(), app.dataFolder()}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    EXPECT_TRUE(about->actions().contains(app.delegate->appActions()->quit())) << "Ctrl+Q works there";
    // Shown again, it is the same window.
    about->hide();
    app.delegate->showAbout();
    EXPECT_EQ(app.delegate->aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
}

TEST(AppDelegateTest, SettingsOpenedFromTheHistoryHandBackToItWhenClosed)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")});
    app.delegate->applicationDidFinishLaunching();
    QCoreApplication::processEvents();
    app.log.clear();
    ASSERT_TRUE(app.openSettingsFromPanel);
    app.openSettingsFromPanel();
    SettingsWindowManager* settings = app.delegate->settingsManager();
    ASSERT_TRUE(settings->isWindowVisible());
    EXPECT_NE(qobject_cast<SettingsView*>(settings->window()->centralWidget()), nullptr);
    settings->window()->close();
    EXPECT_TRUE(app.log.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(app.log, QStringList{QStringLiteral("panel.show(preserving)")});

    // Opened from the menu, closing it hands back to nothing.
    app.delegate->showSettings();
    settings->window()->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(app.log.size(), 1);
}

TEST(AppDelegateTest, AnImportStartsAForcedHistoryScan)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                   Json{{"passwordManagerEnabled", true}});
    app.delegate->applicationDidFinishLaunching();
    PasswordManagerStore& passwords = app.delegate->passwordStore();
    ASSERT_TRUE(settleWithScansUntil(app, [&] { return passwords.hasScannedHistory(); }));
    ASSERT_FALSE(passwords.isScanningHistory());
    app.delegate->historyImported();
    EXPECT_TRUE(passwords.isScanningHistory()); // scanned again although already scanned
}

TEST(AppDelegateTest, TheHistoryWindowIsThePanelAndOpensTheSettingsWithAWayBack)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")}, Json::object(), false);
    app.delegate->applicationDidFinishLaunching();
    auto* panel = dynamic_cast<HistoryWindowPanel*>(app.delegate->historyPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->hasManager()); // nothing of it until first asked for
    EXPECT_FALSE(panel->isPanelVisible());
    EXPECT_TRUE(app.delegate->applicationShouldHandleReopen());
    EXPECT_TRUE(panel->isPanelVisible());
    EXPECT_TRUE(panel->manager().window()->actions().contains(app.delegate->appActions()->quit()));

    panel->manager().showSettings();
    EXPECT_FALSE(panel->isPanelVisible());
    ASSERT_TRUE(app.delegate->settingsManager()->isWindowVisible());
    // Closing the settings hands back to the panel.
    EXPECT_TRUE(app.delegate->settingsManager()->hasPendingOnClose());
}

TEST(AppDelegateTest, ANoticeThatCaptureStoppedReachesThePanelsFooterOpenOrNot)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")}, Json::object(), false);
    app.delegate->applicationDidFinishLaunching();
    auto* panel = dynamic_cast<HistoryWindowPanel*>(app.delegate->historyPanel());
    ASSERT_NE(panel, nullptr);
    const QString stopped = HistoryPanelRules::captureStoppedNotice();

    // Given before the panel was ever shown: the panel made later says it.
    app.delegate->setCaptureNotice(stopped);
    ASSERT_TRUE(app.delegate->applicationShouldHandleReopen());
    ASSERT_NE(panel->manager().view(), nullptr);
    EXPECT_EQ(panel->manager().view()->footer().captureNotice, stopped);

    // Given while the panel is on screen: its footer changes at once, and stays so when reopened.
    app.delegate->setCaptureNotice(HistoryPanelRules::x11OnlyCaptureNotice());
    EXPECT_EQ(panel->manager().view()->footer().captureNotice, HistoryPanelRules::x11OnlyCaptureNotice());
    app.delegate->setCaptureNotice(stopped);
    EXPECT_EQ(panel->manager().view()->footer().captureNotice, stopped);
    panel->manager().dismiss(false);
    ASSERT_TRUE(app.delegate->applicationShouldHandleReopen());
    EXPECT_EQ(panel->manager().view()->footer().captureNotice, stopped);
}

TEST(AppDelegateTest, ThePanelsPasswordFilterShowsThePasswordListOnTheVaultAndItsQuery)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")}, Json::object(), false);
    app.delegate->applicationDidFinishLaunching();
    auto* panel = dynamic_cast<HistoryWindowPanel*>(app.delegate->historyPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(app.delegate->applicationShouldHandleReopen());
    HistoryView* view = panel->manager().view();
    ASSERT_NE(view, nullptr);
    auto* list = qobject_cast<PasswordsView*>(view->passwordListPage());
    ASSERT_NE(list, nullptr) << "the panel shows a note instead of the password list";

    panel->manager().viewModel().setFilter(HistoryFilter::passwordManager);
    panel->manager().viewModel().setPasswordQuery(QStringLiteral("github"));
    EXPECT_EQ(list->model().query(), QStringLiteral("github"));
}

namespace {

// Lets the panel's search run to the end: the debounce, the search queue and the results.
void settleSearch(AppFixture& app, HistoryViewModel& model)
{
    for (int round = 0; round < 100 && (round < 2 || model.isSearching()); ++round) {
        app.scheduler.advance(HistoryViewModel::queryDebounceSeconds);
        app.settle();
        QThread::msleep(round < 2 ? 0 : 5);
    }
}

// The embedded card of the first login or suggestion row of the panel's list, or null.
PasswordsView* firstEmbeddedCard(HistoryView& view)
{
    for (int row = 0; row < view.listModel()->rowCount(); ++row) {
        if (view.listModel()->passwordEntryAt(row)) {
            return qobject_cast<PasswordsView*>(view.embeddedCard(row));
        }
    }
    return nullptr;
}

// Every text a card shows or tells the accessibility tree.
QStringList textsOf(const QWidget& card)
{
    QStringList texts;
    for (const QWidget* child : card.findChildren<QWidget*>()) {
        texts << child->toolTip() << child->accessibleName() << child->accessibleDescription();
        if (const auto* label = qobject_cast<const QLabel*>(child)) {
            texts << label->text();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(child)) {
            texts << button->text();
        }
    }
    return texts;
}

} // namespace

TEST(AppDelegateTest, AMatchingSavedLoginIsARealCardInThePanelsListThatCopiesAsSensitiveText)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                   Json{{"passwordManagerEnabled", true}, {"hidePasswords", true}}, false);
    app.delegate->applicationDidFinishLaunching();
    app.settle();
    PasswordManagerStore& passwords = app.delegate->passwordStore();
    passwords.waitForParseQueue();
    app.settle();
    const QString secret = QStringLiteral("Vq7-orchid-Secret");
    passwords.add(PasswordRecord(QUuid::createUuid(), QStringLiteral("Zephyrmail"), std::nullopt,
                                 QStringLiteral("octo"), secret, {}, std::nullopt, QString(), 1000));
    ASSERT_EQ(passwords.records().size(), 1u);

    auto* panel = dynamic_cast<HistoryWindowPanel*>(app.delegate->historyPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(app.delegate->applicationShouldHandleReopen());
    HistoryView* view = panel->manager().view();
    ASSERT_NE(view, nullptr);
    HistoryViewModel& model = panel->manager().viewModel();
    model.setQuery(QStringLiteral("zephyr"));
    settleSearch(app, model);

    ASSERT_EQ(view->content(), HistoryContent::clipList);
    PasswordsView* card = firstEmbeddedCard(*view);
    ASSERT_NE(card, nullptr) << "the row shows no password card";
    EXPECT_TRUE(card->model().embeddedInHistory());
    EXPECT_EQ(card->model().query(), QStringLiteral("zephyr")) << "the card follows the panel's query";
    ASSERT_EQ(card->cards().size(), 1);
    EXPECT_TRUE(card->isVisibleTo(view->list()->viewport()));
    // The row is as tall as the card, which fills its width.
    const QRect row = view->list()->visualRect(view->listModel()->index(0));
    EXPECT_GE(row.height(), card->sizeHint().height());
    EXPECT_GT(card->width(), row.width() / 2);

    // Masked, no text of the card gives the password away.
    for (const QString& text : textsOf(*card)) {
        EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    }

    // The password's copy button writes it as a concealed value, not as a clip would be.
    CopyValueButton* copyPassword = nullptr;
    for (CopyValueButton* button : card->findChildren<CopyValueButton*>()) {
        if (button->model().label() == QStringLiteral("Password")) {
            copyPassword = button;
        }
    }
    ASSERT_NE(copyPassword, nullptr);
    EXPECT_EQ(copyPassword->focusPolicy(), Qt::NoFocus) << "the keyboard stays with the panel";
    copyPassword->click();
    EXPECT_EQ(app.pasteboard.ownedPlainText(), secret);
    EXPECT_TRUE(app.pasteboard.formats().contains(PasteboardTypes::passwordManagerHint));

    // Revealing shows it; "Edit" opens the login editor over the panel, which then gets Escape.
    LoginCardWidget* loginCard = card->cards().begin().value();
    ASSERT_NE(loginCard->revealButton(), nullptr);
    loginCard->revealButton()->click();
    EXPECT_TRUE(textsOf(*card).contains(secret));
    QPushButton* edit = nullptr;
    for (QPushButton* button : card->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Edit")) {
            edit = button;
        }
    }
    ASSERT_NE(edit, nullptr);
    edit->click();
    app.settle();
    ASSERT_NE(card->openSheet(), nullptr);
    EXPECT_TRUE(view->hasAttachedSheet());
    EXPECT_FALSE(view->handleKey(Qt::Key_Escape, Qt::NoModifier));

    // A new query follows into the card, and new results that still hold the login keep it.
    model.setQuery(QStringLiteral("zephyrm"));
    EXPECT_EQ(card->model().query(), QStringLiteral("zephyrm"));
    settleSearch(app, model);
    EXPECT_EQ(firstEmbeddedCard(*view), card);

    // Under Text no login joins the list.
    model.setFilter(HistoryFilter::text);
    settleSearch(app, model);
    EXPECT_EQ(firstEmbeddedCard(*view), nullptr);
    for (PasswordsView* list : view->findChildren<PasswordsView*>()) {
        EXPECT_FALSE(list->model().embeddedInHistory() && list->isVisible());
    }
    EXPECT_EQ(view->content(), HistoryContent::noMatch);
}

TEST(AppDelegateTest, AMatchingLoginSuggestionIsACardThatOffersToSaveIt)
{
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                   Json{{"passwordManagerEnabled", true}, {"hidePasswords", true}}, false);
    app.delegate->applicationDidFinishLaunching();
    PasswordManagerStore& passwords = app.delegate->passwordStore();
    app.settle();
    passwords.waitForParseQueue();
    app.settle();
    app.copy("Quillbank\nlogin: octo\npassword: S3cret!pw");
    app.delegate->clipboardDidChange();
    for (int round = 0; round < 3; ++round) {
        app.settle();
        passwords.waitForParseQueue();
    }
    app.settle();
    ASSERT_EQ(passwords.suggestions().size(), 1u);

    auto* panel = dynamic_cast<HistoryWindowPanel*>(app.delegate->historyPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(app.delegate->applicationShouldHandleReopen());
    HistoryView* view = panel->manager().view();
    HistoryViewModel& model = panel->manager().viewModel();
    model.setQuery(QStringLiteral("quillbank"));
    settleSearch(app, model);

    PasswordsView* card = firstEmbeddedCard(*view);
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->cards().size(), 1);
    QPushButton* save = nullptr;
    QStringList captions;
    for (QPushButton* button : card->findChildren<QPushButton*>()) {
        captions << button->text();
        if (button->text() == QStringLiteral("Save Login")) {
            save = button;
        }
    }
    EXPECT_TRUE(captions.contains(QStringLiteral("Dismiss"))) << captions.join(u',').toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("Edit")));
    ASSERT_NE(save, nullptr) << captions.join(u',').toStdString();
    save->click();
    app.settle();
    ASSERT_EQ(passwords.records().size(), 1u);
    EXPECT_EQ(passwords.records().front().username, QStringLiteral("octo"));
    EXPECT_TRUE(passwords.suggestions().empty());

    // The saved login takes the suggestion's place in the list, as a card of its own.
    settleSearch(app, model);
    PasswordsView* saved = firstEmbeddedCard(*view);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->cards().size(), 1);
    EXPECT_TRUE(saved->cards().contains(passwords.records().front().id));
}

TEST(AppDelegateTest, ComingToTheFrontFinishesAPendingPermissionOrRevertsTheShortcut)
{
    const HotKeyConfiguration optionV{9, HotKeyConfiguration::optionMask, QStringLiteral("⌥V")};
    {
        // The readiness window is open and the permission has just arrived: it closes as granted
        // and the one-modifier shortcut takes over.
        AppFixture app({QStringLiteral("Harnix")},
                       Json{{"shortcutConfiguration", optionV.toJson()}, {"preferencesSchema", 4}});
        app.trust.setTrusted(false);
        app.delegate->applicationDidFinishLaunching();
        QCoreApplication::processEvents();
        PermissionReadinessWindowManager* readiness = app.delegate->permissionManager();
        ASSERT_TRUE(readiness->isVisible());
        EXPECT_EQ(app.delegate->shortcutPolicy()->activeShortcut(), HotKeyConfiguration::optionShiftW());

        app.trust.setTrusted(true);
        app.delegate->applicationDidBecomeActive();
        EXPECT_FALSE(readiness->isVisible());
        EXPECT_EQ(app.delegate->shortcutPolicy()->activeShortcut(), optionV);
        EXPECT_EQ(app.delegate->store().lastError(), std::nullopt);
    }
    {
        // No window, and the permission is missing: back to a shortcut that needs none.
        AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                       Json{{"shortcutConfiguration", optionV.toJson()}, {"preferencesSchema", 4}});
        app.trust.setTrusted(false);
        app.delegate->applicationDidFinishLaunching();
        QCoreApplication::processEvents();
        ASSERT_FALSE(app.delegate->permissionManager()->isVisible());
        ASSERT_EQ(app.delegate->preferences().shortcut(), optionV);
        app.delegate->applicationDidBecomeActive();
        EXPECT_EQ(app.delegate->preferences().shortcut(), HotKeyConfiguration::optionShiftW());
        EXPECT_EQ(app.delegate->store().lastError(), std::nullopt);
    }
}

// Nothing could be registered at start-up; later the permission arrives and the default is free
// again while the stored one-modifier shortcut is still taken. Whether the grant comes through the
// readiness window or is found when Harnix comes to the front, the default takes over and the
// status line names the shortcut that was refused, not the one that replaced it.
TEST(AppDelegateTest, AGrantThatEndsInTheDefaultNamesTheRefusedShortcut)
{
    const HotKeyConfiguration optionV{9, HotKeyConfiguration::optionMask, QStringLiteral("⌥V")};
    const auto take = [](AppFixture& app, const HotKeyConfiguration& shortcut, bool taken) {
        const std::optional<KeyChord> chord = GlobalHotKey::chordFor(shortcut);
        ASSERT_TRUE(chord.has_value());
        app.grabber.setTakenElsewhere(*chord, taken);
    };
    for (const bool throughReadinessWindow : {true, false}) {
        SCOPED_TRACE(throughReadinessWindow ? "readiness window" : "coming to the front");
        AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                       Json{{"shortcutConfiguration", optionV.toJson()}, {"preferencesSchema", 4}});
        app.trust.setTrusted(false);
        for (const HotKeyConfiguration& shortcut :
             {optionV, HotKeyConfiguration::optionShiftW(), HotKeyConfiguration::shiftCommandV()}) {
            take(app, shortcut, true);
        }
        app.delegate->applicationDidFinishLaunching();
        QCoreApplication::processEvents();
        ASSERT_EQ(app.delegate->shortcutPolicy()->activeShortcut(), std::nullopt);
        PermissionReadinessWindowManager* readiness = app.delegate->permissionManager();
        if (throughReadinessWindow) {
            ASSERT_TRUE(readiness->showIfNeeded(true));
        }

        take(app, HotKeyConfiguration::optionShiftW(), false);
        app.trust.setTrusted(true);
        if (throughReadinessWindow) {
            readiness->close(true);
        } else {
            app.delegate->applicationDidBecomeActive();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(app.delegate->shortcutPolicy()->activeShortcut(), HotKeyConfiguration::optionShiftW());
        EXPECT_EQ(app.delegate->preferences().shortcut(), HotKeyConfiguration::optionShiftW());
        EXPECT_EQ(app.delegate->store().lastError(),
                  ShortcutRegistrationPolicy::usedElsewhereMessage(optionV));
    }
}

TEST(AppDelegateTest, AKeyringWhosePromptWasCancelledIsAskedAgainOnlyWhenAnUnlockIsAskedFor)
{
    // Keychain protection with a stored history and vault; at login the user cancels the
    // keyring's unlock prompt.
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                   Json{{"archiveProtectionMode", "keychain"}, {"passwordManagerEnabled", true}}, false);
    {
        EncryptedArchiveStore files(app.dataFolder(), app.keys);
        ASSERT_TRUE(files.save({settledClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    }
    const int readsBefore = app.keyring->reads();
    app.secrets->setFailure(
        SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("cancelled")});
    app.delegate->applicationDidFinishLaunching();
    ClipboardStore& history = app.delegate->store();
    ASSERT_TRUE(app.settleUntil([&] { return history.isWaitingForKeyring(); }));
    app.delegate->passwordStore().waitForSaveQueue();
    app.settle();
    // One prompt for the history and the vault together.
    EXPECT_EQ(app.keyring->reads(), readsBefore + 1);

    // The panel says that a history exists and is locked, what happens to new clips, and offers
    // to unlock.
    auto* panel = dynamic_cast<HistoryWindowPanel*>(app.delegate->historyPanel());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(app.delegate->applicationShouldHandleReopen());
    app.settle();
    HistoryView* view = panel->manager().view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->content(), HistoryContent::historyLocked);
    ASSERT_NE(view->messageLine(), nullptr);
    EXPECT_TRUE(view->messageLine()->text().contains(
        QStringLiteral("kept only in memory and saved when it opens")))
        << view->messageLine()->text().toStdString();
    ASSERT_NE(view->unlockButton(), nullptr);
    EXPECT_EQ(view->unlockButton()->text(), QStringLiteral("Unlock\u2026"));
    EXPECT_EQ(view->unlockButton()->parentWidget(), view->messageLine()->parentWidget())
        << "beside the message line";

    // Copies (each written, with its retries), the panel shown again and again, the keyring
    // unlocked without a word to Harnix: no new prompt.
    for (const char* text : {"first copy", "second copy", "third copy"}) {
        app.copy(text);
        app.delegate->clipboardDidChange();
        app.settle();
    }
    for (int shown = 0; shown < 3; ++shown) {
        panel->manager().dismiss(false);
        ASSERT_TRUE(app.delegate->applicationShouldHandleReopen());
        app.settle();
    }
    app.secrets->setFailure(std::nullopt);
    ASSERT_TRUE(app.delegate->applicationShouldHandleReopen());
    history.flushPersistence();
    app.delegate->passwordStore().waitForSaveQueue();
    app.settle();
    EXPECT_EQ(app.keyring->reads(), readsBefore + 1);
    EXPECT_FALSE(history.isHistoryOpen());
    view = panel->manager().view(); // a panel shown afresh has a view of its own
    ASSERT_NE(view, nullptr);
    settleSearch(app, panel->manager().viewModel());
    EXPECT_EQ(view->content(), HistoryContent::clipList);
    ASSERT_NE(view->unlockButton(), nullptr) << "also beside a list of new clips";

    // "Unlock…" asks once more: the history and the vault open.
    view->unlockButton()->click();
    ASSERT_TRUE(app.settleUntil([&] { return history.isHistoryOpen(); }));
    EXPECT_TRUE(app.settleUntil([&] { return app.delegate->passwordStore().isVaultOpen(); }));
    EXPECT_EQ(titlesOf(history.items()),
              (std::set<QString>{QStringLiteral("stored"), QStringLiteral("first copy"),
                                 QStringLiteral("second copy"), QStringLiteral("third copy")}));
    EXPECT_EQ(view->unlockButton(), nullptr);
    EXPECT_EQ(view->messageLine(), nullptr);
}

TEST(AppDelegateTest, AVaultNotYetScannedIsScannedOverTheStoredClipsOnceTheHistoryHasOpened)
{
    // The stored clips hold a login copied line by line, and the vault has never been scanned. The
    // history's archive cannot be read for the moment (a folder in its place): its first opening
    // leaves the history closed until it is asked again (the panel being shown), while the vault
    // opens. The scan must wait for the stored clips rather than count a history still closed as
    // scanned.
    AppFixture app({QStringLiteral("Harnix"), QStringLiteral("--background")},
                   Json{{"passwordManagerEnabled", true}});
    {
        EncryptedArchiveStore files(app.dataFolder(), app.keys);
        std::vector<ClipItem> stored;
        const QStringList login = {QStringLiteral("https://accounts.example.com/login"),
                                   QStringLiteral("alice.walker@example.com"),
                                   QStringLiteral("Tr0ub4dor&3x!q")};
        for (qsizetype i = 0; i < login.size(); ++i) {
            stored.push_back(settledClip(login[i], 700000000.0 + double(i)));
        }
        ASSERT_TRUE(files.apply(stored, {}, ArchiveProtectionMode::localFile).ok());
        ASSERT_TRUE(QDir().mkpath(files.localArchiveURL));
    }
    app.delegate->applicationDidFinishLaunching();
    ClipboardStore& history = app.delegate->store();
    PasswordManagerStore& passwords = app.delegate->passwordStore();
    ASSERT_TRUE(settleWithScansUntil(app, [&] {
        return passwords.isVaultOpen() && history.lastError().has_value() &&
               *history.lastError() != ClipboardStore::openingMessage();
    }));
    ASSERT_FALSE(history.isHistoryOpen());
    EXPECT_FALSE(passwords.hasScannedHistory());
    EXPECT_EQ(passwords.engine().historyScanVersion, PasswordManagerStore::neverScannedVersion);

    ASSERT_TRUE(QDir(history.archive().localArchiveURL).removeRecursively());
    history.openHistory({});
    ASSERT_TRUE(
        settleWithScansUntil(app, [&] { return history.isHistoryOpen() && passwords.hasScannedHistory(); }));
    EXPECT_EQ(passwords.historyScanTotal(), 3);
    ASSERT_EQ(passwords.suggestions().size(), 1u);
    EXPECT_EQ(passwords.suggestions().front().username, QStringLiteral("alice.walker@example.com"));
}
