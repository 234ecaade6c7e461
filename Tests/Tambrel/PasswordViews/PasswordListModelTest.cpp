/*
 * Drives the model behind the password list without any user interface. The fixture supplies a
 * fake controller that holds the logins and suggestions and records the calls made to it,
 * in-memory preferences and a clock set by hand. A test fills the controller, builds a list with
 * makeList, sends it the actions a card or sheet would send, and then reads both the list's state
 * and what reached the controller. The list reads the controller and the preferences afresh, so
 * changes made after it was built show at once. Together the tests fix when a save goes through,
 * waits for a question or is refused, and where the keyboard goes afterwards.
 */
#include "PasswordViews/PasswordListModel.h"

#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "TestSupport/PasswordViewsTesting.h"

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// GoogleTest builds a new fixture for each test, so stored logins, preferences and recorded calls
// do not carry over from one test to the next. Within a test they do, which is why loops reset the
// parts they count.
class PasswordListModelTest : public ::testing::Test
{
protected:
    PasswordListModelTest() : preferences(std::make_unique<InMemorySettingsDomain>())
    {
        // Switched on for all tests; those about the off state switch it off again themselves.
        preferences.setPasswordManagerEnabled(true);
    }

    // The callbacks write into this fixture, so a list must not outlive it. Several lists may
    // share the same controller, as the tests with an embedded list do. An embedded list takes its
    // cards from the results passed in rather than from all the controller's logins.
    std::unique_ptr<PasswordListModel> makeList(bool embedded = false,
                                                std::optional<PasswordSearchResults> results = std::nullopt)
    {
        PasswordListModel::Actions actions;
        actions.onCopy = [this](const QString& text) { copies.push_back(text); };
        actions.onRemoveSourceClips = [this](const std::vector<QUuid>& ids) { removed.push_back(ids); };
        actions.onOpenSettings = [this] { ++settingsOpened; };
        return std::make_unique<PasswordListModel>(controller, preferences, actions, clock, embedded,
                                                   std::move(results));
    }

    // Keeps the order of the cards, so a comparison checks the order as well: saved logins first,
    // then suggestions.
    static std::vector<QString> services(const std::vector<PasswordListModel::Card>& cards)
    {
        std::vector<QString> out;
        for (const auto& card : cards) {
            out.push_back(card.content.service);
        }
        return out;
    }

    FakePasswordListController controller;
    AppPreferences preferences;
    ManualClock clock;
    std::vector<QString> copies;
    // One entry for each callback, holding the clips of that call, so its size counts the calls.
    std::vector<std::vector<QUuid>> removed;
    int settingsOpened = 0;
};

} // namespace

TEST_F(PasswordListModelTest, OffWithNothingStoredShowsOnlyTheOffState)
{
    preferences.setPasswordManagerEnabled(false);
    auto list = makeList();
    EXPECT_EQ(list->content(), PasswordListModel::Content::off);
    EXPECT_FALSE(list->showsHeader());
    // The list itself writes the preference, and the same list then shows the empty state without
    // being rebuilt.
    list->enablePasswordManager();
    EXPECT_TRUE(preferences.passwordManagerEnabled());
    EXPECT_EQ(list->content(), PasswordListModel::Content::empty);
    EXPECT_EQ(list->emptyTitle(), QStringLiteral("Copy a login naturally"));
    EXPECT_TRUE(list->showsHeader());
}

TEST_F(PasswordListModelTest, OffWithSavedLoginsKeepsThemVisibleButOffersNoChanges)
{
    controller.recordList = {
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"))};
    controller.suggestionList = {sampleSuggestion(PasswordSuggestionKind::newRecord(), QStringLiteral("Bank"),
                                                  QStringLiteral("bob"), QStringLiteral("pw2"))};
    preferences.setPasswordManagerEnabled(false);
    auto list = makeList();
    EXPECT_EQ(list->content(), PasswordListModel::Content::list);
    EXPECT_TRUE(list->showsCollectionNotice());
    EXPECT_FALSE(list->showsHeader());
    EXPECT_EQ(list->editTitle(), QStringLiteral("Details"));
    const auto cards = list->loginCards();
    // The saved login is card 0 and the suggestion card 1; the checks below rely on that order.
    ASSERT_EQ(cards.size(), 2u);
    // Only edit is left, and editTitle names it Details because nothing can be changed while the
    // feature is off.
    EXPECT_EQ(cards[0].actions,
              std::vector<PasswordListModel::CardAction>{PasswordListModel::CardAction::edit});
    // A suggestion that can be neither confirmed nor dismissed has no action to offer.
    EXPECT_TRUE(cards[1].actions.empty());

    // Actions that still arrive are ignored.
    list->perform(PasswordListModel::CardAction::confirm, cards[1].id);
    // An action can still arrive from a card drawn before the switch was turned off, so perform
    // has to check the state itself and not rely on the buttons being gone.
    list->perform(PasswordListModel::CardAction::dismiss, cards[1].id);
    list->perform(PasswordListModel::CardAction::deleteLogin, cards[0].id);
    EXPECT_TRUE(controller.calls.empty());
    EXPECT_FALSE(list->deletingRecord().has_value());

    // Details still open the editor, read-only.
    list->perform(PasswordListModel::CardAction::edit, cards[0].id);
    EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::loginEditor);
    EXPECT_FALSE(list->editorSetup().canEdit);
    // The editor is open but read-only, so the save has to be dropped before it reaches the
    // controller, and the sheet must not close as if it had worked.
    list->saveRecord(controller.recordList[0]);
    EXPECT_TRUE(controller.calls.empty());
    EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::loginEditor) << "the sheet stays open";

    list->openSettings();
    EXPECT_EQ(settingsOpened, 1);
}

// The query is not trimmed before it is tested: a single space counts as a search, so the list
// speaks of no matches and does not invite the user to copy a login.
TEST_F(PasswordListModelTest, EmptyStateTextsDependOnTheExactQuery)
{
    auto list = makeList();
    const struct
    {
        QString query;
        QString title;
    } cases[] = {
        {QString(), QStringLiteral("Copy a login naturally")},
        {QStringLiteral(" "), QStringLiteral("No matching passwords")},
        {QStringLiteral("bank"), QStringLiteral("No matching passwords")},
    };
    for (const auto& c : cases) {
        list->setQuery(c.query);
        EXPECT_EQ(list->content(), PasswordListModel::Content::empty);
        EXPECT_EQ(list->emptyTitle(), c.title);
    }
    // The last query, bank, is still set, so this is the body text for a search without matches.
    EXPECT_EQ(list->emptyBody(), QStringLiteral("Search by service, website, user name, or note."));
}

// A match on a secret would let someone test guesses by typing into the search field. A current
// password, an earlier one and the password of a suggestion therefore all find nothing. Service,
// website, user name, notes and the generator's issuer and account are searched, by part of the
// text and without regard to case: BOB finds bob.
TEST_F(PasswordListModelTest, FilteringNeverMatchesAPassword)
{
    PasswordRecord mail = sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"),
                                       QStringLiteral("zebrapass"), QStringLiteral("work account"));
    mail.website = QStringLiteral("https://mail.example");
    PasswordRecord bank = sampleRecord(QStringLiteral("Bank"), QStringLiteral("bob"), QStringLiteral("pw"));
    bank.otp = totp(QStringLiteral("Secure Issuer"), QStringLiteral("otp-account"));
    bank.previousPasswords = {SecretVersion(QUuid::createUuid(), QStringLiteral("oldquokka"), 0)};
    PasswordSuggestion detected =
        sampleSuggestion(PasswordSuggestionKind::newRecord(), QStringLiteral("Shop"), QStringLiteral("carol"),
                         QStringLiteral("lemurpass"));
    controller.recordList = {mail, bank};
    controller.suggestionList = {detected};
    // One list serves all the queries, so each setQuery must replace the earlier filter entirely.
    auto list = makeList();
    const struct
    {
        QString query;
        std::vector<QString> shown;
    } cases[] = {
        {QString(), {QStringLiteral("Mail"), QStringLiteral("Bank"), QStringLiteral("Shop")}},
        {QStringLiteral("zebrapass"), {}},
        {QStringLiteral("lemurpass"), {}},
        {QStringLiteral("oldquokka"), {}},
        {QStringLiteral("GEZDGNBV"), {}},
        {QStringLiteral("mail.example"), {QStringLiteral("Mail")}},
        {QStringLiteral("work"), {QStringLiteral("Mail")}},
        {QStringLiteral("BOB"), {QStringLiteral("Bank")}},
        {QStringLiteral("secure issuer"), {QStringLiteral("Bank")}},
        {QStringLiteral("otp-account"), {QStringLiteral("Bank")}},
        {QStringLiteral("carol"), {QStringLiteral("Shop")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        list->setQuery(c.query);
        // For the empty query this also fixes the order: Mail and Bank as stored, then the
        // suggested Shop.
        EXPECT_EQ(services(list->loginCards()), c.shown);
    }
}

// Without a service of its own, a suggestion takes the issuer of its generator, and only without a
// generator the word Login. The user name falls back to the generator's account and otherwise
// stays unset.
TEST_F(PasswordListModelTest, CardsOfSuggestionsFallBackForServiceAndUserName)
{
    PasswordSuggestion withCode = sampleSuggestion(PasswordSuggestionKind::otpAttachment(std::nullopt),
                                                   std::nullopt, std::nullopt, std::nullopt);
    // The issuer is empty on purpose: it is still used as it is, so the first card has no service
    // name and does not fall through to Login.
    withCode.otp = totp(QString(), QStringLiteral("acct"));
    PasswordSuggestion bare = sampleSuggestion(PasswordSuggestionKind::passwordUpdate(QUuid::createUuid()),
                                               std::nullopt, std::nullopt, QStringLiteral("pw"));
    controller.suggestionList = {withCode, bare};
    auto list = makeList();
    const auto cards = list->loginCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].content.service, QString()) << "the generator's issuer, even an empty one";
    EXPECT_EQ(cards[0].content.username, QStringLiteral("acct"));
    EXPECT_EQ(cards[0].content.status, QStringLiteral("OTP setup"));
    EXPECT_EQ(cards[1].content.service, QStringLiteral("Login"));
    EXPECT_FALSE(cards[1].content.username.has_value());
    EXPECT_EQ(cards[1].content.status, QStringLiteral("Password update"));
    // The label depends on the kind of suggestion, and is available without a list.
    EXPECT_EQ(PasswordListModel::actionLabel(bare), QStringLiteral("Update Password"));
    EXPECT_EQ(PasswordListModel::actionLabel(withCode), QStringLiteral("Attach OTP"));
}

TEST_F(PasswordListModelTest, ConfirmingAnIncompleteSuggestionOpensTheEditorAndACompleteOneScrollsToIt)
{
    // No user name, so it cannot become a login yet; confirming opens the editor for the user to
    // complete it.
    PasswordSuggestion incomplete = sampleSuggestion(
        PasswordSuggestionKind::newRecord(), QStringLiteral("Mail"), std::nullopt, QStringLiteral("pw"));
    PasswordSuggestion complete =
        sampleSuggestion(PasswordSuggestionKind::newRecord(), QStringLiteral("Bank"), QStringLiteral("bob"),
                         QStringLiteral("pw"));
    controller.suggestionList = {incomplete, complete};
    auto list = makeList();
    list->perform(PasswordListModel::CardAction::confirm, incomplete.id);
    EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::suggestionEditor);
    EXPECT_FALSE(list->focusedRecordID().has_value());
    // Closes the editor first, so that the check for Sheet::none below tells that the second
    // confirm opened nothing.
    list->closeSheet();

    list->perform(PasswordListModel::CardAction::confirm, complete.id);
    EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::none);
    ASSERT_TRUE(list->focusedRecordID().has_value());
    // The controller started without logins, so the front one is the login just made from the
    // suggestion.
    EXPECT_EQ(*list->focusedRecordID(), controller.recordList.front().id);
}

// Three conditions have to meet before the source clips are removed: the suggestion carries a
// generator, it names clips, and the preference is on. The first two calls each leave out one of
// them, and the third has all.
TEST_F(PasswordListModelTest, ConfirmingASuggestionWithACodeRemovesItsSourceClipsOnlyWhenAsked)
{
    const QUuid clip = QUuid::createUuid();
    // Builds a new suggestion for each confirm, because the one before may already have been used
    // up; the clip stays the same.
    auto suggestionWith = [&](bool withCode) {
        PasswordSuggestion s = sampleSuggestion(PasswordSuggestionKind::newRecord(), QStringLiteral("Mail"),
                                                QStringLiteral("alice"), QStringLiteral("pw"));
        if (withCode) {
            s.otp = totp();
        }
        s.sensitiveSourceClipIDs = std::vector<QUuid>{clip};
        return s;
    };
    auto list = makeList();
    preferences.setRemoveImportedOTPSource(true);
    list->confirm(suggestionWith(false));
    EXPECT_TRUE(removed.empty()) << "no generator";
    preferences.setRemoveImportedOTPSource(false);
    list->confirm(suggestionWith(true));
    EXPECT_TRUE(removed.empty()) << "preference off";
    preferences.setRemoveImportedOTPSource(true);
    list->confirm(suggestionWith(true));
    // Exactly one call in total, so the two confirms before it added nothing even later.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], std::vector<QUuid>{clip});
}

TEST_F(PasswordListModelTest, TheHeaderShowsScanProgressAndEmbeddedRowsShowOnlyCards)
{
    controller.scanning = true;
    controller.scanned = 12;
    controller.total = 40;
    auto list = makeList();
    EXPECT_EQ(list->scanProgressText(), QStringLiteral("Scanning clipboard history: 12 of 40"));

    const PasswordRecord record =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    controller.recordList = {
        record, sampleRecord(QStringLiteral("Bank"), QStringLiteral("bob"), QStringLiteral("x"))};
    // Only Mail is in the results, while the controller holds Bank too; the card check below shows
    // that the list stays with the results.
    auto embedded = makeList(true, PasswordSearchResults({record}, {}, QString(), false));
    EXPECT_FALSE(embedded->showsHeader());
    EXPECT_FALSE(embedded->scanProgressText().has_value());
    EXPECT_EQ(services(embedded->loginCards()), std::vector<QString>{QStringLiteral("Mail")});
    embedded->perform(PasswordListModel::CardAction::edit, record.id);
    // The card can still open the editor, although the header and the scan progress are hidden.
    EXPECT_EQ(embedded->sheet(), PasswordListModel::Sheet::loginEditor);
}

TEST_F(PasswordListModelTest, EditorStartValuesAndCallbacks)
{
    PasswordRecord target = sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"),
                                         QStringLiteral("pw"), QStringLiteral("target notes"));
    controller.recordList = {target};
    // The update names its target by id. It brings a password but no notes, so the editor has to
    // fetch those from the saved login, or a save could lose them.
    PasswordSuggestion update =
        sampleSuggestion(PasswordSuggestionKind::passwordUpdate(target.id), QStringLiteral("Mail"),
                         QStringLiteral("alice"), QStringLiteral("new"));
    controller.suggestionList = {update};
    auto list = makeList();

    list->perform(PasswordListModel::CardAction::editSuggestion, update.id);
    LoginEditorModel::Setup setup = list->editorSetup();
    EXPECT_EQ(setup.notes, QStringLiteral("target notes")) << "a password update takes the login's notes";
    EXPECT_EQ(setup.password, QStringLiteral("new"));
    EXPECT_EQ(setup.records.size(), 1u);
    EXPECT_FALSE(setup.isNew);
    // Saving with true stores the edited suggestion first and then confirms it. The order matters:
    // a confirm that came first would act on the values from before the edit.
    list->saveSuggestion(update, true);
    EXPECT_EQ(controller.calls,
              (std::vector<QString>{QStringLiteral("updateSuggestion"), QStringLiteral("confirm")}));
    EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::none);

    // Set before addLogin, because the new record takes both of its times from this clock.
    clock.set(unixDate(1'777'000'000));
    list->addLogin();
    ASSERT_EQ(list->sheet(), PasswordListModel::Sheet::newLogin);
    setup = list->editorSetup();
    EXPECT_TRUE(setup.isNew);
    ASSERT_TRUE(setup.record.has_value());
    EXPECT_EQ(setup.record->createdAt, clock.now());
    EXPECT_EQ(setup.record->updatedAt, clock.now());
    // A copy keeps the id the list gave the new record, which is how the focus check at the end
    // can recognise it.
    PasswordRecord added = *setup.record;
    added.serviceName = QStringLiteral("Shop");
    list->saveRecord(added);
    EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::none);
    EXPECT_EQ(list->focusedRecordID(), added.id);
}

TEST_F(PasswordListModelTest, TheAddCodeSheetAndTheDeleteConfirmation)
{
    const PasswordRecord record =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    controller.recordList = {record};
    auto list = makeList();
    list->addOTP();
    EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::addOTP);
    // The login has no code yet, so the save goes straight through without a question.
    list->saveOTP(totp(), record.id);
    EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::none);
    ASSERT_EQ(controller.attached.size(), 1u);
    // Each attached entry pairs the configuration with the id of the login it was saved to.
    EXPECT_EQ(controller.attached[0].second, record.id);
    list->addOTP();
    list->importOTP(
        {OTPImportCandidate(QUuid::createUuid(), totp(), std::nullopt, std::nullopt, std::nullopt)});
    // Imported candidates are offered to the controller and not attached to a login directly;
    // attached is left for the sheet where the user picked one.
    EXPECT_EQ(controller.offered.size(), 1u);

    // The action only marks the login for deletion. Nothing is removed until confirmDelete, and
    // cancelDelete clears the mark.
    list->perform(PasswordListModel::CardAction::deleteLogin, record.id);
    ASSERT_TRUE(list->deletingRecord().has_value());
    list->cancelDelete();
    EXPECT_EQ(controller.recordList.size(), 1u);
    list->perform(PasswordListModel::CardAction::deleteLogin, record.id);
    list->confirmDelete();
    EXPECT_TRUE(controller.recordList.empty());
    // The mark has to go together with the login, or the question would remain for a record that
    // no longer exists.
    EXPECT_FALSE(list->deletingRecord().has_value());
}

// A login's code is replaced only after the question names the login and both accounts: from the
// add-code sheet, and from a suggestion's card that brings a code for a saved login. Cancel keeps
// the old code and the sheet; Replace saves. A login without a code, or a generator that makes the
// same codes, is saved without a question.
TEST_F(PasswordListModelTest, ReplacingALoginsCodeAsksFirstNamingTheLoginAndBothAccounts)
{
    PasswordRecord withCode = sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    withCode.otp = totp(QStringLiteral("Mail"), QStringLiteral("alice@old"));
    const PasswordRecord withoutCode =
        sampleRecord(QStringLiteral("Bank"), QStringLiteral("bob"), QStringLiteral("pw"));
    OTPConfiguration other = totp(QStringLiteral("Work"), QStringLiteral("alice@work"));
    // The different secret is what makes this a replacement, since the codes come from it.
    other.secret = QByteArray(20, 'w');
    // Copies the stored generator and changes only its label. The codes stay the same, so nothing
    // the user depends on is lost and no question is needed.
    OTPConfiguration relabelled = *withCode.otp;
    relabelled.accountName = QStringLiteral("alice@renamed");

    struct Case
    {
        const char* name;
        const PasswordRecord* login;
        OTPConfiguration code;
        bool asks;
    };
    const Case cases[] = {
        {"another secret for a login with a code", &withCode, other, true},
        {"a login without a code", &withoutCode, other, false},
        {"the same codes under another name", &withCode, relabelled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.recordList = {withCode, withoutCode};
        // Cleared in each round, so that a size of 1 means exactly one save by the present case.
        controller.attached.clear();
        auto list = makeList();
        list->addOTP();
        list->saveOTP(c.code, c.login->id);
        if (!c.asks) {
            EXPECT_FALSE(list->replacingCode().has_value());
            // No question does not mean no save: the relabelled generator is stored too.
            EXPECT_EQ(controller.attached.size(), 1u);
            EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::none);
            continue;
        }
        ASSERT_TRUE(list->replacingCode().has_value());
        EXPECT_TRUE(controller.attached.empty()) << "nothing is replaced before the answer";
        // The question names the login by its own service and user name, alice, while the details
        // name each code by its issuer and account, alice@old and alice@work. This lets the user
        // see which code goes and which one comes.
        EXPECT_EQ(list->replaceCodeQuestion(), QStringLiteral("Replace the one-time code of \u201cMail \u2014 alice\u201d?"));
        EXPECT_TRUE(list->replaceCodeDetails().contains(QStringLiteral("\u201cMail \u2014 alice@old\u201d")))
            << list->replaceCodeDetails().toStdString();
        EXPECT_TRUE(list->replaceCodeDetails().contains(QStringLiteral("\u201cWork \u2014 alice@work\u201d")))
            << list->replaceCodeDetails().toStdString();

        list->cancelReplaceCode();
        EXPECT_FALSE(list->replacingCode().has_value());
        EXPECT_TRUE(controller.attached.empty()) << "Cancel keeps the old code";
        EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::addOTP) << "and the sheet, for another choice";

        // Asking again after Cancel checks that the first question was fully withdrawn and that
        // the open sheet still works.
        list->saveOTP(c.code, c.login->id);
        list->confirmReplaceCode();
        ASSERT_EQ(controller.attached.size(), 1u);
        EXPECT_EQ(controller.attached[0].first, c.code);
        EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::none);
    }

    // A suggestion's card: an attachment to the login with a code asks too.
    controller.recordList = {withCode};
    // Clears what the loop recorded, so the checks below see only the calls made for the
    // suggestion.
    controller.calls.clear();
    PasswordSuggestion attachment = sampleSuggestion(PasswordSuggestionKind::otpAttachment(withCode.id),
                                                     QStringLiteral("Work"), QStringLiteral("alice@work"),
                                                     std::nullopt);
    attachment.otp = other;
    controller.suggestionList = {attachment};
    auto list = makeList();
    list->perform(PasswordListModel::CardAction::confirm, attachment.id);
    ASSERT_TRUE(list->replacingCode().has_value());
    EXPECT_TRUE(controller.calls.empty());
    list->cancelReplaceCode();
    // Cancel must not confirm the suggestion either, because that would attach its code.
    EXPECT_TRUE(controller.calls.empty());
    list->perform(PasswordListModel::CardAction::confirm, attachment.id);
    list->confirmReplaceCode();
    // A single confirm: the answer carries on with the step that was held back and does not start
    // another.
    EXPECT_EQ(controller.calls, std::vector<QString>{QStringLiteral("confirm")});
}

// A confirmed deletion sends the keyboard to the card that followed the deleted login, else to the
// one before it (a suggestion's card counts: it follows the saved logins); a cancelled one moves
// nothing.
TEST_F(PasswordListModelTest, AfterADeletionTheKeyboardGoesToTheNeighbouringCard)
{
    const PasswordRecord mail = sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    const PasswordRecord bank = sampleRecord(QStringLiteral("Bank"), QStringLiteral("bob"), QStringLiteral("pw"));
    const PasswordRecord shop = sampleRecord(QStringLiteral("Shop"), QStringLiteral("carol"), QStringLiteral("pw"));
    const PasswordSuggestion detected = sampleSuggestion(PasswordSuggestionKind::newRecord(), QStringLiteral("Forum"),
                                                         QStringLiteral("dave"), QStringLiteral("pw"));
    struct Case
    {
        const char* name;
        std::vector<PasswordRecord> records;
        std::vector<PasswordSuggestion> suggestions;
        PasswordRecord deleted;
        std::optional<QUuid> expected;
    };
    // The neighbour is judged by the whole row of cards. With Mail and Bank saved and Forum
    // suggested, deleting Bank at position 1 moves on to position 2, the suggestion. Deleting
    // Shop, the last of three, has nothing after it and falls back to Bank.
    const Case cases[] = {
        {"the first of three: the next", {mail, bank, shop}, {}, mail, bank.id},
        {"the middle one: the next", {mail, bank, shop}, {}, bank, shop.id},
        {"the last one: the one before", {mail, bank, shop}, {}, shop, bank.id},
        {"the last login before a suggestion: the suggestion", {mail, bank}, {detected}, bank, detected.id},
        {"the only card: none", {mail}, {}, mail, std::nullopt},
    };
    for (const Case& c : cases) {
        controller.recordList = c.records;
        controller.suggestionList = c.suggestions;
        auto list = makeList();
        list->perform(PasswordListModel::CardAction::deleteLogin, c.deleted.id);
        // A cancelled deletion comes first on the same list, so a target worked out too early and
        // kept would be caught by the next line.
        list->cancelDelete();
        EXPECT_FALSE(list->takeFocusMove().has_value()) << c.name;
        list->perform(PasswordListModel::CardAction::deleteLogin, c.deleted.id);
        list->confirmDelete();
        const std::optional<PasswordListModel::FocusMove> move = list->takeFocusMove();
        // Even with no card left there is a move, only without a card in it. That tells the view
        // that a deletion happened and the keyboard needs another place.
        ASSERT_TRUE(move.has_value()) << c.name;
        EXPECT_EQ(move->card, c.expected) << c.name;
        // Taking a move also clears it; otherwise a later redraw would pull the keyboard back to
        // the same card.
        EXPECT_FALSE(list->takeFocusMove().has_value()) << c.name << ": taken once";
    }
}

TEST_F(PasswordListModelTest, TheMessageLineShowsWhatTheControllerSaysUntilItIsCleared)
{
    auto list = makeList();
    // Shares the controller with the first list, so any difference in the message line comes from
    // being embedded.
    auto embedded = makeList(true, PasswordSearchResults({}, {}, QString(), false));
    EXPECT_EQ(list->messageLine(), std::nullopt);
    const QString page = QStringLiteral("Authenticator export page 1 of 3 received. Copy the remaining QR pages.");
    controller.messageLine = page;
    EXPECT_EQ(list->messageLine(), page);
    EXPECT_EQ(embedded->messageLine(), std::nullopt) << "an embedded card shows only the card";
    // The line stands beside whatever the list shows, cards included.
    controller.recordList = {sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"))};
    EXPECT_EQ(list->content(), PasswordListModel::Content::list);
    EXPECT_EQ(list->messageLine(), page);
    controller.messageLine.reset();
    EXPECT_EQ(list->messageLine(), std::nullopt);
}

// A closed vault still lets the sheets open, but each save is refused before it reaches the
// controller, and the typed values stay in the sheet. The advice differs with the protection mode:
// a keyring has to be unlocked, while a local file depends on its key.
TEST_F(PasswordListModelTest, AClosedVaultShowsWhatToDoAndRefusesEverySaveWithTheSheetOpen)
{
    controller.vaultOpen = false;
    controller.messageLine = QStringLiteral("The password vault stays closed …");
    auto list = makeList();
    struct Case
    {
        // One row for each protection mode tested, with the full title and a phrase that the body
        // and the refusal must each contain.
        ArchiveProtectionMode mode;
        QString title;
        QString bodyMentions;
        QString refusalMentions;
    };
    const std::vector<Case> cases = {
        {ArchiveProtectionMode::keychain, QStringLiteral("The password vault is locked"),
         QStringLiteral("Unlock the keyring"), QStringLiteral("Unlock your keyring")},
        {ArchiveProtectionMode::localFile, QStringLiteral("The password vault is closed"),
         QStringLiteral("Local Protection/archive.key"), QStringLiteral("key file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ArchiveProtectionModes::rawValue(c.mode).toStdString());
        controller.mode = c.mode;
        // Locked comes before every other state: a vault that exists is not "empty" nor "off".
        for (const bool on : {true, false}) {
            preferences.setPasswordManagerEnabled(on);
            EXPECT_EQ(list->content(), PasswordListModel::Content::locked);
        }
        // The loop above ends with the preference off. It has to be on again, or the saves below
        // might be refused for that reason and not because of the vault.
        preferences.setPasswordManagerEnabled(true);
        EXPECT_EQ(list->lockedTitle(), c.title);
        EXPECT_TRUE(list->lockedBody().contains(c.bodyMentions)) << list->lockedBody().toStdString();
        EXPECT_EQ(list->messageLine(), std::nullopt) << "the locked state says it already";

        // Each sheet's save is refused, the sheet stays open and says why; nothing reaches the vault.
        const PasswordSuggestion suggestion = sampleSuggestion(
            PasswordSuggestionKind::newRecord(), QStringLiteral("Shop"), QStringLiteral("u"), QStringLiteral("p"));
        controller.suggestionList = {suggestion};
        // Pairs the sheet that has to stay open with the steps that open it and try to save. The
        // four entries cover a new login, an attached code, imported codes and an edited
        // suggestion.
        const std::vector<std::pair<PasswordListModel::Sheet, std::function<void()>>> saves = {
            {PasswordListModel::Sheet::newLogin,
             [&] {
                 list->addLogin();
                 list->saveRecord(*list->editorSetup().record);
             }},
            {PasswordListModel::Sheet::addOTP,
             [&] {
                 list->addOTP();
                 list->saveOTP(totp(), QUuid::createUuid());
             }},
            {PasswordListModel::Sheet::addOTP,
             [&] {
                 list->addOTP();
                 list->importOTP({OTPImportCandidate(QUuid::createUuid(), totp(), std::nullopt, std::nullopt,
                                                     std::nullopt)});
             }},
            {PasswordListModel::Sheet::suggestionEditor,
             [&] {
                 list->perform(PasswordListModel::CardAction::editSuggestion, suggestion.id);
                 list->saveSuggestion(suggestion, true);
             }},
        };
        for (const auto& [sheet, save] : saves) {
            // Cleared for each save, so a call that slips through is traced to the entry that made
            // it.
            controller.calls.clear();
            save();
            EXPECT_EQ(list->sheet(), sheet);
            ASSERT_TRUE(list->sheetRefusal().has_value());
            EXPECT_TRUE(list->sheetRefusal()->contains(c.refusalMentions)) << list->sheetRefusal()->toStdString();
            EXPECT_TRUE(controller.calls.empty());
            // Closing the sheet must drop its refusal too, or the next sheet would open with an
            // error it did not cause.
            list->closeSheet();
            EXPECT_EQ(list->sheetRefusal(), std::nullopt);
        }
    }
    // Looks at the stored data as well as the recorded calls, after all saves in both modes.
    EXPECT_TRUE(controller.recordList.empty());
    EXPECT_TRUE(controller.attached.empty());
    EXPECT_TRUE(controller.offered.empty());
    EXPECT_TRUE(controller.updated.empty());
    // With the suggestion gone, the list state at the end can only come from the login that was
    // saved.
    controller.suggestionList.clear();

    // Coming on screen tries the vault again (so does each refused save); once it opens the
    // refusal goes and a save goes through.
    int retries = controller.retries;
    list->shown();
    EXPECT_EQ(controller.retries, retries + 1);
    list->addLogin();
    PasswordRecord login = *list->editorSetup().record;
    login.serviceName = QStringLiteral("Mail");
    list->saveRecord(login);
    ASSERT_TRUE(list->sheetRefusal().has_value());
    // Only the vault changes, with no call to the list in between, so the refusal has to depend on
    // the present state and not on a stored text.
    controller.vaultOpen = true;
    EXPECT_EQ(list->sheetRefusal(), std::nullopt);
    retries = controller.retries;
    list->shown();
    EXPECT_EQ(controller.retries, retries) << "an open vault is not tried again";
    // The same record goes in again from the sheet that stayed open, just as a user would press
    // save a second time.
    list->saveRecord(login);
    EXPECT_EQ(list->sheet(), PasswordListModel::Sheet::none);
    ASSERT_EQ(controller.recordList.size(), 1u);
    EXPECT_EQ(list->content(), PasswordListModel::Content::list);
}

// A save from an editor sends the keyboard to the card of what was saved (rebuilt, it would leave
// the keyboard nowhere); a code's changes applied with no login to attach them to say so on the
// message line, and say nothing once a login is chosen.
TEST_F(PasswordListModelTest, ASaveSendsTheKeyboardToItsCardAndACodeWithoutALoginSaysSo)
{
    const PasswordRecord mail = sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    // Its target is empty: the code is known, but no saved login has been chosen for it.
    const PasswordSuggestion code = sampleSuggestion(PasswordSuggestionKind::otpAttachment(std::nullopt),
                                                     QStringLiteral("Mail"), QStringLiteral("alice"), std::nullopt);
    controller.recordList = {mail};
    controller.suggestionList = {code};
    auto list = makeList();

    list->perform(PasswordListModel::CardAction::edit, mail.id);
    // Nothing was changed, yet the save still has to name the card, because the view is rebuilt in
    // either case.
    list->saveRecord(mail);
    std::optional<PasswordListModel::FocusMove> move = list->takeFocusMove();
    ASSERT_TRUE(move.has_value());
    EXPECT_EQ(move->card, mail.id);

    list->perform(PasswordListModel::CardAction::editSuggestion, code.id);
    // Opening the editor says nothing yet; the message may appear only after a save without a
    // login.
    EXPECT_FALSE(list->messageLine().has_value());
    // Passing false saves without the wish to confirm, unlike the save in
    // EditorStartValuesAndCallbacks. The suggestion therefore stays in the list, and its own card
    // gets the keyboard.
    list->saveSuggestion(code, false);
    move = list->takeFocusMove();
    ASSERT_TRUE(move.has_value());
    EXPECT_EQ(move->card, code.id);
    ASSERT_TRUE(list->messageLine().has_value());
    EXPECT_TRUE(list->messageLine()->contains(QStringLiteral("Choose a login"))) << list->messageLine()->toStdString();

    // A copy with the same id, so the save updates the existing suggestion and only its target is
    // new.
    PasswordSuggestion attached = code;
    attached.kind = PasswordSuggestionKind::otpAttachment(mail.id);
    list->perform(PasswordListModel::CardAction::editSuggestion, code.id);
    list->saveSuggestion(attached, false);
    // The earlier save left a message behind, so this one has to remove it as well as add none of
    // its own.
    EXPECT_FALSE(list->messageLine().has_value()) << list->messageLine().value_or(QString()).toStdString();
}
