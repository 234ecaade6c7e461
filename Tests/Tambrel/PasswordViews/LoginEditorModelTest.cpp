/*
 * Checks the login editor in its three uses: a saved or new login, a detected suggestion, and a
 * one-time code to attach to an existing login. A Setup fixes the mode and the starting texts, the
 * tests change the draft through setters and the inner code field, and save, applyChanges or
 * copyDraft hands it on through a callback. The fixture records what each callback receives, and
 * its clock is set by hand so that times compare exactly. The last test joins the editor to the
 * clipboard classes and follows a copied draft until it is cleared.
 */
#include "PasswordViews/LoginEditorModel.h"

#include "Capture/ClipboardActions.h"
#include "Capture/ClipboardMonitor.h"
#include "Capture/MainThreadScheduler.h"
#include "Clipboard/MemoryPasteboard.h"
#include "Clipboard/PasteboardTypeMap.h"
#include "Keyboard/KeySynthesizer.h"
#include "OneTimeCodes/OTPProvisioningParser.h"
#include "PasswordViews/SensitiveCopyAction.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "TestSupport/PasswordViewsTesting.h"

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// The callbacks write into this fixture, so an editor must not outlive it; the tests keep theirs
// in local variables.
class LoginEditorModelTest : public ::testing::Test
{
protected:
    // Takes the setup by value, so a test can change its own copy afterwards and open a second
    // editor from it.
    std::unique_ptr<LoginEditorModel> open(LoginEditorModel::Setup setup)
    {
        return std::make_unique<LoginEditorModel>(
            std::move(setup), [this](const QString& text) { copies.push_back(text); },
            [this](const PasswordRecord& record) { savedRecords.push_back(record); },
            [this](const PasswordSuggestion& suggestion, bool confirm) {
                savedSuggestions.emplace_back(suggestion, confirm);
            },
            clock);
    }

    // The record is the login as stored, and the other fields are the starting texts of the draft.
    // Filling both from one record makes them agree, so a difference after saving comes from the
    // test's own edits.
    static LoginEditorModel::Setup recordSetup(const PasswordRecord& record)
    {
        LoginEditorModel::Setup setup;
        setup.record = record;
        setup.service = record.serviceName;
        // The draft has no notion of an absent website, so a missing one starts as empty text.
        setup.website = record.website.value_or(QString());
        setup.username = record.username;
        setup.password = record.password;
        setup.notes = record.notes;
        setup.otp = record.otp;
        return setup;
    }

    // A detected new login of "Mail", alice, pw, with the service field starting as `service`.
    static LoginEditorModel::Setup newLoginSuggestionSetup(const QString& service)
    {
        LoginEditorModel::Setup setup;
        // The suggestion's own service stays Mail whatever `service` is, so a saved text with
        // other spacing must have come from the draft.
        setup.suggestion = sampleSuggestion(PasswordSuggestionKind::newRecord(), QStringLiteral("Mail"),
                                            QStringLiteral("alice"), QStringLiteral("pw"));
        setup.service = service;
        setup.username = QStringLiteral("alice");
        setup.password = QStringLiteral("pw");
        return setup;
    }

    // The suggestion names no target login, so the user has to pick one of `records` before the
    // code can be attached.
    static LoginEditorModel::Setup attachmentSetup(std::vector<PasswordRecord> records)
    {
        LoginEditorModel::Setup setup;
        PasswordSuggestion suggestion =
            sampleSuggestion(PasswordSuggestionKind::otpAttachment(std::nullopt), QStringLiteral("Mail"),
                             QStringLiteral("alice"), std::nullopt);
        suggestion.otp = totp();
        setup.suggestion = suggestion;
        setup.records = std::move(records);
        // The code is given twice: in the suggestion, and as the starting content of the code
        // field.
        setup.otp = suggestion.otp;
        return setup;
    }

    // Later than the update time used in the archive test, so the old and the new time cannot be
    // mistaken for each other.
    ManualClock clock{unixDate(1'750'000'000)};
    std::vector<QString> copies;
    std::vector<PasswordRecord> savedRecords;
    // The flag is the confirm argument: the tests see false from applyChanges() and true from
    // save(true).
    std::vector<std::pair<PasswordSuggestion, bool>> savedSuggestions;
};

} // namespace

TEST_F(LoginEditorModelTest, ValidationTable)
{
    // Service and user name must hold more than white space, while a single space is enough for a
    // password. The code is optional, but one that was entered must be usable and time-based.
    const struct
    {
        const char* name;
        QString service;
        QString username;
        QString password;
        QString otpText; // typed into the one-time-code section; "-" leaves it untouched
        bool valid;
    } cases[] = {
        {"complete", QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"),
         QStringLiteral("-"), true},
        {"password of one space", QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral(" "),
         QStringLiteral("-"), true},
        {"empty password", QStringLiteral("Mail"), QStringLiteral("alice"), QString(), QStringLiteral("-"),
         false},
        {"service of spaces", QStringLiteral("  \n"), QStringLiteral("alice"), QStringLiteral("pw"),
         QStringLiteral("-"), false},
        {"user name of spaces", QStringLiteral("Mail"), QStringLiteral(" \t"), QStringLiteral("pw"),
         QStringLiteral("-"), false},
        {"valid key", QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"),
         QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), true},
        {"cleared code", QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"), QString(),
         true},
        {"bad key", QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"),
         QStringLiteral("nope!"), false},
        {"counter-based", QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"),
         QStringLiteral("otpauth://hotp/Mail:alice?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&counter=1"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginEditorModel::Setup setup;
        // An empty new login, so a row passes only through the texts it sets itself.
        setup.record = sampleRecord(QString(), QString(), QString());
        setup.isNew = true;
        auto editor = open(setup);
        editor->setService(c.service);
        editor->setUsername(c.username);
        editor->setPassword(c.password);
        // An empty text is not the same as leaving the field alone: it is typed in and clears the
        // code, which is still valid.
        if (c.otpText != QStringLiteral("-")) {
            editor->otpField().setText(c.otpText);
        }
        EXPECT_EQ(editor->valid(), c.valid);
        EXPECT_EQ(editor->saveEnabled(), c.valid);
        // Called for invalid rows too, because save() has to refuse by itself and not rely on a
        // disabled button.
        editor->save(true);
        EXPECT_EQ(savedRecords.size(), c.valid ? 1u : 0u) << "an invalid draft is never handed on";
        // The list outlasts the editor of this row, so it is emptied to keep the next count right.
        savedRecords.clear();
    }
}

TEST_F(LoginEditorModelTest, AttachmentValidationTable)
{
    const PasswordRecord target =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    // Applying asks for less than saving: a missing target or a cleared code may be kept as an
    // unfinished suggestion, with `valid` false and `applyEnabled` true. Only a code that cannot
    // be read blocks both.
    const struct
    {
        const char* name;
        bool chooseTarget;
        QString otpText; // "-" keeps the suggestion's generator
        bool valid;
        bool applyEnabled;
    } cases[] = {
        {"target and code", true, QStringLiteral("-"), true, true},
        {"no target", false, QStringLiteral("-"), false, true},
        {"target, code cleared", true, QString(), false, true},
        {"target, bad code", true, QStringLiteral("nope!"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh editor for each row, so a target or text set by one row does not carry over.
        auto editor = open(attachmentSetup({target}));
        EXPECT_EQ(editor->mode(), LoginEditorModel::Mode::otpAttachment);
        if (c.chooseTarget) {
            editor->setTargetID(target.id);
        }
        if (c.otpText != QStringLiteral("-")) {
            editor->otpField().setText(c.otpText);
        }
        EXPECT_EQ(editor->valid(), c.valid);
        EXPECT_EQ(editor->applyChangesEnabled(), c.applyEnabled);
        EXPECT_EQ(editor->saveTitle(), QStringLiteral("Attach OTP"));
    }

    auto editor = open(attachmentSetup({target}));
    EXPECT_EQ(editor->targetOptions(),
              (std::vector<QString>{QStringLiteral("Choose a login"), QStringLiteral("Mail — alice")}));
    // No target is chosen yet, so this is the unfinished case from the table.
    editor->applyChanges();
    ASSERT_EQ(savedSuggestions.size(), 1u);
    EXPECT_FALSE(savedSuggestions[0].second);
    // The kind still has no target, as applying does not make one up.
    EXPECT_EQ(savedSuggestions[0].first.kind, PasswordSuggestionKind::otpAttachment(std::nullopt));
    // The same editor goes on working after changes were applied, and this time the chosen login
    // ends up in the kind.
    editor->setTargetID(target.id);
    editor->save(true);
    ASSERT_EQ(savedSuggestions.size(), 2u);
    EXPECT_TRUE(savedSuggestions[1].second);
    EXPECT_EQ(savedSuggestions[1].first.kind, PasswordSuggestionKind::otpAttachment(target.id));
}

TEST_F(LoginEditorModelTest, AChangedPasswordIsArchivedWithTheFormerUpdateTime)
{
    PasswordRecord record =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("old"));
    // The time that the archived password must carry. The time of the save goes into the record's
    // own updatedAt instead.
    record.updatedAt = unixDate(1'700'000'000);
    record.previousPasswords = {
        SecretVersion(QUuid::createUuid(), QStringLiteral("oldest"), unixDate(1'650'000'000))};
    auto editor = open(recordSetup(record));
    EXPECT_EQ(editor->mode(), LoginEditorModel::Mode::savedLogin);
    EXPECT_EQ(editor->title(), QStringLiteral("Login Details"));
    // Spaces around the service are removed on saving, but a website made of spaces is stored as
    // typed.
    editor->setService(QStringLiteral("  Mail  "));
    editor->setWebsite(QStringLiteral("  "));
    editor->setPassword(QStringLiteral("new"));
    editor->save(true);
    ASSERT_EQ(savedRecords.size(), 1u);
    const PasswordRecord& saved = savedRecords[0];
    EXPECT_EQ(saved.password, QStringLiteral("new"));
    ASSERT_EQ(saved.previousPasswords.size(), 2u);
    // The former password is added at the end, so `oldest` stays at index 0 and `old` follows at
    // index 1.
    EXPECT_EQ(saved.previousPasswords[1].value, QStringLiteral("old"));
    EXPECT_EQ(saved.previousPasswords[1].capturedAt, unixDate(1'700'000'000));
    EXPECT_EQ(saved.updatedAt, clock.now());
    EXPECT_EQ(saved.serviceName, QStringLiteral("Mail")) << "a login's service is trimmed";
    EXPECT_EQ(saved.website, QStringLiteral("  ")) << "a website of spaces is kept";
    // An edit keeps the identity and the creation time, so the record can replace the stored one.
    EXPECT_EQ(saved.id, record.id);
    EXPECT_EQ(saved.createdAt, record.createdAt);

    // The earlier passwords show newest first, as the login was when the sheet opened.
    const auto previous = editor->previousPasswordsNewestFirst();
    // One entry and not two: the password archived by the save above is not in this list, which
    // still reflects the login as opened.
    ASSERT_EQ(previous.size(), 1u);
    EXPECT_EQ(previous[0].value, QStringLiteral("oldest"));
}

TEST_F(LoginEditorModelTest, NothingIsArchivedForAnEmptyOrUnchangedPassword)
{
    // The old password is empty, so there is nothing worth keeping when a new one is set.
    PasswordRecord empty = sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QString());
    auto first = open(recordSetup(empty));
    first->setPassword(QStringLiteral("new"));
    first->save(true);
    PasswordRecord kept =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("same"));
    auto second = open(recordSetup(kept));
    // Only the notes change. Saving with the same password must not add a copy of it to the
    // history.
    second->setNotes(QStringLiteral("changed notes"));
    second->save(true);
    // Both editors report to the same list: index 0 is the login that had no password, index 1 the
    // one with changed notes.
    ASSERT_EQ(savedRecords.size(), 2u);
    EXPECT_TRUE(savedRecords[0].previousPasswords.empty());
    EXPECT_TRUE(savedRecords[1].previousPasswords.empty());
    EXPECT_EQ(savedRecords[1].notes, QStringLiteral("changed notes"));
}

TEST_F(LoginEditorModelTest, ASuggestionKeepsItsTextsAsTyped)
{
    // The spaces are there on purpose: a saved login would lose them, a suggestion must keep them.
    LoginEditorModel::Setup setup = newLoginSuggestionSetup(QStringLiteral(" Mail "));
    auto editor = open(setup);
    EXPECT_EQ(editor->saveTitle(), QStringLiteral("Save Login"));
    EXPECT_TRUE(editor->showsApplyChanges());
    editor->save(true);
    ASSERT_EQ(savedSuggestions.size(), 1u);
    const PasswordSuggestion& saved = savedSuggestions[0].first;
    EXPECT_TRUE(savedSuggestions[0].second);
    EXPECT_EQ(saved.serviceName, QStringLiteral(" Mail "));
    // The setup has no website and no notes. The website is saved as absent, the notes as empty
    // text.
    EXPECT_FALSE(saved.website.has_value());
    EXPECT_EQ(saved.notes, QString());
    // The id and the reason are carried over from the suggestion that was opened, so the receiver
    // can match the edited one to it.
    EXPECT_EQ(saved.id, setup.suggestion->id);
    EXPECT_EQ(saved.reason, setup.suggestion->reason);
}

TEST_F(LoginEditorModelTest, LosingEditAccessTurnsTheBottomBarIntoCloseAndCopyDraft)
{
    LoginEditorModel::Setup setup = newLoginSuggestionSetup(QStringLiteral("Mail"));
    auto editor = open(setup);
    EXPECT_EQ(editor->dismissTitle(), QStringLiteral("Cancel"));
    EXPECT_FALSE(editor->showsCopyDraft());
    // Access is lost while the sheet is open. The draft can no longer be saved, so copying it is
    // offered as a way to keep the typed texts.
    editor->setCanEdit(false);
    EXPECT_EQ(editor->dismissTitle(), QStringLiteral("Close"));
    EXPECT_FALSE(editor->showsApplyChanges());
    EXPECT_FALSE(editor->showsSave());
    EXPECT_TRUE(editor->showsCopyDraft());
    EXPECT_FALSE(editor->otpField().pasteEnabled());
    // The draft is complete, so the missing access is the only reason for save() to do nothing.
    editor->save(true);
    EXPECT_TRUE(savedSuggestions.empty());
    editor->setCanEdit(true);
    EXPECT_TRUE(editor->showsSave());

    // The first editor got its own copy of the setup, so this affects only the one opened next.
    setup.canEdit = false;
    auto openedWhileOff = open(setup);
    EXPECT_FALSE(openedWhileOff->showsCopyDraft()) << "only Close when access was never there";
    EXPECT_EQ(openedWhileOff->dismissTitle(), QStringLiteral("Close"));
}

TEST_F(LoginEditorModelTest, TheDraftTextHasOneLinePerField)
{
    LoginEditorModel::Setup setup;
    setup.record = sampleRecord(QString(), QString(), QString());
    setup.isNew = true;
    auto editor = open(setup);
    EXPECT_EQ(editor->title(), QStringLiteral("Add Login"));
    editor->setService(QStringLiteral("Mail"));
    editor->setWebsite(QStringLiteral("mail.example"));
    editor->setUsername(QStringLiteral("alice"));
    editor->setPassword(QStringLiteral("pw"));
    editor->setNotes(QStringLiteral("note"));
    // Service and notes have no label, and the otp line stays even without a code, so the lines
    // keep their places.
    EXPECT_EQ(editor->draftText(), QStringLiteral("Mail\nurl: mail.example\nu: alice\np: pw\notp: \nnote"));
    editor->otpField().setText(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    ASSERT_TRUE(editor->otp().has_value());
    // The draft carries the full setup link and not the bare key that was typed, so kind and names
    // go with it.
    EXPECT_EQ(editor->draftText(), QStringLiteral("Mail\nurl: mail.example\nu: alice\np: pw\notp: ") +
                                       OTPProvisioningParser::editableText(*editor->otp()) +
                                       QStringLiteral("\nnote"));
    editor->copyDraft();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], editor->draftText());
}

// Uses its own objects instead of the fixture, because the copy has to pass through the clipboard
// classes rather than end in a list.
TEST(LoginEditorCopyDraftTest, TheDraftIsCopiedAsASecretAndClearedAfterTheDelay)
{
    MemoryPasteboard pasteboard;
    MemoryAccessibilityTrust trust{true};
    ManualMainThreadScheduler scheduler;
    ClipboardActions actions(pasteboard, trust, scheduler);
    // The settings live in memory, so the test leaves the user's real preferences alone.
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    preferences.setSensitiveClipboardClearEnabled(true);
    preferences.setSensitiveClipboardClearSeconds(20);
    ManualClock clock;

    LoginEditorModel::Setup setup;
    setup.record = sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    setup.service = QStringLiteral("Mail");
    setup.username = QStringLiteral("alice");
    // Differs from the password in the record, as a draft would after an edit.
    setup.password = QStringLiteral("hunter2");
    // The two save callbacks can stay empty, since this test only copies.
    LoginEditorModel editor(setup, SensitiveCopyAction::make(actions, preferences), {}, {}, clock);
    // Has to come first: copying the draft is offered only after an open editor loses its edit
    // access.
    editor.setCanEdit(false);
    ASSERT_TRUE(editor.showsCopyDraft());
    editor.copyDraft();

    // The hint is a separate format next to the plain text, and its value marks the content as a
    // secret.
    const auto hint = pasteboard.formats().find(PasteboardTypes::passwordManagerHint);
    ASSERT_NE(hint, pasteboard.formats().end()) << "the draft carries the secret hint";
    EXPECT_EQ(hint->second, PasteboardTypes::passwordManagerHintSecret);
    EXPECT_EQ(pasteboard.ownedPlainText(), editor.draftText());
    // One second short of the 20 set above, so the text must still be there; the next second
    // reaches the limit and clears it.
    scheduler.advance(19);
    EXPECT_TRUE(pasteboard.ownedPlainText().has_value());
    scheduler.advance(1);
    EXPECT_FALSE(pasteboard.ownedPlainText().has_value()) << "cleared after the delay";
    EXPECT_EQ(SensitiveCopyAction::clearDelay(preferences), 20);
    // The 20 seconds are still stored, but with clearing switched off the delay is given as 0.
    preferences.setSensitiveClipboardClearEnabled(false);
    EXPECT_EQ(SensitiveCopyAction::clearDelay(preferences), 0);
}
