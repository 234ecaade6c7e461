/*
 * Drives the history settings pane against real clipboard stores in scratch folders: limits,
 * counts, password-protected export and import, clearing, and the messages each of them leaves.
 * Transfers finish later, so a test starts one and then waits until a message, an alert or a
 * stored result appears. The models made in one test share the fixture's preferences, view,
 * dialogs and import counter, and differ only in store and clock. A message or alert left by one
 * step can therefore satisfy the wait of the next, so it has to be cleared in between, by the pane
 * or by the test.
 */
#include "Settings/HistoryPaneModel.h"

#include "Settings/SettingsText.h"
#include "Settings/SettingsViewModel.h"
#include "SettingsTesting.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

const QString kPassword = QStringLiteral("correct horse battery");

// StoreFixture is a base class, so it is fully built before the member initializers call
// makeStore().
class HistoryPaneModelTest : public ::testing::Test, public StoreFixture
{
protected:
    HistoryPaneModelTest() : preferences(makePreferences()), store(makeStore()) {}

    std::unique_ptr<HistoryPaneModel> makeModel(ClipboardStore& on, const Clock& at)
    {
        return std::make_unique<HistoryPaneModel>(
            *preferences, on, view, dialogs, [this] { ++imports; }, at);
    }
    std::unique_ptr<HistoryPaneModel> makeModel() { return makeModel(*store, clock); }

    QString exportPath() const { return scratch.path() + QStringLiteral("/out.tambrel-history"); }

    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<ClipboardStore> store;
    SettingsViewModel view;
    FakeTransferFileDialogs dialogs;
    // Counts runs of the follow-up that the pane calls after an import. It lives in the fixture,
    // so it can still be counted up after a model is gone.
    int imports = 0;
};

// The same error may need a different sentence for each direction, so both are stated.
struct ErrorCase
{
    HistoryRunError error;
    const char* exportMessage;
    const char* importMessage;
};

} // namespace

TEST(HistoryPaneErrorMessageTest, EveryFailureBecomesOneSentence)
{
    const char* unsupported = "This history archive was created by an unsupported Harnix version.";
    const char* protect = "Harnix could not protect this history archive.";
    const char* invalid = "This is not a valid Harnix history archive.";
    const char* wrong = "The password is incorrect or the history archive is damaged.";
    const char* keyringClosed = "Harnix could not open your saved clipboard history because its key in the keyring "
                                "is not available (is the keyring locked?). Nothing was changed; unlock the "
                                "keyring and try again.";
    // The size rounds up: 3 << 30 bytes are exactly 3072 MB, and the one extra byte in the case
    // below makes it 3073. Rounded down, a file one byte over the limit would be reported as 1024
    // MB and seem to be allowed.
    const char* tooLarge = "This file is 3073 MB; Harnix imports history archives of up to 1024 MB. Nothing was "
                           "imported.";
    const char* unreadableContent =
        "This history archive holds clips that this version of Harnix cannot read, so "
        "nothing was imported. A newer version of Harnix may open it.";
    const char* notAFile = "This is not an ordinary file but a pipe, a socket or a device, so Harnix did not "
                           "read it. Choose an exported history archive; nothing was imported.";
    const std::vector<ErrorCase> cases = {
        {HistoryTransferError::unsupportedTransferVersion(2), unsupported, unsupported},
        {HistoryTransferError::unsupportedHistorySchema(9), unsupported, unsupported},
        {HistoryTransferError::keyDerivationFailed(-1), protect, protect},
        {HistoryTransferError::randomGenerationFailed(-1), protect, protect},
        {HistoryTransferError::invalidPassword(), "Use at least 8 characters.", "Use at least 8 characters."},
        {HistoryTransferError::operationInProgress(), "Another history transfer is already in progress.",
         "Another history transfer is already in progress."},
        {HistoryTransferError::unsupportedFormat(), invalid, invalid},
        {HistoryTransferError::invalidKeyDerivationParameters(), invalid, invalid},
        {HistoryTransferError::invalidPasswordOrCorruptArchive(), wrong, wrong},
        {HistoryTransferError::unsupportedContent(), unreadableContent, unreadableContent},
        {FileSystemError{"rename", QStringLiteral("/x"), 28}, "Harnix could not export the history archive.",
         "Harnix could not import the history archive."},
        // Refusals say why, in the window the user acts in.
        {HistoryNotOpenError{ArchiveProtectionMode::keychain,
                             KeychainKeyStoreError{KeychainKeyStoreError::Kind::unexpectedStatus,
                                                   SecretItemStoreErrorKind::locked,
                                                   QStringLiteral("locked")}},
         keyringClosed, keyringClosed},
        {HistoryImportTooLargeError{(int64_t{3} << 30) + 1}, tooLarge, tooLarge},
        {HistoryImportNotAFileError{}, notAFile, notAFile},
    };
    // Each error is asked for in both directions. In this table only the file system error words
    // them differently, because its sentence names the action.
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(HistoryPaneModel::historyTransferErrorMessage(c.error, QStringLiteral("export")),
                  QString::fromUtf8(c.exportMessage));
        EXPECT_EQ(HistoryPaneModel::historyTransferErrorMessage(c.error, QStringLiteral("import")),
                  QString::fromUtf8(c.importMessage));
    }
}

TEST_F(HistoryPaneModelTest, TheSwitchesTurnZeroOnAndOffAndRestoreTheLastFiniteValue)
{
    auto model = makeModel();
    EXPECT_TRUE(model->keepsForever()); // a first start keeps forever, unlimited
    EXPECT_TRUE(model->hasUnlimitedItems());
    EXPECT_FALSE(model->showsAllPreviewLines());

    model->setKeepForever(false);
    // With no earlier finite value to go back to, the switch falls back to 30 days, and the one
    // for items to 500.
    EXPECT_EQ(preferences->retentionDays(), 30);
    model->setUnlimitedItems(false);
    EXPECT_EQ(preferences->historyLimit(), 500);
    preferences->setHistoryLimit(250);
    model->setUnlimitedItems(true);
    // Zero is how the preference stores "unlimited". The 250 it replaces must be remembered
    // elsewhere, or switching back could only give the fallback of 500.
    EXPECT_EQ(preferences->historyLimit(), 0);
    model->setUnlimitedItems(false);
    EXPECT_EQ(preferences->historyLimit(), 250);

    model->setShowAllPreviewLines(true);
    EXPECT_TRUE(model->showsAllPreviewLines());
    model->setShowAllPreviewLines(false);
    EXPECT_EQ(preferences->previewLineCount(), 4);
}

TEST_F(HistoryPaneModelTest, FiguresCountClipsInTheSingularAndPlural)
{
    auto model = makeModel();
    EXPECT_EQ(model->clipCountText(), QStringLiteral("0 clips"));
    EXPECT_FALSE(model->canExport()); // nothing to export
    EXPECT_TRUE(model->canImport());  // an empty history may import
    store->ingest(capturedClip(QStringLiteral("one")), 0);
    EXPECT_EQ(model->clipCountText(), QStringLiteral("1 clip"));
    EXPECT_TRUE(model->canExport());
    store->ingest(capturedClip(QStringLiteral("two")), 0);
    EXPECT_EQ(model->clipCountText(), QStringLiteral("2 clips"));
    EXPECT_EQ(model->imagesText(), QStringLiteral("Images 0 \u2022 ") + SettingsText::byteCount(0));
}

TEST_F(HistoryPaneModelTest, TheExportNameUsesWesternDigitsAndTheGivenZone)
{
    // 2026-03-05 23:30 UTC: still the 5th in UTC, already the 6th two hours east.
    const QDateTime late(QDate(2026, 3, 5), QTime(23, 30), QTimeZone::utc());
    FixedClock at(dateFromQDateTime(late));
    auto model = makeModel(*store, at);
    // The default locale belongs to the whole process, so it is saved here and put back at the
    // end; otherwise later tests would format numbers and dates in Arabic.
    const QLocale before;
    // This locale writes dates in Arabic-Indic digits, so a name formatted with the default locale
    // would fail the comparison.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(model->defaultHistoryExportName(QTimeZone::utc()),
              QStringLiteral("Harnix History 2026-03-05.tambrel-history"));
    // 7200 seconds east turns 23:30 into 01:30 of the next day, so the name must come from the
    // given zone and not from UTC.
    EXPECT_EQ(model->defaultHistoryExportName(QTimeZone(7200)),
              QStringLiteral("Harnix History 2026-03-06.tambrel-history"));
    QLocale::setDefault(before);
}

TEST_F(HistoryPaneModelTest, ExportThenImportThroughTheSheetReportsTheirResults)
{
    auto model = makeModel();
    store->ingest(capturedClip(QStringLiteral("alpha"), 1000), 0);
    store->ingest(capturedClip(QStringLiteral("bravo"), 2000), 0);

    // A cancelled dialog still clears the previous line and opens no sheet.
    view.setHistoryTransferMessage(QStringLiteral("old"));
    // No answer has been set yet, which the fake dialog treats as a cancel.
    model->chooseHistoryExportLocation();
    EXPECT_FALSE(view.historyTransferMessage());
    EXPECT_FALSE(view.historyTransferPrompt());
    EXPECT_EQ(dialogs.lastExtension, QStringLiteral("tambrel-history"));

    dialogs.answer = exportPath();
    model->chooseHistoryExportLocation();
    // The later steps act on this prompt, so the test stops here if it is missing.
    ASSERT_EQ(view.historyTransferPrompt(), HistoryTransferPrompt::exportTo(exportPath()));
    model->submitPassword(kPassword);
    EXPECT_FALSE(view.historyTransferPrompt());
    // Read before anything waits, while the transfer still counts as running; both buttons stay
    // blocked until it ends.
    EXPECT_TRUE(model->showsTransferProgress());
    EXPECT_FALSE(model->canExport());
    EXPECT_FALSE(model->canImport());
    ASSERT_TRUE(waitUntil([&] { return view.historyTransferMessage().has_value(); }));
    // The size is read from the finished file, so the message must report what was really written
    // and not an estimate.
    EXPECT_EQ(*view.historyTransferMessage(), QStringLiteral("Exported 2 clips \u2022 ") +
                                                  SettingsText::byteCount(QFile(exportPath()).size()));
    EXPECT_FALSE(view.launchError());

    // Into another, empty history.
    StoreFixture other;
    auto target = other.makeStore();
    auto importer = makeModel(*target, clock);
    // From here on only the importer's pane is left, as if the settings had been opened on another
    // history.
    model.reset();
    dialogs.answer = exportPath();
    // Opening the dialog also clears the export's message. Without that, the wait below would end
    // at once on the old text.
    importer->chooseHistoryImportFile();
    ASSERT_EQ(view.historyTransferPrompt(), HistoryTransferPrompt::importFrom(exportPath()));
    importer->submitPassword(kPassword);
    ASSERT_TRUE(waitUntil([&] { return view.historyTransferMessage().has_value(); }));
    EXPECT_EQ(*view.historyTransferMessage(),
              QStringLiteral("Imported 2 new \u2022 Updated 0 \u2022 Already present 0"));
    // One run in total, so the earlier export did not trigger the follow-up.
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(target->items().size(), 2u);
}

// Each button carries the result of its own last run: an export's never reaches the import button
// nor an import's the export button, and clearing says what went and what stayed.
TEST_F(HistoryPaneModelTest, EachButtonCarriesTheResultOfItsOwnLastRun)
{
    auto model = makeModel();
    // Reads all four results together, so each comparison also shows that the other buttons were
    // left alone.
    const auto results = [&] {
        std::vector<std::optional<QString>> all;
        for (const HistoryPaneAction action : {HistoryPaneAction::exportHistory, HistoryPaneAction::importHistory,
                                               HistoryPaneAction::clearNonFavorites, HistoryPaneAction::clearAll}) {
            all.push_back(model->lastResult(action));
        }
        return all;
    };
    const std::optional<QString> none;
    EXPECT_EQ(results(), (std::vector<std::optional<QString>>{none, none, none, none}));
    // ingest() returns the id of the clip, which toggleFavorite() needs. The history now holds one
    // favourite and two plain clips.
    store->toggleFavorite(store->ingest(capturedClip(QStringLiteral("kept")), 0));
    store->ingest(capturedClip(QStringLiteral("alpha")), 0);
    store->ingest(capturedClip(QStringLiteral("bravo")), 0);

    dialogs.answer = exportPath();
    model->chooseHistoryExportLocation();
    model->submitPassword(kPassword);
    ASSERT_TRUE(waitUntil([&] { return model->lastResult(HistoryPaneAction::exportHistory).has_value(); }));
    const QString exported =
        QStringLiteral("Exported 3 clips \u2022 ") + SettingsText::byteCount(QFile(exportPath()).size());
    EXPECT_EQ(results(), (std::vector<std::optional<QString>>{exported, none, none, none}));
    EXPECT_EQ(view.historyTransferMessage(), exported);

    // The same archive merged back: the import button says so, the export button keeps its own.
    model->chooseHistoryImportFile();
    EXPECT_FALSE(view.historyTransferMessage()); // the line clears as a dialog opens
    model->submitPassword(kPassword);
    ASSERT_TRUE(waitUntil([&] { return model->lastResult(HistoryPaneAction::importHistory).has_value(); }));
    // The archive came from this same store, so each of its three clips is recognized and none is
    // added twice.
    const QString imported = QStringLiteral("Imported 0 new \u2022 Updated 0 \u2022 Already present 3");
    EXPECT_EQ(results(), (std::vector<std::optional<QString>>{exported, imported, none, none}));
    EXPECT_EQ(view.historyTransferMessage(), imported);

    // A new export's dialog takes back only the export button's result.
    dialogs.answer.reset();
    // The dialog is cancelled this time, so it is the opening that drops the old result and not a
    // new run.
    model->chooseHistoryExportLocation();
    EXPECT_EQ(results(), (std::vector<std::optional<QString>>{none, imported, none, none}));

    struct Clearing
    {
        const char* what;
        // Added to the store just before the row runs.
        std::vector<std::pair<QString, bool>> clips; // title, favourite
        HistoryPaneAction action;
        std::function<void()> run;
        const char* result;
    };
    // The rows share one store and depend on their order. The first removes alpha and bravo and
    // keeps one favourite; the second finds nothing more. The third adds a favourite and a plain
    // clip, so one goes and two stay. The last removes those two favourites, which leaves the
    // history empty.
    const std::vector<Clearing> clearings = {
        {"non-favourites, one favourite kept", {}, HistoryPaneAction::clearNonFavorites,
         [&] { model->clearNonFavorites(); }, "Removed 2 clips \u2022 Kept 1 favorite"},
        {"non-favourites again: nothing left to remove", {}, HistoryPaneAction::clearNonFavorites,
         [&] { model->clearNonFavorites(); }, "Removed 0 clips \u2022 Kept 1 favorite"},
        {"non-favourites with two favourites", {{QStringLiteral("starred"), true}, {QStringLiteral("plain"), false}},
         HistoryPaneAction::clearNonFavorites, [&] { model->clearNonFavorites(); },
         "Removed 1 clip \u2022 Kept 2 favorites"},
        {"everything, after the question", {}, HistoryPaneAction::clearAll,
         [&] {
             // Asking and confirming are separate steps; the result is written only for a
             // confirmed clearing.
             model->requestClearAll();
             model->confirmClearAll();
         },
         "Removed 2 clips"},
    };
    for (const Clearing& clearing : clearings) {
        for (const auto& [title, starred] : clearing.clips) {
            const QUuid id = store->ingest(capturedClip(title), 0);
            if (starred) {
                store->toggleFavorite(id);
            }
        }
        clearing.run();
        EXPECT_EQ(model->lastResult(clearing.action), QString::fromUtf8(clearing.result)) << clearing.what;
        // Clearing must not touch the import button's text, however often it runs.
        EXPECT_EQ(model->lastResult(HistoryPaneAction::importHistory), imported) << clearing.what;
    }
    EXPECT_TRUE(store->items().empty());
}

// A limit set in the pane trims the history when it is done (the switch, Return or focus leaving
// the field), not at each keystroke and not only at the next copy; an import beyond it keeps the
// favourites and the most recently used clips and says how many it did not keep.
TEST_F(HistoryPaneModelTest, TheLimitTrimsWhenSetAndAnImportBeyondItSaysWhatItDidNotKeep)
{
    auto model = makeModel();
    store->toggleFavorite(store->ingest(capturedClip(QStringLiteral("favourite"), 1000), 0));
    // The times rise from 1001 to 1004, so "older 4" is the most recent and the favourite, at
    // 1000, is the oldest of all.
    for (int i = 1; i <= 4; ++i) {
        store->ingest(capturedClip(QStringLiteral("older %1").arg(i), 1000 + i), 0);
    }
    model->setUnlimitedItems(false); // 500: nothing to trim
    EXPECT_EQ(store->items().size(), 5u);
    // Typed 3, not yet done: typing 30 passes through 3 as well.
    preferences->setHistoryLimit(3);
    EXPECT_EQ(store->items().size(), 5u);
    model->applyHistoryLimit();
    // The favourite takes one of the three places although it is the oldest, which leaves two for
    // the most recent plain clips.
    EXPECT_EQ(titlesOf(store->items()),
              (std::set<QString>{QStringLiteral("favourite"), QStringLiteral("older 4"), QStringLiteral("older 3")}));
    EXPECT_EQ(model->clipCountText(), QStringLiteral("3 clips"));

    // Four newer clips exported elsewhere, imported here.
    StoreFixture other;
    auto source = other.makeStore();
    // These times, 2001 to 2004, are later than those of the clips already here, so the newcomers
    // win the places left by the favourite.
    for (int i = 1; i <= 4; ++i) {
        source->ingest(capturedClip(QStringLiteral("newer %1").arg(i), 2000 + i), 0);
    }
    auto exporter = makeModel(*source, clock);
    // Called directly, without the dialog or the password sheet.
    exporter->exportHistory(exportPath(), kPassword);
    ASSERT_TRUE(waitUntil([&] { return view.historyTransferMessage().has_value(); }));
    // Both models write to the same view, so the export's message has to go or the next wait would
    // end before the import does.
    view.setHistoryTransferMessage(std::nullopt);
    model->importHistory(exportPath(), kPassword);
    ASSERT_TRUE(waitUntil([&] { return view.historyTransferMessage().has_value(); }));
    // Three clips plus four make seven, and a limit of 3 removes four: older 3, older 4, newer 1
    // and newer 2. The import count is taken before the trimming, so it still says 4 new although
    // two of those are gone again.
    EXPECT_EQ(*view.historyTransferMessage(),
              QStringLiteral("Imported 4 new \u2022 Updated 0 \u2022 Already present 0 \u2022 "
                             "4 oldest clips not kept (limit 3)"));
    EXPECT_EQ(titlesOf(store->items()),
              (std::set<QString>{QStringLiteral("favourite"), QStringLiteral("newer 4"), QStringLiteral("newer 3")}));
    EXPECT_EQ(model->clipCountText(), QStringLiteral("3 clips"));

    // Back to unlimited, then on again at 3: nothing left to trim.
    model->setUnlimitedItems(true);
    model->setUnlimitedItems(false);
    // The switch brings back the last finite limit, which is the typed 3 and not the 500 it
    // started with.
    EXPECT_EQ(preferences->historyLimit(), 3);
    EXPECT_EQ(store->items().size(), 3u);
}

TEST(HistoryPaneImportResultTest, OneClipNotKeptIsSaidInTheSingular)
{
    HistoryTransferMergeReport report{1, 2, 3, 150};
    // Nothing was removed, so the limit is left out of the text even though one is set.
    EXPECT_EQ(HistoryPaneModel::importResultText(report, 150),
              QStringLiteral("Imported 1 new \u2022 Updated 2 \u2022 Already present 3"));
    // One removed clip is enough to add the last part, with "clip" in place of "clips".
    report.removedByLimit = 1;
    EXPECT_EQ(HistoryPaneModel::importResultText(report, 150),
              QStringLiteral("Imported 1 new \u2022 Updated 2 \u2022 Already present 3 \u2022 "
                             "1 oldest clip not kept (limit 150)"));
}

TEST_F(HistoryPaneModelTest, AFailedImportRaisesTheAlertAndNoFollowUp)
{
    store->ingest(capturedClip(QStringLiteral("alpha")), 0);
    auto model = makeModel();
    model->exportHistory(exportPath(), kPassword);
    ASSERT_TRUE(waitUntil([&] { return view.historyTransferMessage().has_value(); }));

    // At 16 characters this passes the length rule, so it is the archive that turns it down and
    // not the check on the password's form.
    model->importHistory(exportPath(), QStringLiteral("not the password"));
    // The failure is awaited through the alert, because the message line may still hold the
    // export's text.
    ASSERT_TRUE(waitUntil([&] { return view.launchError().has_value(); }));
    EXPECT_EQ(*view.launchError(),
              QStringLiteral("The password is incorrect or the history archive is damaged."));
    EXPECT_EQ(imports, 0);

    // Without this the second wait would end at once on the first alert.
    view.dismissLaunchError();
    const QString notAnArchive = scratch.path() + QStringLiteral("/notes.txt");
    ASSERT_TRUE(writeFile(notAnArchive, "just some notes"));
    // The password is the right one this time, so the content of the file is the only reason to
    // fail.
    model->importHistory(notAnArchive, kPassword);
    ASSERT_TRUE(waitUntil([&] { return view.launchError().has_value(); }));
    EXPECT_EQ(*view.launchError(), QStringLiteral("This is not a valid Harnix history archive."));
    EXPECT_EQ(imports, 0);
}

TEST_F(HistoryPaneModelTest, AnImportThatEndsAfterTheSettingsClosedStillRunsTheFollowUp)
{
    store->ingest(capturedClip(QStringLiteral("alpha")), 0);
    auto model = makeModel();
    model->exportHistory(exportPath(), kPassword);
    ASSERT_TRUE(waitUntil([&] { return view.historyTransferMessage().has_value(); }));
    StoreFixture other;
    auto target = other.makeStore();
    auto importer = makeModel(*target, clock);
    importer->importHistory(exportPath(), kPassword);
    // Destroys the pane while its import may still be running. The store and the fixture live on,
    // so the transfer can finish and has somewhere to report.
    importer.reset(); // the window closed
    ASSERT_TRUE(waitUntil([&] { return !target->isTransferringHistory(); }));
    // Waited for separately, as the follow-up may come a turn after the store has ended its
    // transfer. This is the check that the closed pane did not take the follow-up with it.
    EXPECT_TRUE(waitUntil([&] { return imports == 1; }));
}

TEST_F(HistoryPaneModelTest, AProtectionChangeUnderWayBlocksBothTransfers)
{
    // With a clip in the store an export would be offered, so the protection change is the only
    // thing left that can block it.
    store->ingest(capturedClip(QStringLiteral("alpha")), 0);
    auto model = makeModel();
    view.setChangingProtection(true);
    EXPECT_FALSE(model->canExport());
    EXPECT_FALSE(model->canImport());
    view.setChangingProtection(false);
    EXPECT_TRUE(model->canExport());
}

TEST_F(HistoryPaneModelTest, ClearingKeepsFavouritesUnlessConfirmed)
{
    auto model = makeModel();
    store->toggleFavorite(store->ingest(capturedClip(QStringLiteral("kept")), 0));
    store->ingest(capturedClip(QStringLiteral("gone")), 0);
    model->clearNonFavorites();
    EXPECT_EQ(titlesOf(store->items()), (std::set<QString>{QStringLiteral("kept")}));
    // This only raises the question in the view; the store is changed by the confirmation.
    model->requestClearAll();
    EXPECT_TRUE(view.confirmClearAll());
    EXPECT_EQ(store->items().size(), 1u); // nothing happens before the answer
    model->confirmClearAll();
    EXPECT_FALSE(view.confirmClearAll());
    // After the confirmation the favourite goes too, unlike in the clearing above.
    EXPECT_TRUE(store->items().empty());
}

TEST_F(HistoryPaneModelTest, ClearingOrExportingAHistoryThatCannotBeOpenedIsRefusedInTheAlert)
{
    // Saved while the key can still be reached, which puts a real protected history on disk. The
    // failure has to be set after this and before makeStore(), so that the new store finds the
    // history but cannot open it.
    ASSERT_TRUE(archive->save({capturedClip(QStringLiteral("stored"))}, ArchiveProtectionMode::keychain).ok());
    secrets->setFailure(SecretItemStoreError{SecretItemStoreErrorKind::locked, QStringLiteral("locked")});
    auto closed = makeStore(ArchiveProtectionMode::keychain);
    ASSERT_FALSE(closed->isHistoryOpen());
    // A closed store still takes new clips, which gives the pane something to clear or export.
    closed->ingest(capturedClip(QStringLiteral("copied meanwhile")), 0);
    auto model = makeModel(*closed, clock);
    // Each action would otherwise work on the one visible clip alone, as if it were the whole
    // history, so each must be refused.
    const std::vector<std::pair<const char*, std::function<void()>>> clears = {
        {"clear non-favourites", [&] { model->clearNonFavorites(); }},
        {"clear all", [&] {
             model->requestClearAll();
             model->confirmClearAll();
         }},
        // Offered for the clip copied meanwhile, an export would hold it alone.
        {"export", [&] {
             // ASSERT_TRUE returns from this lambda only. If it failed, the loop below would go on
             // and wait for an alert that no export had raised.
             ASSERT_TRUE(model->canExport());
             model->exportHistory(exportPath(), kPassword);
         }},
    };
    for (const auto& [name, clear] : clears) {
        SCOPED_TRACE(name);
        // The actions raise the same alert, so the old one is taken away before each run;
        // otherwise the wait could pass without a new refusal.
        view.dismissLaunchError();
        clear();
        ASSERT_TRUE(waitUntil([&] { return view.launchError().has_value(); }));
        EXPECT_TRUE(view.launchError()->contains(QStringLiteral("unlock the keyring and try again")))
            << view.launchError()->toStdString();
        // The refusal must leave the visible clip in place, for the clearings as well as the
        // export.
        EXPECT_EQ(titlesOf(closed->items()), std::set<QString>{QStringLiteral("copied meanwhile")});
    }
    // A refused export must leave no file behind that could pass for a backup.
    EXPECT_FALSE(QFile::exists(exportPath()));
    EXPECT_FALSE(view.historyTransferMessage().has_value());
}
