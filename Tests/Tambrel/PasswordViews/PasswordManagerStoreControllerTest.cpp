/*
 * Drives the password list against a store made by a test fixture, in two setups: a bare
 * PasswordListModel over a PasswordManagerStoreController, and a whole PasswordsView built
 * straight from the store. Input enters through the model, the view or the store itself, and the
 * checks read the other end: records, suggestions, cards, sheets or archive writes. The fixture's
 * archive holds the vault files, can be told to fail a load, and keeps the writes for inspection.
 * Since loading and redrawing are deferred, the tests settle the store or run the event loop
 * before reading results that depend on them.
 */
#include "PasswordViews/PasswordManagerStoreController.h"

#include "PasswordManager/PasswordManagerTesting.h"
#include "PasswordViews/LoginEditorDialog.h"
#include "PasswordViews/PasswordListModel.h"
#include "PasswordViews/PasswordsView.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "TestSupport/PasswordViewsTesting.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

// The list on the real password-manager controller: what the list does reaches the vault, and the
// controller's changes reach the list.
TEST(PasswordManagerStoreControllerTest, TheListWorksThroughThePasswordManager)
{
    PasswordManagerFixture fixture;
    auto store = fixture.make(ArchiveProtectionMode::localFile, false);
    // Locals are destroyed in reverse order, so the list goes before the controller it was built
    // on, and the controller before its store.
    PasswordManagerStoreController controller(*store);
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    preferences.setPasswordManagerEnabled(true);
    ManualClock clock;
    PasswordListModel list(controller, preferences, {}, clock);
    int changes = 0;
    QObject::connect(&controller, &PasswordListController::changed, [&changes] { ++changes; });

    list.addLogin();
    // The editor's own record is copied and filled in, so the saved login keeps the id the editor
    // gave it. The later steps address the login by that id.
    PasswordRecord login = *list.editorSetup().record;
    login.serviceName = QStringLiteral("Mail");
    login.username = QStringLiteral("alice");
    login.password = QStringLiteral("pw");
    list.saveRecord(login);
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(list.visibleRecords().size(), 1u);
    // Checks that a notification arrived but not how many, so a save may signal more than once.
    EXPECT_GT(changes, 0);

    // An imported setup that matches no login becomes an attachment suggestion; confirming it
    // without a chosen login is refused, and the editor opens on it.
    list.addOTP();
    // The three empty values mean this setup belongs to no multi-page export. Bank/bob differs
    // from the stored Mail/alice, which is why it waits as a suggestion.
    list.importOTP(
        {OTPImportCandidate(QUuid::createUuid(), totp(QStringLiteral("Bank"), QStringLiteral("bob")),
                            std::nullopt, std::nullopt, std::nullopt)});
    ASSERT_EQ(store->suggestions().size(), 1u);
    const auto cards = list.loginCards();
    // One card is the login and the other the suggestion. The size is asserted first because the
    // next lines index card 1.
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1].content.status, QStringLiteral("OTP setup"));
    list.perform(PasswordListModel::CardAction::confirm, cards[1].id);
    EXPECT_EQ(list.sheet(), PasswordListModel::Sheet::suggestionEditor);
    EXPECT_TRUE(store->lastError().has_value());

    // Attaching through the sheet's save reaches the login.
    list.closeSheet();
    list.addOTP();
    // The login is named by id here, unlike the confirm above, so the setup has a target and lands
    // on record 0, the one login in the store.
    list.saveOTP(totp(QStringLiteral("Mail"), QStringLiteral("alice")), login.id);
    ASSERT_TRUE(store->records()[0].otp.has_value());

    // Deleting takes two calls: the card action names the login and confirmDelete carries it out.
    list.perform(PasswordListModel::CardAction::deleteLogin, login.id);
    list.confirmDelete();
    EXPECT_TRUE(store->records().empty());
}

TEST(PasswordManagerStoreControllerTest, TheListFollowsThePasswordManagersChanges)
{
    PasswordManagerFixture fixture;
    auto store = fixture.make(ArchiveProtectionMode::localFile, false);
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    preferences.setPasswordManagerEnabled(true);
    ManualClock clock;
    // The view is declared last, so it is destroyed before the clock, preferences, store and
    // fixture it was built from.
    std::unique_ptr<PasswordsView> view(PasswordsView::forPasswordManager(
        *store, preferences, {}, PasswordViewServices{fixture.scheduler, clock, {}, {}}));
    view->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->cards().isEmpty());

    const PasswordRecord record =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    // The record goes straight into the store, bypassing the view, so a card can appear only if
    // the store's change reaches the list.
    store->add(record);
    QCoreApplication::processEvents();
    ASSERT_EQ(view->cards().size(), 1);
    EXPECT_TRUE(view->cards().contains(record.id));

    // The query equals the stored password exactly, so a search that looked at passwords would
    // leave the card in place. No events are processed before the check, so filtering has to take
    // effect at once.
    view->setQuery(QStringLiteral("pw"));
    EXPECT_TRUE(view->cards().isEmpty()) << "a password is never searched";
    // Lower-case "mail" has to find "Mail": the service name is searched without regard to case.
    view->setQuery(QStringLiteral("mail"));
    EXPECT_EQ(view->cards().size(), 1);
}

namespace {

// Settles the list's queued redraws and the store's background work.
void settleList(PasswordManagerFixture& fixture, PasswordManagerStore& store)
{
    // The store goes first because its finished work can queue redraws, which the event loop then
    // delivers. In the reverse order those redraws would still be pending when the caller checks
    // the view.
    fixture.settle(store);
    QCoreApplication::processEvents();
}

} // namespace

TEST(PasswordManagerStoreControllerTest, TheListShowsThePasswordManagersMessageLine)
{
    PasswordManagerFixture fixture;
    auto store = fixture.make(ArchiveProtectionMode::localFile, false);
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    preferences.setPasswordManagerEnabled(true);
    ManualClock clock;
    std::unique_ptr<PasswordsView> view(PasswordsView::forPasswordManager(
        *store, preferences, {}, PasswordViewServices{fixture.scheduler, clock, {}, {}}));
    view->resize(600, 500);
    // isVisible() is true only while the widget and its ancestors are shown, so the message line
    // checks below need the view on screen.
    view->show();
    settleList(fixture, *store);
    EXPECT_FALSE(view->messageLine()->isVisible());

    // The first page of a three-page authenticator export: the list says what to do next.
    const auto page = [](int64_t index) {
        // The last value is a zero-based page index and the one before it the page total: page(0)
        // carries user p0 and is reported as "page 1 of 3". The leading 5 is the same for all
        // three pages.
        return std::vector<OTPImportCandidate>{
            OTPImportCandidate(QUuid::createUuid(), totp(QStringLiteral("Bank"), QStringLiteral("p%1").arg(index)),
                               int64_t{5}, int64_t{3}, index)};
    };
    store->offerOTP(page(0), std::nullopt);
    settleList(fixture, *store);
    EXPECT_TRUE(view->messageLine()->isVisible());
    EXPECT_EQ(view->messageLine()->text(),
              QStringLiteral("Authenticator export page 1 of 3 received. Copy the remaining QR pages."));
    // Pages arrive out of order. After indexes 0 and 2 the line says page 3, the one just
    // received, not a count of two, and the import must stay open although the highest index has
    // come in.
    store->offerOTP(page(2), std::nullopt);
    settleList(fixture, *store);
    EXPECT_EQ(view->messageLine()->text(),
              QStringLiteral("Authenticator export page 3 of 3 received. Copy the remaining QR pages."));
    // The last page completes the import and the controller clears its line: the line goes.
    store->offerOTP(page(1), std::nullopt);
    settleList(fixture, *store);
    EXPECT_FALSE(view->messageLine()->isVisible());
    // Each page held one setup and no login exists to match, so p0, p1 and p2 all become
    // suggestions.
    EXPECT_EQ(store->suggestions().size(), 3u);
}

TEST(PasswordManagerStoreControllerTest, ALockedVaultSaysSoRefusesSavesAndOpensWhenTheListIsShownAgain)
{
    PasswordManagerFixture fixture;
    const PasswordRecord saved =
        sampleRecord(QStringLiteral("Bank"), QStringLiteral("amy"), QStringLiteral("S3cret!pw"));
    PasswordVaultArchive vault;
    vault.records = {saved};
    // Marks the vault as already scanned at the store's current version, so a pending history scan
    // is no reason to write when it opens. The check that opening writes nothing relies on this.
    vault.historyScanVersion = PasswordManagerStore::historyScanVersion;
    fixture.archive->files[ArchiveProtectionMode::keychain] = vault;
    // Set before the store is made, so its first load already fails while the vault with the Bank
    // login stays in the archive.
    fixture.archive->loadFailure =
        PasswordArchiveStoreError{PasswordArchiveStoreError::Kind::keyUnavailable, "locked", true};
    auto store = fixture.make(ArchiveProtectionMode::keychain);
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    preferences.setPasswordManagerEnabled(true);
    ManualClock clock;
    std::unique_ptr<PasswordsView> view(PasswordsView::forPasswordManager(
        *store, preferences, {}, PasswordViewServices{fixture.scheduler, clock, {}, {}}));
    view->resize(600, 500);
    view->show();
    settleList(fixture, *store);
    ASSERT_FALSE(store->isVaultOpen());
    // findChild returns the first label it finds, so this check depends on the title being that
    // label on the page.
    const auto* title = view->currentPage()->findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("The password vault is locked"))
        << "not the empty state of a vault that does not exist";

    // "Add Login" and Save: the sheet stays open and says why; nothing is kept or written.
    view->addLoginButton()->click();
    settleList(fixture, *store);
    // The cast gives null both when no sheet is open and when it is another kind of dialog, so the
    // assertion covers both. The pointer is kept to prove later that the same sheet stayed open.
    auto* editor = qobject_cast<LoginEditorDialog*>(view->openSheet());
    ASSERT_NE(editor, nullptr);
    PasswordRecord login = *view->model().editorSetup().record;
    login.serviceName = QStringLiteral("Mail");
    login.username = QStringLiteral("bob");
    login.password = QStringLiteral("pw");
    view->model().saveRecord(login);
    settleList(fixture, *store);
    EXPECT_EQ(view->openSheet(), editor);
    // isVisibleTo asks whether the line would show if the editor did, so the answer does not
    // depend on the dialog being on screen.
    EXPECT_TRUE(editor->refusalLine()->isVisibleTo(editor));
    EXPECT_TRUE(editor->refusalLine()->text().contains(QStringLiteral("Unlock your keyring")));
    EXPECT_TRUE(store->records().empty());
    // A write at this point could replace the unopened vault with one that lacks the saved Bank
    // login.
    EXPECT_TRUE(fixture.archive->writes.empty());

    // Still locked: showing the list again changes nothing.
    view->hide();
    // Calling show() on a visible widget has no effect, so the view must be hidden first for it to
    // count as shown again.
    view->show();
    settleList(fixture, *store);
    EXPECT_FALSE(store->isVaultOpen());
    EXPECT_TRUE(fixture.archive->writes.empty());

    // The keyring is unlocked; the list comes on screen again and the vault opens without a restart.
    fixture.archive->loadFailure.reset();
    view->hide();
    view->show();
    settleList(fixture, *store);
    EXPECT_TRUE(store->isVaultOpen());
    EXPECT_TRUE(view->cards().contains(saved.id));
    // Opening the vault also clears the refusal on the sheet that is still open. This is read
    // before the next save, which closes that sheet.
    EXPECT_FALSE(editor->refusalLine()->isVisibleTo(editor));
    EXPECT_TRUE(fixture.archive->writes.empty()) << "opening writes nothing by itself";
    view->model().saveRecord(login);
    settleList(fixture, *store);
    EXPECT_EQ(view->openSheet(), nullptr);
    EXPECT_EQ(store->records().size(), 2u);
    ASSERT_FALSE(fixture.archive->writes.empty());
    // The last write must hold both the loaded Bank login and the new Mail one, so saving after a
    // late opening merges with the vault instead of overwriting it.
    EXPECT_EQ(fixture.archive->writes.back().vault.records.size(), 2u);
}

// A login typed while the vault is closed under another key: the refusal names that key, and once
// the key that sealed the vault is back the same Save goes through, nothing typed again.
TEST(PasswordManagerStoreControllerTest, ALoginTypedWhileTheVaultIsClosedIsSavedOnceItsKeyIsBack)
{
    // Each mode gets its own fixture, store and list, so nothing carries over between passes. The
    // trace adds the mode to a failure message.
    for (const ArchiveProtectionMode mode : ArchiveProtectionModes::allCases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(mode).toStdString());
        PasswordManagerFixture fixture;
        PasswordArchiveStoreError wrongKey(PasswordArchiveStoreError::Kind::keyUnavailable,
                                           QStringLiteral("sealed under another key"), false);
        // The key is identified to suit the mode: by a name for the keychain, by a file path
        // otherwise.
        wrongKey.missingKey = PasswordArchiveStoreError::MissingKey{
            mode,
            mode == ArchiveProtectionMode::keychain ? QStringLiteral("com.pelgrove.Tambrel.archive-key.production")
                                                    : QStringLiteral("/srv/harnix/Local Protection/archive.key"),
            true};
        fixture.archive->loadFailure = wrongKey;
        auto store = fixture.make(mode);
        fixture.settle(*store);
        ASSERT_FALSE(store->isVaultOpen());
        PasswordManagerStoreController controller(*store);
        AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
        preferences.setPasswordManagerEnabled(true);
        ManualClock clock;
        PasswordListModel list(controller, preferences, {}, clock);

        list.addLogin();
        PasswordRecord login = *list.editorSetup().record;
        login.serviceName = QStringLiteral("Mail");
        login.username = QStringLiteral("alice");
        login.password = QStringLiteral("pw");
        list.saveRecord(login);
        fixture.settle(*store);
        EXPECT_EQ(list.sheet(), PasswordListModel::Sheet::newLogin);
        const std::optional<QString> refusal = list.sheetRefusal();
        ASSERT_TRUE(refusal.has_value());
        // The failure kind is keyUnavailable, as for a locked keyring, so the wording cannot be
        // chosen from the kind alone. The two checks below rule out the advice for a locked
        // keyring and the text for an unreadable vault.
        EXPECT_TRUE(refusal->contains(QStringLiteral("does not open it"))) << refusal->toStdString();
        EXPECT_FALSE(refusal->contains(QStringLiteral("Unlock your keyring"))) << refusal->toStdString();
        EXPECT_FALSE(refusal->contains(QStringLiteral("cannot be read"))) << refusal->toStdString();
        EXPECT_TRUE(store->records().empty());

        // The key that sealed the vault is back; the sheet still holds what was typed.
        fixture.archive->loadFailure.reset();
        // No view is shown again here, so the save itself has to make the store retry the load and
        // then add the login. Settling lets that finish before the sheet is checked.
        list.saveRecord(login);
        fixture.settle(*store);
        EXPECT_EQ(list.sheet(), PasswordListModel::Sheet::none);
        EXPECT_EQ(list.sheetRefusal(), std::nullopt);
        ASSERT_TRUE(store->isVaultOpen());
        ASSERT_EQ(store->records().size(), 1u);
        // One record with the original id shows that the refused attempt left no duplicate behind.
        EXPECT_EQ(store->records()[0].id, login.id);
        EXPECT_EQ(store->records()[0].username, QStringLiteral("alice"));
    }
}
