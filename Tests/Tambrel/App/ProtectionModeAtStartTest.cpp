#include "App/ProtectionModeAtStart.h"

#include "App/AppTesting.h"
#include "PasswordManager/EncryptedPasswordArchiveStore.h"
#include "PasswordManager/PasswordManagerStore.h"
#include "Shell/AppPreferences.h"
#include "Shell/JsonFileSettingsDomain.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "Store/ProtectionChangeRecord.h"

#include <QFile>

#include <gtest/gtest.h>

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

        EXPECT_EQ(titlesOf(history.items()),
                  (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
        EXPECT_EQ(app.delegate->passwordStore().records().size(), 1u);
        EXPECT_EQ(history.protectionMode(), ArchiveProtectionMode::keychain);
        EXPECT_EQ(app.delegate->preferences().archiveProtectionModeID(), QStringLiteral("keychain"));
        // Nothing came out of the keyring: no key file, no key-file archive, overlay or vault.
        EXPECT_FALSE(exists(app, "Local Protection/archive.key"));
        EXPECT_FALSE(exists(app, "history-local.tmbrl"));
        EXPECT_FALSE(exists(app, "history-local-delta.sqlite3"));
        EXPECT_FALSE(exists(app, "passwords-local.tmbrl"));
        EXPECT_TRUE(exists(app, "passwords-keychain.tmbrl"));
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

TEST(ProtectionModeAtStartTest, AChangeUnderWayIsFinishedIntoItsTargetAndItsRecordThenGoes)
{
    // A change to the keyring was killed before its setting was written (the setting still names
    // the key file): after the vault's move, or after the history's move as well. Also with the
    // settings reset to the defaults meanwhile, the start finishes the change the user asked for.
    struct Case
    {
        const char* name;
        bool historyMoved;
    };
    for (const Case& c : {Case{"the vault moved", false}, Case{"both moved", true}}) {
        SCOPED_TRACE(c.name);
        AppFixture app;
        {
            auto files = std::make_shared<EncryptedArchiveStore>(app.dataFolder(), app.keys);
            ASSERT_TRUE(
                files->save({settledClip(QStringLiteral("alpha"))}, ArchiveProtectionMode::localFile).ok());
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
    };
    const auto local = ArchiveProtectionMode::localFile;
    const auto keyring = ArchiveProtectionMode::keychain;
    for (const Case& c : {Case{"nothing anywhere", false, false, std::nullopt, local, false},
                          Case{"files in both", true, true, std::nullopt, local, false},
                          Case{"only the other", false, true, std::nullopt, keyring, true},
                          Case{"a change into the other under way", true, false, keyring, keyring, false},
                          Case{"a change back under way", false, true, local, local, false}}) {
        SCOPED_TRACE(c.name);
        ArchiveFixture files;
        EncryptedPasswordArchiveStore vault(files.archive);
        if (c.localFiles) {
            ASSERT_TRUE(files.archive->save({settledClip(QStringLiteral("a"))}, local).ok());
        }
        if (c.keyringFiles) {
            ASSERT_TRUE(files.archive->save({settledClip(QStringLiteral("b"))}, keyring).ok());
        }
        if (c.record) {
            ASSERT_TRUE(ProtectionChangeRecord(files.folder).write(*c.record).ok());
        }
        const auto choice = ProtectionModeAtStart::choose(local, *files.archive, vault);
        EXPECT_EQ(choice.mode, c.expected);
        EXPECT_EQ(choice.followsFiles, c.followsFiles);
        EXPECT_EQ(choice.finishesChange, c.record.has_value());
    }
}
