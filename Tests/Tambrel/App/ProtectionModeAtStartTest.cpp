#include "App/ProtectionModeAtStart.h"

#include "App/AppTesting.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "PasswordViews/PasswordListModel.h"
#include "PasswordViews/PasswordManagerStoreController.h"
#include "Shell/AppPreferences.h"
#include "Shell/JsonFileSettingsDomain.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "Store/ProtectionChangeRecord.h"
#include "TestSupport/SampleClips.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// Where the files of the keyring mode stood before the start.
enum class KeyringFiles
{
    archive, // a full save (the keyring mode was switched on in the settings)
    overlay, // only the change overlay (the keyring mode from the first start on)
};

// A history of alpha and bravo and a vault with one login, all in the keyring mode.
void storeInTheKeyring(AppFixture& app, KeyringFiles files)
{
    auto history = std::make_shared<EncryptedArchiveStore>(app.dataFolder(), app.keys);
    const std::vector<ClipItem> clips = {settledClip(QStringLiteral("alpha")),
                                         settledClip(QStringLiteral("bravo"))};
    if (files == KeyringFiles::archive) {
        ASSERT_TRUE(history->save(clips, ArchiveProtectionMode::keychain).ok());
    } else {
        ASSERT_TRUE(history->apply(clips, {}, ArchiveProtectionMode::keychain).ok());
    }
    PasswordVaultArchive vault;
    vault.records.push_back(PasswordRecord(QUuid::createUuid(), QStringLiteral("Mail"), std::nullopt,
                                           QStringLiteral("ann"), QStringLiteral("S3cret!pw"), {},
                                           std::nullopt, QString(), 700000000));
    ASSERT_TRUE(EncryptedPasswordArchiveStore(history).save(vault, ArchiveProtectionMode::keychain).ok());
}

bool exists(const AppFixture& app, const char* name)
{
    return QFile::exists(app.dataFolder() + u'/' + QLatin1String(name));
}

// The history (alpha and bravo) and the vault opened in the keyring and stayed there: nothing came
// out of it (no key file, no key-file archive, overlay or vault).
void expectOpenedInTheKeyring(AppFixture& app)
{
    const ClipboardStore& history = app.delegate->store();
    EXPECT_EQ(titlesOf(history.items()),
              (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
    EXPECT_EQ(app.delegate->passwordStore().records().size(), 1u);
    EXPECT_EQ(history.protectionMode(), ArchiveProtectionMode::keychain);
    EXPECT_EQ(app.delegate->preferences().archiveProtectionModeID(), QStringLiteral("keychain"));
    for (const char* name : {"Local Protection/archive.key", "history-local.tmbrl",
                             "history-local-delta.sqlite3", "passwords-local.tmbrl"}) {
        EXPECT_FALSE(exists(app, name)) << name;
    }
    EXPECT_TRUE(exists(app, "passwords-keychain.tmbrl"));
}

// Whether anything at all (a pipe, a dangling link too) stands at the name.
bool anyEntry(const AppFixture& app, const char* name)
{
    struct stat st;
    return ::lstat(QFile::encodeName(app.dataFolder() + u'/' + QLatin1String(name)).constData(), &st) == 0;
}

// The entries of the data folder whose names start with `prefix`, whatever they are.
QStringList entriesStartingWith(const AppFixture& app, const QString& prefix)
{
    return QDir(app.dataFolder())
        .entryList({prefix + u'*'}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A start that waits on the pipe at `path` for a writer would wait for ever: after a while this
// opens the pipe's other end, so that such a start goes on (and the test fails instead of hanging).
class PipeWatchdog
{
public:
    explicit PipeWatchdog(const QString& path)
        : m_thread([this, path = QFile::encodeName(path)] {
              const auto start = std::chrono::steady_clock::now();
              while (!m_done) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  if (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
                      continue;
                  }
                  // Succeeds only while someone waits to read.
                  if (const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                      m_freed = true;
                      ::close(fd);
                  }
              }
          })
    {
    }
    ~PipeWatchdog() { stop(); }
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;

    // Whether a reader had to be freed.
    bool stop()
    {
        m_done = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_freed;
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_freed{false};
    std::thread m_thread;
};

} // namespace

TEST(ProtectionModeAtStartTest, ASettingsFileResetToTheDefaultsOpensTheKeyringHistoryAndVaultWhereTheyAre)
{
    // The keyring mode with clips and a login; the settings file could not be read, so the
    // settings are the defaults (the key file). No change of protection was under way.
    struct Case
    {
        const char* name;
        KeyringFiles files;
        std::optional<QString> storedMode; // what the settings say
    };
    const QString reset =
        JsonFileSettingsDomain::resetMessage(QStringLiteral("/nowhere/com.pelgrove.Tambrel.json.corrupt-1"));
    for (const Case& c :
         {Case{"archive, settings reset", KeyringFiles::archive, std::nullopt},
          Case{"overlay only, settings reset", KeyringFiles::overlay, std::nullopt},
          Case{"archive, setting says key file", KeyringFiles::archive, QStringLiteral("localFile")}}) {
        SCOPED_TRACE(c.name);
        AppFixture app;
        ASSERT_NO_FATAL_FAILURE(storeInTheKeyring(app, c.files));
        Json stored = Json::object();
        if (c.storedMode) {
            stored["archiveProtectionMode"] = c.storedMode->toStdString();
        }
        auto settings = std::make_unique<InMemorySettingsDomain>(stored);
        if (!c.storedMode) {
            settings->setProblem(reset);
        }
        app.makeDelegate(std::move(settings));
        app.delegate->applicationDidFinishLaunching();
        ClipboardStore& history = app.delegate->store();
        ASSERT_TRUE(app.settleUntil(
            [&] { return history.isHistoryOpen() && app.delegate->passwordStore().isVaultOpen(); }));

        expectOpenedInTheKeyring(app);
        // Said once, on the status line, with what happened to the settings file.
        const QString followed = ProtectionModeAtStart::followedFilesMessage(ArchiveProtectionMode::keychain);
        EXPECT_EQ(history.lastError(), c.storedMode ? followed : reset + u' ' + followed);

        // A later start in the mode now set finds everything and has nothing to say. (No quit in
        // between: nothing was changed, and a quit ends the keyring's answers for this fixture.)
        const Json after =
            dynamic_cast<InMemorySettingsDomain&>(app.delegate->preferences().defaults()).storedValues();
        app.makeDelegate(after);
        app.delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(app.settleUntil([&] { return app.delegate->store().isHistoryOpen(); }));
        EXPECT_EQ(titlesOf(app.delegate->store().items()),
                  (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
        EXPECT_FALSE(app.delegate->store().lastError().has_value());
    }
}

TEST(ProtectionModeAtStartTest, WhatTheStartSaysStandsBesideWhatTheOpeningOfTheFilesFinds)
{
    // The start has its own news (the settings file was reset, the files were found in the
    // keyring) and the history's opening has more: clips a quit lost, a damaged change overlay set
    // aside. Each is said once, together; none takes the place of another.
    const QString reset =
        JsonFileSettingsDomain::resetMessage(QStringLiteral("/nowhere/com.pelgrove.Tambrel.json.corrupt-1"));
    struct Case
    {
        const char* name;
        bool lostClips;
        bool damagedOverlay;
    };
    for (const Case& c : {Case{"clips lost at the last quit", true, false},
                          Case{"a damaged overlay set aside", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        AppFixture app;
        ASSERT_NO_FATAL_FAILURE(storeInTheKeyring(app, KeyringFiles::archive));
        if (c.lostClips) {
            QFile record(app.dataFolder() + QStringLiteral("/history-unsaved-count-4"));
            ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        }
        if (c.damagedOverlay) {
            QFile overlay(app.dataFolder() + QStringLiteral("/history-keychain-delta.sqlite3"));
            ASSERT_TRUE(overlay.open(QIODevice::WriteOnly));
            overlay.write(QByteArray(4096, 'x'));
        }
        auto settings = std::make_unique<InMemorySettingsDomain>();
        settings->setProblem(reset);
        app.makeDelegate(std::move(settings));
        app.delegate->applicationDidFinishLaunching();
        ClipboardStore& history = app.delegate->store();
        // A damaged overlay is set aside as the history opens with what the archive holds.
        bool openingEnded = false;
        QObject::connect(&history, &ClipboardStore::openingFinished, [&] { openingEnded = true; });
        ASSERT_TRUE(
            app.settleUntil([&] { return openingEnded && app.delegate->passwordStore().isVaultOpen(); }));

        const QString said = history.lastError().value_or(QString());
        EXPECT_TRUE(said.contains(reset)) << said.toStdString();
        EXPECT_TRUE(
            said.contains(ProtectionModeAtStart::followedFilesMessage(ArchiveProtectionMode::keychain)))
            << said.toStdString();
        EXPECT_EQ(said.contains(ClipboardStore::lostAtQuitMessage(4)), c.lostClips) << said.toStdString();
        EXPECT_EQ(said.contains(QStringLiteral("history-keychain-delta-corrupt-")), c.damagedOverlay)
            << said.toStdString();

        // Seen, it goes with the next clip.
        history.lastErrorShown();
        history.ingest(settledClip(QStringLiteral("charlie")), 0);
        EXPECT_FALSE(history.lastError().has_value()) << history.lastError()->toStdString();
    }
}

TEST(ProtectionModeAtStartTest, AChangeUnderWayIsFinishedIntoItsTargetAndItsRecordThenGoes)
{
    // A change to the keyring was killed before its setting was written (the setting still names
    // the key file): after the vault's move, or after the history's move as well. Also with the
    // settings reset to the defaults meanwhile, the start finishes the change the user asked for.
    // The history as most have it, only in its change overlay (nothing ever saved it in full), is
    // moved too.
    struct Case
    {
        const char* name;
        bool historyMoved;
        bool onlyOverlay = false;
    };
    for (const Case& c : {Case{"the vault moved", false}, Case{"both moved", true},
                          Case{"the vault moved, the history only in its overlay", false, true}}) {
        SCOPED_TRACE(c.name);
        AppFixture app;
        {
            auto files = std::make_shared<EncryptedArchiveStore>(app.dataFolder(), app.keys);
            if (c.onlyOverlay) {
                ASSERT_TRUE(
                    files->apply({settledClip(QStringLiteral("alpha"))}, {}, ArchiveProtectionMode::localFile)
                        .ok());
            } else {
                ASSERT_TRUE(
                    files->save({settledClip(QStringLiteral("alpha"))}, ArchiveProtectionMode::localFile)
                        .ok());
            }
            ASSERT_TRUE(ProtectionChangeRecord(app.dataFolder()).write(ArchiveProtectionMode::keychain).ok());
            ASSERT_TRUE(EncryptedPasswordArchiveStore(files)
                            .save(PasswordVaultArchive(), ArchiveProtectionMode::keychain)
                            .ok());
            if (c.historyMoved) {
                ASSERT_TRUE(files
                                ->migrate({settledClip(QStringLiteral("alpha"))},
                                          ArchiveProtectionMode::localFile, ArchiveProtectionMode::keychain)
                                .ok());
            }
        }
        app.makeDelegate(Json{{"archiveProtectionMode", "localFile"}});
        app.delegate->applicationDidFinishLaunching();
        ClipboardStore& history = app.delegate->store();
        ASSERT_TRUE(app.settleUntil([&] {
            return history.isHistoryOpen() && app.delegate->passwordStore().isVaultOpen() &&
                   !exists(app, "history-protection-change");
        }));
        EXPECT_EQ(titlesOf(history.items()), std::set<QString>{QStringLiteral("alpha")});
        EXPECT_EQ(history.protectionMode(), ArchiveProtectionMode::keychain);
        EXPECT_EQ(app.delegate->preferences().archiveProtectionModeID(), QStringLiteral("keychain"));
        EXPECT_TRUE(exists(app, "history-keychain.tmbrl"));
        EXPECT_FALSE(exists(app, "history-local.tmbrl"));
        EXPECT_FALSE(exists(app, "history-local-delta.sqlite3"));
        EXPECT_FALSE(exists(app, "Local Protection/archive.key"));
        EXPECT_FALSE(history.lastError().has_value());
    }
}

TEST(ProtectionModeAtStartTest, ASettingsWriteThatFailsReachesTheStatusLine)
{
    AppFixture app;
    auto settings = std::make_unique<InMemorySettingsDomain>();
    InMemorySettingsDomain* domain = settings.get();
    app.makeDelegate(std::move(settings));
    app.delegate->applicationDidFinishLaunching();
    app.settle();
    ClipboardStore& history = app.delegate->store();
    const QString failed =
        JsonFileSettingsDomain::saveFailedMessage(QStringLiteral("No space left on device"));
    domain->setProblem(failed);
    EXPECT_EQ(history.lastError(), failed);
    app.delegate->applicationWillTerminate();
}

TEST(ProtectionModeAtStartTest, TheSettingNamesTheModeUnlessItHoldsNothingOrAChangeIsUnderWay)
{
    struct Case
    {
        const char* name;
        bool localFiles;
        bool keyringFiles;
        std::optional<ArchiveProtectionMode> record;
        ArchiveProtectionMode expected;
        bool followsFiles;
        bool finishesChange;
        std::optional<ArchiveProtectionMode> vault = std::nullopt;
    };
    const auto local = ArchiveProtectionMode::localFile;
    const auto keyring = ArchiveProtectionMode::keychain;
    for (const Case& c :
         {Case{"nothing anywhere", false, false, std::nullopt, local, false, false},
          Case{"files in both", true, true, std::nullopt, local, false, false},
          Case{"only the other", false, true, std::nullopt, keyring, true, false},
          Case{"a change into the other under way", true, false, keyring, keyring, false, true, keyring},
          Case{"a change into the other that moved nothing, without a vault", true, false, keyring, local,
               false, false},
          Case{"a change into the other that wrote its archive, without a vault", true, true, keyring,
               keyring, false, true},
          Case{"a change back under way", false, true, local, local, false, true}}) {
        SCOPED_TRACE(c.name);
        ArchiveFixture files;
        EncryptedPasswordArchiveStore vault(files.archive);
        if (c.localFiles) {
            ASSERT_TRUE(files.archive->save({settledClip(QStringLiteral("a"))}, local).ok());
        }
        if (c.keyringFiles) {
            ASSERT_TRUE(files.archive->save({settledClip(QStringLiteral("b"))}, keyring).ok());
        }
        if (c.vault) {
            ASSERT_TRUE(vault.save(PasswordVaultArchive(), *c.vault).ok());
        }
        if (c.record) {
            ASSERT_TRUE(ProtectionChangeRecord(files.folder).write(*c.record).ok());
        }
        const auto choice = ProtectionModeAtStart::choose(local, *files.archive, vault);
        EXPECT_EQ(choice.mode, c.expected);
        EXPECT_EQ(choice.followsFiles, c.followsFiles);
        EXPECT_EQ(choice.finishesChange, c.finishesChange);
        EXPECT_EQ(choice.record == ProtectionModeAtStart::RecordAction::drop, c.record && !c.finishesChange);
    }
}

TEST(ProtectionModeAtStartTest, ADamagedRecordIsSetAsideAndMovesNothing)
{
    // The history and the vault in the keyring, the settings reset to the defaults (the key file),
    // and at the record's name something that is no record of a change. A record that names no
    // mode must not bring the files to the default; a pipe must not hold the start up.
    enum class Kind
    {
        text,
        folder,
        pipe,
        link,
    };
    struct Case
    {
        const char* name;
        Kind kind;
        QByteArray text = {};
    };
    const QString reset =
        JsonFileSettingsDomain::resetMessage(QStringLiteral("/nowhere/com.pelgrove.Tambrel.json.corrupt-1"));
    for (const Case& c :
         {Case{"names no mode", Kind::text, "sideways\n"}, Case{"empty", Kind::text, ""},
          Case{"too long", Kind::text, QByteArray(100, ' ') + "localFile"}, Case{"a folder", Kind::folder},
          Case{"a pipe", Kind::pipe}, Case{"a link to a record of the key file", Kind::link}}) {
        SCOPED_TRACE(c.name);
        AppFixture app;
        ASSERT_NO_FATAL_FAILURE(storeInTheKeyring(app, KeyringFiles::archive));
        const QString path = ProtectionChangeRecord(app.dataFolder()).url();
        const QByteArray encoded = QFile::encodeName(path);
        std::optional<PipeWatchdog> watchdog;
        switch (c.kind) {
        case Kind::text: {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
            break;
        }
        case Kind::folder:
            ASSERT_EQ(::mkdir(encoded.constData(), 0700), 0);
            break;
        case Kind::pipe:
            ASSERT_EQ(::mkfifo(encoded.constData(), 0600), 0);
            watchdog.emplace(path);
            break;
        case Kind::link: {
            const QString target = app.scratch.path() + QStringLiteral("/elsewhere");
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("localFile");
            file.close();
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), encoded.constData()), 0);
            break;
        }
        }
        auto settings = std::make_unique<InMemorySettingsDomain>();
        settings->setProblem(reset);
        app.makeDelegate(std::move(settings));
        app.delegate->applicationDidFinishLaunching();
        ClipboardStore& history = app.delegate->store();
        ASSERT_TRUE(app.settleUntil(
            [&] { return history.isHistoryOpen() && app.delegate->passwordStore().isVaultOpen(); }));
        if (watchdog) {
            EXPECT_FALSE(watchdog->stop()) << "the start waited on the pipe";
        }

        // Opened where they are, as without a record; nothing came out of the keyring.
        expectOpenedInTheKeyring(app);
        EXPECT_TRUE(exists(app, "history-keychain.tmbrl"));
        // Kept for the user under a name that says what it is, and said once with the rest.
        EXPECT_FALSE(anyEntry(app, "history-protection-change"));
        const QStringList kept =
            entriesStartingWith(app, QStringLiteral("history-protection-change.corrupt-"));
        EXPECT_EQ(kept.size(), 1) << kept.join(u' ').toStdString();
        if (kept.size() == 1) {
            EXPECT_EQ(history.lastError(),
                      reset + u' ' +
                          ProtectionModeAtStart::damagedRecordMessage(app.dataFolder() + u'/' + kept.front(),
                                                                      path) +
                          u' ' +
                          ProtectionModeAtStart::followedFilesMessage(ArchiveProtectionMode::keychain));
            EXPECT_TRUE(history.lastError().value_or(QString()).contains(kept.front()));
        }
    }
}

TEST(ProtectionModeAtStartTest, AChangeThatMovedNothingIsNotFinishedButSaidAndItsRecordGoes)
{
    // The record of a change is there, but the vault, which moves first, is still in the mode
    // the setting names, with the history: what a change that failed leaves when its record could
    // not be removed (the user was told that it did not happen), or one stopped before its first
    // move. Without a vault (the password manager never used), the history alone tells: still in
    // the setting's mode, with nothing written for the record's mode. Nothing may be moved into the
    // record's mode, nor the history hidden there.
    struct Case
    {
        const char* name;
        ArchiveProtectionMode setting;
        bool vault = true;
        bool archive = true; // else the history is only in its change overlay
    };
    for (const Case& c :
         {Case{"key file, record of the keyring", ArchiveProtectionMode::localFile},
          Case{"keyring, record of the key file", ArchiveProtectionMode::keychain},
          Case{"key file, record of the keyring, no vault", ArchiveProtectionMode::localFile, false},
          Case{"key file, record of the keyring, no vault, only the overlay",
               ArchiveProtectionMode::localFile, false, false},
          Case{"keyring, record of the key file, no vault, only the overlay", ArchiveProtectionMode::keychain,
               false, false}}) {
        SCOPED_TRACE(c.name);
        const ArchiveProtectionMode target = c.setting == ArchiveProtectionMode::keychain
                                                 ? ArchiveProtectionMode::localFile
                                                 : ArchiveProtectionMode::keychain;
        AppFixture app;
        std::set<QString> before;
        std::set<QString> titles{QStringLiteral("bravo")};
        {
            auto files = std::make_shared<EncryptedArchiveStore>(app.dataFolder(), app.keys);
            if (c.archive) {
                ASSERT_TRUE(files->save({settledClip(QStringLiteral("alpha"))}, c.setting).ok());
                titles.insert(QStringLiteral("alpha"));
            }
            ASSERT_TRUE(
                files->apply({settledClip(QStringLiteral("bravo"), 700000100.5)}, {}, c.setting).ok());
            if (c.vault) {
                PasswordVaultArchive vault;
                vault.records.push_back(PasswordRecord(
                    QUuid::createUuid(), QStringLiteral("Mail"), std::nullopt, QStringLiteral("ann"),
                    QStringLiteral("S3cret!pw"), {}, std::nullopt, QString(), 700000000));
                ASSERT_TRUE(EncryptedPasswordArchiveStore(files).save(vault, c.setting).ok());
            }
            before = filesIn(app.dataFolder());
            ASSERT_TRUE(ProtectionChangeRecord(app.dataFolder()).write(target).ok());
        }
        app.makeDelegate(
            Json{{"archiveProtectionMode", ArchiveProtectionModes::rawValue(c.setting).toStdString()}});
        app.delegate->applicationDidFinishLaunching();
        ClipboardStore& history = app.delegate->store();
        ASSERT_TRUE(app.settleUntil(
            [&] { return history.isHistoryOpen() && app.delegate->passwordStore().isVaultOpen(); }));
        app.settle();

        EXPECT_EQ(titlesOf(history.items()), titles);
        EXPECT_EQ(app.delegate->passwordStore().records().size(), c.vault ? 1u : 0u);
        EXPECT_EQ(history.protectionMode(), c.setting);
        EXPECT_EQ(app.delegate->preferences().archiveProtectionModeID(),
                  ArchiveProtectionModes::rawValue(c.setting));
        // The files are as they were, the record gone.
        EXPECT_EQ(filesIn(app.dataFolder()), before);
        EXPECT_EQ(history.lastError(), ProtectionModeAtStart::droppedChangeMessage(target, c.setting));
    }
}

TEST(ProtectionModeAtStartTest, AChangeGivenUpAtStartLeavesNoCopyOfTheVaultNorItsKeyInTheOtherMode)
{
    // Killed after the vault's copy was written in the new mode and before the old vault went:
    // the start gives the change up (it moved nothing). The copy and the key made for it are
    // removed; a later change into that mode starts from nothing of it.
    for (const ArchiveProtectionMode setting : ArchiveProtectionModes::allCases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(setting).toStdString());
        const ArchiveProtectionMode target = setting == ArchiveProtectionMode::keychain
                                                 ? ArchiveProtectionMode::localFile
                                                 : ArchiveProtectionMode::keychain;
        AppFixture app;
        const QString targetVault = target == ArchiveProtectionMode::keychain
                                        ? QStringLiteral("passwords-keychain.tmbrl")
                                        : QStringLiteral("passwords-local.tmbrl");
        std::set<QString> before;
        {
            auto files = std::make_shared<EncryptedArchiveStore>(app.dataFolder(), app.keys);
            ASSERT_TRUE(files->save({settledClip(QStringLiteral("alpha"))}, setting).ok());
            PasswordVaultArchive vault;
            vault.records.push_back(PasswordRecord(QUuid::createUuid(), QStringLiteral("Mail"), std::nullopt,
                                                   QStringLiteral("ann"), QStringLiteral("S3cret!pw"), {},
                                                   std::nullopt, QString(), 700000000));
            EncryptedPasswordArchiveStore vaults(files);
            ASSERT_TRUE(vaults.save(vault, setting).ok());
            before = filesIn(app.dataFolder());
            ASSERT_TRUE(ProtectionChangeRecord(app.dataFolder()).write(target).ok());
            ASSERT_TRUE(vaults.save(vault, target).ok());
        }
        ASSERT_TRUE(QFile::exists(app.dataFolder() + u'/' + targetVault));
        app.makeDelegate(
            Json{{"archiveProtectionMode", ArchiveProtectionModes::rawValue(setting).toStdString()}});
        app.delegate->applicationDidFinishLaunching();
        ClipboardStore& history = app.delegate->store();
        ASSERT_TRUE(app.settleUntil(
            [&] { return history.isHistoryOpen() && app.delegate->passwordStore().isVaultOpen(); }));
        app.settle();

        EXPECT_EQ(history.protectionMode(), setting);
        EXPECT_EQ(titlesOf(history.items()), std::set<QString>{QStringLiteral("alpha")});
        EXPECT_EQ(app.delegate->passwordStore().records().size(), 1u);
        EXPECT_EQ(history.lastError(), ProtectionModeAtStart::droppedChangeMessage(target, setting));
        // Neither the vault's copy nor the key made for it stays in the mode given up.
        EXPECT_EQ(filesIn(app.dataFolder()), before);
        if (target == ArchiveProtectionMode::keychain) {
            EXPECT_FALSE(app.secrets->read(KeychainKeyStore::archiveKey().service,
                                           KeychainKeyStore::archiveKey().account)
                             .ok());
        }
    }
}

TEST(ProtectionModeAtStartTest, AVaultWhoseKeyIsMissingSaysWhichKeyAndWhatToDo)
{
    // The history in one mode, the vault left sealed in the other mode by an earlier change, and
    // the vault's key gone: the keyring item removed, or the key file. No unlock and no retry can
    // open it; the user is told which key to put back, and once it is back the vault opens when
    // the password list is shown.
    struct Case
    {
        const char* name;
        ArchiveProtectionMode history;
        ArchiveProtectionMode vault;
    };
    const auto local = ArchiveProtectionMode::localFile;
    const auto keyring = ArchiveProtectionMode::keychain;
    for (const Case& c : {Case{"left in the keyring, its item removed", local, keyring},
                          Case{"left in the key file, the file removed", keyring, local}}) {
        SCOPED_TRACE(c.name);
        AppFixture app;
        const QString keyFile = app.dataFolder() + QStringLiteral("/Local Protection/archive.key");
        QByteArray key;
        QByteArray sealed;
        KeychainKeyStore item = KeychainKeyStore::archiveKey();
        {
            auto files = std::make_shared<EncryptedArchiveStore>(app.dataFolder(), app.keys);
            item = files->keyStore;
            ASSERT_TRUE(files->save({settledClip(QStringLiteral("alpha"))}, c.history).ok());
            PasswordVaultArchive vault;
            vault.records.push_back(PasswordRecord(QUuid::createUuid(), QStringLiteral("Mail"), std::nullopt,
                                                   QStringLiteral("ann"), QStringLiteral("S3cret!pw"), {},
                                                   std::nullopt, QString(), 700000000));
            EncryptedPasswordArchiveStore vaults(files);
            ASSERT_TRUE(vaults.save(vault, c.vault).ok());
            sealed = readFile(vaults.archiveURL(c.vault));
            auto stored = files->key(c.vault);
            ASSERT_TRUE(stored.ok());
            key = *stored;
        }
        if (c.vault == keyring) {
            ASSERT_FALSE(app.secrets->remove(item.service, item.account).has_value());
        } else {
            ASSERT_TRUE(QFile::remove(keyFile));
        }
        app.makeDelegate(
            Json{{"archiveProtectionMode", ArchiveProtectionModes::rawValue(c.history).toStdString()}});
        app.delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(app.settleUntil([&] { return app.delegate->store().isHistoryOpen(); }));
        PasswordManagerStore& passwords = app.delegate->passwordStore();
        ASSERT_FALSE(passwords.isVaultOpen());

        // Which key is missing and where it belongs; no keyring to unlock, no retry to wait for.
        const std::optional<QString> message = passwords.lastError();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(passwords.keyMissing(), message);
        const QString where = c.vault == keyring ? item.service : EncryptedArchiveStore::shownPath(keyFile);
        EXPECT_TRUE(message->contains(where)) << message->toStdString();
        EXPECT_TRUE(message->contains(QStringLiteral("missing"))) << message->toStdString();
        EXPECT_TRUE(message->contains(QStringLiteral("left protected by"))) << message->toStdString();
        for (const char* untrue : {"locked", "try again", "will try"}) {
            EXPECT_FALSE(message->contains(QLatin1String(untrue))) << message->toStdString();
        }
        // The password list says the same where the vault would be.
        PasswordManagerStoreController controller(passwords);
        PasswordListModel list(controller, app.delegate->preferences(), {}, SystemClock::shared());
        EXPECT_EQ(list.lockedTitle(), QStringLiteral("The password vault is closed"));
        EXPECT_EQ(list.lockedBody(), *message);
        // Nothing was made in the key's place and the vault is untouched.
        EXPECT_EQ(readFile(EncryptedPasswordArchiveStore(
                               std::make_shared<EncryptedArchiveStore>(app.dataFolder(), app.keys))
                               .archiveURL(c.vault)),
                  sealed);
        if (c.vault == keyring) {
            EXPECT_FALSE(app.secrets->read(item.service, item.account).ok());
        } else {
            EXPECT_FALSE(QFile::exists(keyFile));
        }

        // The key is put back: showing the list opens the vault, and the message goes.
        if (c.vault == keyring) {
            ASSERT_FALSE(app.secrets->write(item.service, item.account, key).has_value());
        } else {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(keyFile).path()));
            QFile file(keyFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(key);
            file.close();
            ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        list.shown();
        ASSERT_TRUE(app.settleUntil([&] { return passwords.isVaultOpen(); }));
        EXPECT_EQ(passwords.records().size(), 1u);
        EXPECT_FALSE(passwords.keyMissing().has_value());
        EXPECT_FALSE(passwords.lastError().has_value()) << passwords.lastError()->toStdString();
    }
}
