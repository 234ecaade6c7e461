#include "Settings/ArchiveProtectionChange.h"

#include "SettingsTesting.h"
#include "Store/ProtectionChangeRecord.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// Where the process is killed during a change: before the history's move (the vault has moved),
// at a step inside the history's move, or after both moves and before the setting is written.
enum class Stop
{
    beforeHistoryMove,
    insideHistoryMove,
    beforeSetting,
};

struct Case
{
    const char* name;
    ArchiveProtectionMode from;
    Stop stop;
    const char* historyStep = "";
};

ArchiveProtectionMode otherThan(ArchiveProtectionMode mode)
{
    return mode == ArchiveProtectionMode::keychain ? ArchiveProtectionMode::localFile
                                                   : ArchiveProtectionMode::keychain;
}

// The real steps, with the process stopped at the case's point.
ProtectionChangeSteps stoppingSteps(ProtectionChangeSteps real, const Case& c)
{
    ProtectionChangeSteps steps = real;
    if (c.stop == Stop::beforeHistoryMove) {
        steps.moveHistory = [](ArchiveProtectionMode, ProtectionChangeSteps::Done) { std::_Exit(0); };
    } else if (c.stop == Stop::beforeSetting) {
        steps.moveHistory = [moveHistory = real.moveHistory](ArchiveProtectionMode to,
                                                             ProtectionChangeSteps::Done done) {
            moveHistory(to, [done](bool moved) {
                if (moved) {
                    std::_Exit(0);
                }
                done(moved);
            });
        };
    }
    return steps;
}

} // namespace

TEST(ProtectionChangeInterruptionTest, AChangeKilledBetweenItsStepsLosesNothingAtTheNextStart)
{
    // The history has an archive (alpha) and changes on top of it (bravo), the vault one login.
    // A change of protection is started in a child process that is killed at one point of the
    // chain; the setting therefore still names the old mode. The next start over the files it
    // left must show every clip and the login, with no message and no file set aside as
    // unreadable (which is what a fresh key over an existing archive leads to).
    const std::vector<Case> cases = {
        {"key file: before the history moves", ArchiveProtectionMode::localFile, Stop::beforeHistoryMove},
        {"key file: the new archive written", ArchiveProtectionMode::localFile, Stop::insideHistoryMove,
         "migrationWritten"},
        {"key file: the old archive removed", ArchiveProtectionMode::localFile, Stop::insideHistoryMove,
         "oldArchiveRemoved"},
        {"key file: before the setting", ArchiveProtectionMode::localFile, Stop::beforeSetting},
        {"keyring: before the history moves", ArchiveProtectionMode::keychain, Stop::beforeHistoryMove},
        {"keyring: the new archive written", ArchiveProtectionMode::keychain, Stop::insideHistoryMove,
         "migrationWritten"},
        {"keyring: the old archive removed", ArchiveProtectionMode::keychain, Stop::insideHistoryMove,
         "oldArchiveRemoved"},
        {"keyring: before the setting", ArchiveProtectionMode::keychain, Stop::beforeSetting},
    };
    const std::set<QString> clips = {QStringLiteral("alpha"), QStringLiteral("bravo")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture files;
        // The keyring keeps what is written to it across a kill; this one lives in the test's
        // memory, so its key is made here, before the child starts.
        auto keyringKey = files.archive->key(ArchiveProtectionMode::keychain);
        ASSERT_TRUE(keyringKey.ok());
        ASSERT_TRUE(files.archive->save({capturedClip(QStringLiteral("alpha"))}, c.from).ok());
        {
            auto history = files.makeStore(c.from);
            history->ingest(capturedClip(QStringLiteral("bravo"), 700000100.5), 0);
            history->flushPersistence();
            auto passwords = files.makePasswords(c.from);
            passwords->setCanModify([] { return true; });
            passwords->reconcileAccess();
            passwords->add(PasswordRecord(QUuid::createUuid(), QStringLiteral("Mail"), std::nullopt,
                                          QStringLiteral("ann"), QStringLiteral("S3cret!pw"), {}, std::nullopt,
                                          QString(), kFixedNow));
            passwords->flushPersistence();
        }
        ASSERT_TRUE(QFile::exists(files.archive->overlayURL(c.from)));

        EXPECT_EXIT(
            {
                auto preferences = makePreferences();
                preferences->setArchiveProtectionModeID(ArchiveProtectionModes::rawValue(c.from));
                auto history = files.makeStore(c.from);
                auto passwords = files.makePasswords(c.from);
                passwords->setCanModify([] { return true; });
                passwords->reconcileAccess();
                files.archive->setStepHook([&](std::string_view step) {
                    if (c.stop == Stop::insideHistoryMove && step == c.historyStep) {
                        std::_Exit(0);
                    }
                });
                ArchiveProtectionChange::start(*preferences, *history,
                                               stoppingSteps(ProtectionChangeSteps::of(*passwords, *history), c),
                                               otherThan(c.from));
                (void)waitUntil([&] { return !ArchiveProtectionChange::running(*history); });
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(0), "");

        auto history = files.makeStore(c.from);
        auto passwords = files.makePasswords(c.from);
        EXPECT_FALSE(history->lastError().has_value()) << history->lastError()->toStdString();
        EXPECT_EQ(titlesOf(history->items()), clips);
        EXPECT_TRUE(passwords->isVaultOpen());
        EXPECT_FALSE(passwords->lastError().has_value()) << passwords->lastError()->toStdString();
        EXPECT_EQ(servicesOf(*passwords), std::set<QString>{QStringLiteral("Mail")});
        auto keyringAfter = files.archive->key(ArchiveProtectionMode::keychain);
        ASSERT_TRUE(keyringAfter.ok());
        EXPECT_EQ(*keyringAfter, *keyringKey);
        for (const QString& name : filesIn(files.folder)) {
            EXPECT_FALSE(name.contains(QStringLiteral("corrupt"))) << name.toStdString();
        }
        // Settled: the history went on in the mode the setting names, and a start after that one
        // still finds it all.
        history->flushPersistence();
        passwords->flushPersistence();
        history.reset();
        passwords.reset();
        EXPECT_EQ(titlesOf(files.makeStore(c.from)->items()), clips);
    }
}

TEST(ProtectionChangeInterruptionTest, TheRecordOfAChangeSpansItsMovesAndOutlivesItOnlyForAVaultLeftBehind)
{
    // What a start after the change finds: no record once the setting names the mode that holds
    // the files, and a record of the setting's mode when the vault could not be moved back.
    struct Case
    {
        const char* name;
        bool vaultMoves;
        bool historyMoves;
        bool vaultMovesBack;
        std::optional<ArchiveProtectionMode> recordAfter;
        ArchiveProtectionMode settingAfter;
    };
    const ArchiveProtectionMode from = ArchiveProtectionMode::localFile;
    const ArchiveProtectionMode to = ArchiveProtectionMode::keychain;
    for (const Case& c : {Case{"both moved", true, true, true, std::nullopt, to},
                          Case{"the vault did not move", false, true, true, std::nullopt, from},
                          Case{"the history did not follow", true, false, true, std::nullopt, from},
                          Case{"the vault did not come back", true, false, false, from, from}}) {
        SCOPED_TRACE(c.name);
        StoreFixture files;
        auto preferences = makePreferences();
        auto history = files.makeStore(from);
        auto passwords = files.makePasswords(from);
        const ProtectionChangeRecord record(files.folder);
        ProtectionChangeSteps steps = ProtectionChangeSteps::of(*passwords, *history);
        std::vector<std::optional<ArchiveProtectionMode>> seenByMoves;
        auto move = [&](bool outcome) {
            return [&, outcome](ArchiveProtectionMode, ProtectionChangeSteps::Done done) {
                seenByMoves.push_back(record.target());
                done(outcome);
            };
        };
        steps.moveVault = move(c.vaultMoves);
        steps.moveHistory = move(c.historyMoves);
        steps.moveVaultBack = move(c.vaultMovesBack);
        ASSERT_NE(ArchiveProtectionChange::start(*preferences, *history, steps, to), nullptr);
        ASSERT_TRUE(waitUntil([&] { return !ArchiveProtectionChange::running(*history); }));

        for (const auto& seen : seenByMoves) {
            EXPECT_EQ(seen, to); // written before the first move, there through the last
        }
        EXPECT_EQ(record.read().state != ProtectionChangeRecord::State::none, c.recordAfter.has_value());
        EXPECT_EQ(record.target(), c.recordAfter);
        EXPECT_EQ(preferences->archiveProtectionModeID(), ArchiveProtectionModes::rawValue(c.settingAfter));
    }
}

TEST(ProtectionChangeInterruptionTest, AFailedChangeLeavesNoRecordOfItsTargetOrSaysWhichFileToRemove)
{
    // A change from the key file to the keyring fails: the vault does not move, or the history
    // does not follow and the vault is moved back. A record still naming the keyring would make
    // the next start finish the change the user was told had failed. It goes; when it cannot be
    // removed it names the mode the files stay in; when not even that can be written, the failure
    // names the file to remove.
    struct Case
    {
        const char* name;
        bool vaultMoves;
        bool removable;
        bool writable; // after the record written before the first move
        std::optional<ArchiveProtectionMode> recordAfter;
    };
    const ArchiveProtectionMode from = ArchiveProtectionMode::localFile;
    const ArchiveProtectionMode to = ArchiveProtectionMode::keychain;
    for (const Case& c :
         {Case{"the vault did not move", false, true, true, std::nullopt},
          Case{"the vault did not move, the record cannot be removed", false, false, true, from},
          Case{"the vault did not move, the record cannot be changed", false, false, false, to},
          Case{"the history did not follow, the record cannot be removed", true, false, true, from},
          Case{"the history did not follow, the record cannot be changed", true, false, false, to}}) {
        SCOPED_TRACE(c.name);
        StoreFixture files;
        auto preferences = makePreferences();
        auto history = files.makeStore(from);
        auto passwords = files.makePasswords(from);
        const ProtectionChangeRecord record(files.folder);
        ProtectionChangeSteps steps = ProtectionChangeSteps::of(*passwords, *history);
        bool written = false;
        steps.record = [&, real = steps.record](std::optional<ArchiveProtectionMode> target) {
            if (!target ? !c.removable : written && !c.writable) {
                return false;
            }
            written = true;
            return real(target);
        };
        // Each move answers from the event loop, as the real ones do, after `finished` is connected.
        auto move = [](bool outcome) {
            return [outcome](ArchiveProtectionMode, ProtectionChangeSteps::Done done) {
                QTimer::singleShot(0, [outcome, done = std::move(done)] { done(outcome); });
            };
        };
        steps.moveVault = move(c.vaultMoves);
        steps.moveHistory = move(false);
        steps.moveVaultBack = move(true);
        std::optional<std::optional<QString>> failure;
        ArchiveProtectionChange* change = ArchiveProtectionChange::start(*preferences, *history, steps, to);
        ASSERT_NE(change, nullptr);
        QObject::connect(change, &ArchiveProtectionChange::finished,
                         [&](const std::optional<QString>& said) { failure = said; });
        ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));

        EXPECT_EQ(record.target(), c.recordAfter);
        EXPECT_EQ(preferences->archiveProtectionModeID(), ArchiveProtectionModes::rawValue(from));
        const QString failed = c.vaultMoves ? ArchiveProtectionChange::historyFailureMessage()
                                            : ArchiveProtectionChange::vaultFailureMessage();
        EXPECT_EQ(*failure, c.recordAfter == to
                                ? failed + u' ' + ArchiveProtectionChange::recordLeftSentence(record.url())
                                : failed);
    }
}

TEST(ProtectionChangeInterruptionTest, ClipsClearedAfterAKilledChangeStayGoneWhenTheChangeIsMadeBack)
{
    // A change is killed after the history's new archive is written, before the old mode's files
    // went. The next start finishes it in the new mode; the user then clears the history and
    // changes back. Nothing of what the old mode held (its archive, its overlay, the key file)
    // may survive the finishing start, and the change back must not bring the cleared clips in.
    const std::vector<Case> cases = {
        {"key file: the new archive written", ArchiveProtectionMode::localFile, Stop::insideHistoryMove,
         "migrationWritten"},
        {"key file: the old archive removed", ArchiveProtectionMode::localFile, Stop::insideHistoryMove,
         "oldArchiveRemoved"},
        {"keyring: the new archive written", ArchiveProtectionMode::keychain, Stop::insideHistoryMove,
         "migrationWritten"},
        {"keyring: the old archive removed", ArchiveProtectionMode::keychain, Stop::insideHistoryMove,
         "oldArchiveRemoved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveProtectionMode to = otherThan(c.from);
        StoreFixture files;
        ASSERT_TRUE(files.archive->key(ArchiveProtectionMode::keychain).ok());
        ASSERT_TRUE(files.archive->save({capturedClip(QStringLiteral("alpha"))}, c.from).ok());
        {
            auto history = files.makeStore(c.from);
            history->ingest(capturedClip(QStringLiteral("bravo"), 700000100.5), 0);
            history->flushPersistence();
            auto passwords = files.makePasswords(c.from);
            passwords->setCanModify([] { return true; });
            passwords->reconcileAccess();
            passwords->add(PasswordRecord(QUuid::createUuid(), QStringLiteral("Mail"), std::nullopt,
                                          QStringLiteral("ann"), QStringLiteral("S3cret!pw"), {}, std::nullopt,
                                          QString(), kFixedNow));
            passwords->flushPersistence();
        }
        EXPECT_EXIT(
            {
                auto preferences = makePreferences();
                preferences->setArchiveProtectionModeID(ArchiveProtectionModes::rawValue(c.from));
                auto history = files.makeStore(c.from);
                auto passwords = files.makePasswords(c.from);
                passwords->setCanModify([] { return true; });
                passwords->reconcileAccess();
                files.archive->setStepHook([&](std::string_view step) {
                    if (step == c.historyStep) {
                        std::_Exit(0);
                    }
                });
                ArchiveProtectionChange::start(*preferences, *history,
                                               ProtectionChangeSteps::of(*passwords, *history), to);
                (void)waitUntil([&] { return !ArchiveProtectionChange::running(*history); });
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(0), "");
        ASSERT_EQ(ProtectionChangeRecord(files.folder).target(), to);

        // The start finishes the change: both stores open in its target.
        auto preferences = makePreferences();
        preferences->setArchiveProtectionModeID(ArchiveProtectionModes::rawValue(to));
        auto passwords = files.makePasswords(to);
        passwords->setCanModify([] { return true; });
        passwords->reconcileAccess();
        auto history = files.makeStore(to);
        ASSERT_TRUE(waitUntil([&] { return history->isHistoryOpen() && passwords->isVaultOpen(); }));
        EXPECT_EQ(titlesOf(history->items()), (std::set<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
        history->flushPersistence();
        passwords->flushPersistence();
        for (const QString& left : {files.archive->archiveURL(c.from), files.archive->overlayURL(c.from),
                                    files.archive->unsavedURL(c.from)}) {
            EXPECT_FALSE(QFile::exists(left)) << left.toStdString();
        }
        if (c.from == ArchiveProtectionMode::localFile) {
            EXPECT_FALSE(QFile::exists(files.archive->localKeyURL));
        }
        ASSERT_TRUE(ProtectionChangeRecord(files.folder).remove().ok());

        bool cleared = false;
        history->clear(false, [&](Expected<std::monostate, HistoryRunError> done) { cleared = done.ok(); });
        ASSERT_TRUE(waitUntil([&] { return cleared; }));
        ASSERT_TRUE(history->items().empty());

        ArchiveProtectionChange* back =
            ArchiveProtectionChange::start(*preferences, *history, ProtectionChangeSteps::of(*passwords, *history),
                                           c.from);
        ASSERT_NE(back, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !ArchiveProtectionChange::running(*history); }));
        EXPECT_EQ(preferences->archiveProtectionModeID(), ArchiveProtectionModes::rawValue(c.from));
        EXPECT_TRUE(history->items().empty()) << titlesOf(history->items()).size();
        history->flushPersistence();
        passwords->flushPersistence();
        history.reset();
        passwords.reset();
        EXPECT_TRUE(files.makeStore(c.from)->items().empty());
    }
}
