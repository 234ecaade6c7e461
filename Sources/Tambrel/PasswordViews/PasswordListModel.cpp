/*
 * Holds the state behind the password list: it turns the controller's records and suggestions into
 * cards, texts and at most one visible sheet, and turns the user's actions into controller calls.
 * Each open editor or question is an optional member, and changed() tells the view through
 * onChange to read the state again. A save from a sheet first needs the password manager on and
 * the vault open. If the vault is closed, the save is parked in m_pendingSave while the controller
 * tries to open it, and controllerChanged() runs it once that succeeds. A code that would replace
 * a different one waits in m_replaceCode for the user's answer.
 */
#include "PasswordViews/PasswordListModel.h"

#include "Foundation/Clock.h"
#include "PasswordViews/PasswordListController.h"
#include "PasswordViews/PasswordViewTexts.h"
#include "Shell/AppPreferences.h"
#include "Shell/FocusNavigation.h"

#include <algorithm>
#include <utility>

namespace tambrel {

namespace {

using Texts = PasswordSuggestionKind::Case;

// Returns the first match, or null when there is none. The pointer leads into the caller's list
// and holds only until that list changes, so callers copy what they keep.
template <class Entry> const Entry* findByID(const std::vector<Entry>& entries, const QUuid& id)
{
    for (const Entry& entry : entries) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Whether two generators make the same codes (their labels aside).
bool makesSameCodes(const OTPConfiguration& a, const OTPConfiguration& b)
{
    // Issuer and account name are left out, so a setup that differs only in its labels counts as
    // the same and askBeforeReplacingCode() raises no question for it. The same secret with 6
    // digits against 8 counts as different.
    return a.secret == b.secret && a.algorithm == b.algorithm && a.digits == b.digits && a.period == b.period &&
           a.kind == b.kind && a.counter == b.counter;
}

// "“<issuer> — <account>”" of a generator, or words for one without either.
QString accountLabel(const OTPConfiguration& configuration)
{
    // Blank text counts as missing, and both parts must be missing: an issuer without an account
    // name still gets the quoted label.
    if (configuration.issuer.trimmed().isEmpty() && configuration.accountName.trimmed().isEmpty()) {
        return PasswordViewTexts::translated("an unnamed account");
    }
    return PasswordViewTexts::translated("\u201c%1\u201d")
        .arg(PasswordViewTexts::pairLabel(configuration.issuer, configuration.accountName));
}

} // namespace

PasswordListModel::PasswordListModel(PasswordListController& controller, AppPreferences& preferences,
                                     Actions actions, const Clock& clock, bool embeddedInHistory,
                                     std::optional<PasswordSearchResults> searchResults)
    : m_controller(controller), m_preferences(preferences), m_actions(std::move(actions)), m_clock(clock),
      m_embedded(embeddedInHistory), m_searchResults(std::move(searchResults)),
      m_listener(std::make_unique<QObject>())
{
    // The listener is the context of this connection and of the queued call in
    // controllerChanged(), so both end when it is destroyed and neither lambda can then run on a
    // model that is gone.
    QObject::connect(&m_controller, &PasswordListController::changed, m_listener.get(),
                     [this] { controllerChanged(); });
}

// Serves only a save parked by refuseWhileClosed(). An open vault runs it, an attempt still under
// way leaves it waiting, and an attempt that ended with the vault closed drops it. Without a
// parked save, nothing here passes the controller's change on to onChange.
void PasswordListModel::controllerChanged()
{
    if (!m_pendingSave) {
        return;
    }
    // A parked save belongs to the sheet it came from, so it must not reach the vault after the
    // sheets are closed.
    if (sheet() == Sheet::none) {
        m_pendingSave = nullptr;
        return;
    }
    if (m_controller.isVaultOpen()) {
        // Not inside the controller's own notice: the vault it opened is still being taken in.
        QMetaObject::invokeMethod(
            m_listener.get(),
            [this] {
                // All three conditions are tested again because the sheet or the vault may have
                // closed since the call was queued. Two notices can also queue two calls; the
                // first takes the save and the second finds none.
                if (m_pendingSave && sheet() != Sheet::none && m_controller.isVaultOpen()) {
                    // The member is emptied before the save runs. The save may park itself again
                    // through refuseWhileClosed(), and clearing the member afterwards would lose
                    // that new entry.
                    std::exchange(m_pendingSave, nullptr)();
                }
            },
            Qt::QueuedConnection);
        return;
    }
    if (!m_controller.isOpening()) {
        // The opening ended and the vault stayed closed: the sheet says why, and a new save
        // tries again with what the sheet holds then.
        m_pendingSave = nullptr;
        changed();
    }
}

bool PasswordListModel::managerOn() const
{
    return m_preferences.passwordManagerEnabled();
}

bool PasswordListModel::hidePasswords() const
{
    return m_preferences.hidePasswords();
}

std::vector<PasswordRecord> PasswordListModel::visibleRecords() const
{
    // Results that were handed in are answered as they are; the query and the controller's present
    // lists play no part while they are set.
    if (m_searchResults) {
        return m_searchResults->records();
    }
    // The filter is built anew on each call and the list is returned by value, so it stays valid
    // after the temporary filter is gone.
    return PasswordSearchResults(m_controller.records(), m_controller.suggestions(), m_query, m_embedded)
        .records();
}

std::vector<PasswordSuggestion> PasswordListModel::visibleSuggestions() const
{
    if (m_searchResults) {
        return m_searchResults->suggestions();
    }
    return PasswordSearchResults(m_controller.records(), m_controller.suggestions(), m_query, m_embedded)
        .suggestions();
}

PasswordListModel::Content PasswordListModel::content() const
{
    // The order of the tests decides. A closed vault comes first, because its lists say nothing
    // about what is saved.
    if (!m_controller.isVaultOpen()) {
        return Content::locked;
    }
    // Tests the controller's whole lists, not the filtered ones. With the manager off and one
    // saved login, a search without a match therefore gives `empty`, not `off`, and without a
    // query the login can still be listed.
    if (m_controller.records().empty() && m_controller.suggestions().empty() && !managerOn()) {
        return Content::off;
    }
    if (!visibleRecords().empty() || !visibleSuggestions().empty()) {
        return Content::list;
    }
    return Content::empty;
}

bool PasswordListModel::showsHeader() const
{
    return !m_embedded && managerOn();
}

std::optional<QString> PasswordListModel::scanProgressText() const
{
    if (!showsHeader() || !m_controller.isScanningHistory()) {
        return std::nullopt;
    }
    // The first arg fills %1 and the second %2: 40 scanned of 200 reads "Scanning clipboard
    // history: 40 of 200".
    return PasswordViewTexts::translated("Scanning clipboard history: %1 of %2")
        .arg(m_controller.scannedHistoryCount())
        .arg(m_controller.historyScanTotal());
}

bool PasswordListModel::showsCollectionNotice() const
{
    return !m_embedded && !managerOn() && content() == Content::list;
}

QString PasswordListModel::emptyTitle() const
{
    return PasswordViewTexts::translated(m_query.isEmpty() ? "Copy a login naturally"
                                                           : "No matching passwords");
}

QString PasswordListModel::emptyBody() const
{
    return PasswordViewTexts::translated(m_query.isEmpty()
                                             ? "Copy a site, user, and password in one value or a "
                                               "short sequence. Harnix will offer a reviewable "
                                               "suggestion."
                                             : "Search by service, website, user name, or note.");
}

QString PasswordListModel::lockedTitle() const
{
    // Only a keyring key that is not reported missing is called locked. In the other cases
    // unlocking would not help, so the title says closed.
    return PasswordViewTexts::translated(m_controller.protectionMode() == ArchiveProtectionMode::keychain &&
                                                 !m_controller.keyMissing()
                                             ? "The password vault is locked"
                                             : "The password vault is closed");
}

QString PasswordListModel::lockedBody() const
{
    // No unlock brings back a key that is gone.
    if (const std::optional<QString> missing = m_controller.keyMissing()) {
        return *missing;
    }
    return PasswordViewTexts::translated(
        m_controller.protectionMode() == ArchiveProtectionMode::keychain
            ? "Its key is kept in your keyring, which is locked or not running. Unlock the keyring "
              "(for example with Passwords and Keys) and the vault opens here by itself. Nothing "
              "can be saved until then."
            : "Harnix could not read the vault's key file, “Local Protection/archive.key” in its "
              "data folder. Make sure the file can be read; the vault opens when this list is "
              "shown again. Nothing can be saved until then.");
}

std::optional<QString> PasswordListModel::messageLine() const
{
    if (m_embedded || content() == Content::locked) {
        return std::nullopt;
    }
    // The controller's message goes before the model's own note. The note is kept, and shows again
    // once the controller has nothing to say.
    if (std::optional<QString> message = m_controller.message()) {
        return message;
    }
    return m_note;
}

void PasswordListModel::shown()
{
    // Each showing of the list with a closed vault starts another attempt; lockedBody() promises
    // this to users whose key file could not be read.
    if (!m_controller.isVaultOpen()) {
        m_controller.retryOpening();
    }
}

QString PasswordListModel::editTitle() const
{
    return PasswordViewTexts::translated(managerOn() ? "Edit" : "Details");
}

QString PasswordListModel::status(const PasswordSuggestion& suggestion)
{
    // Without a default label, a compiler that checks enum switches can point here when a new kind
    // is added. The empty string after the switch is for a value outside the listed cases.
    switch (suggestion.kind.which()) {
    case Texts::newRecord:
        return PasswordViewTexts::translated("Detected");
    case Texts::passwordUpdate:
        return PasswordViewTexts::translated("Password update");
    case Texts::otpAttachment:
        return PasswordViewTexts::translated("OTP setup");
    }
    return {};
}

QString PasswordListModel::actionLabel(const PasswordSuggestion& suggestion)
{
    switch (suggestion.kind.which()) {
    case Texts::newRecord:
        return PasswordViewTexts::translated("Save Login");
    case Texts::passwordUpdate:
        return PasswordViewTexts::translated("Update Password");
    case Texts::otpAttachment:
        return PasswordViewTexts::translated("Attach OTP");
    }
    return {};
}

// Logins come first, then suggestions, both in the order of the visible lists; confirmDelete()
// relies on this order to find a neighbouring card. With the manager off, a login keeps only its
// edit action, which opens the editor without the right to edit, and a suggestion has no actions.
std::vector<PasswordListModel::Card> PasswordListModel::loginCards() const
{
    std::vector<Card> cards;
    const bool on = managerOn();
    for (const PasswordRecord& record : visibleRecords()) {
        Card card;
        card.id = record.id;
        card.content = {record.serviceName,
                        record.website,
                        record.username,
                        record.password,
                        record.notes,
                        record.otp,
                        PasswordViewTexts::translated("Saved")};
        card.actions = {CardAction::edit};
        if (on) {
            card.actions.push_back(CardAction::deleteLogin);
        }
        cards.push_back(std::move(card));
    }
    for (const PasswordSuggestion& suggestion : visibleSuggestions()) {
        Card card;
        card.id = suggestion.id;
        card.isSuggestion = true;
        QString service;
        // A missing service name falls back to the code's issuer, then to the word "Login". Only
        // absence counts: an issuer that is present but empty gives an empty title.
        if (suggestion.serviceName) {
            service = *suggestion.serviceName;
        } else if (suggestion.otp) {
            service = suggestion.otp->issuer;
        } else {
            service = PasswordViewTexts::translated("Login");
        }
        std::optional<QString> username = suggestion.username;
        // The user name falls back to the code's account name, but to no general word, so it stays
        // absent when there is no code either.
        if (!username && suggestion.otp) {
            username = suggestion.otp->accountName;
        }
        card.content = {service,
                        suggestion.website,
                        username,
                        suggestion.password,
                        suggestion.notes.value_or(QString()),
                        suggestion.otp,
                        status(suggestion)};
        if (on) {
            card.actions = {CardAction::dismiss, CardAction::editSuggestion, CardAction::confirm};
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

void PasswordListModel::enablePasswordManager()
{
    m_preferences.setPasswordManagerEnabled(true);
    changed();
}

void PasswordListModel::openSettings()
{
    if (m_actions.onOpenSettings) {
        m_actions.onOpenSettings();
    }
}

void PasswordListModel::addLogin()
{
    const Date now = m_clock.now();
    // The draft lives only in this member until saveRecord() hands a login to the controller, so
    // closing the sheet leaves nothing behind in the vault.
    m_newLogin = PasswordRecord(QUuid::createUuid(), QString(), std::nullopt, QString(), QString(), {},
                                std::nullopt, QString(), now);
    changed();
}

void PasswordListModel::addOTP()
{
    m_importingOTP = true;
    changed();
}

// The card's id is looked up at the moment of the action, since the lists may have changed after
// the card was built. An unknown id does nothing. The manager is checked here as well as in
// loginCards(), as it may have been switched off in between.
void PasswordListModel::perform(CardAction action, const QUuid& id)
{
    const bool on = managerOn();
    switch (action) {
    case CardAction::edit:
        if (const PasswordRecord* record = findByID(m_controller.records(), id)) {
            m_editingRecord = *record;
            changed();
        }
        return;
    case CardAction::deleteLogin:
        if (!on) {
            return;
        }
        if (const PasswordRecord* record = findByID(m_controller.records(), id)) {
            m_deletingRecord = *record;
            changed();
        }
        return;
    case CardAction::dismiss:
    case CardAction::editSuggestion:
    case CardAction::confirm:
        break;
    }
    if (!on) {
        return;
    }
    const PasswordSuggestion* found = findByID(m_controller.suggestions(), id);
    if (!found) {
        return;
    }
    // A copy, because dismissing or confirming can change the controller's list and leave `found`
    // pointing at an entry that is gone.
    const PasswordSuggestion suggestion = *found;
    if (action == CardAction::dismiss) {
        m_controller.dismiss(suggestion);
        changed();
    } else if (action == CardAction::editSuggestion) {
        m_editingSuggestion = suggestion;
        changed();
    } else {
        confirm(suggestion);
    }
}

void PasswordListModel::confirm(const PasswordSuggestion& suggestion)
{
    if (!managerOn()) {
        return;
    }
    // A suggestion that brings a code for a saved login (an attachment or a password update).
    const bool forSavedLogin = suggestion.kind.which() != Texts::newRecord;
    // The question comes last in the condition because asking has an effect: it stores the
    // question and notifies the view. When it answers true, confirmNow() runs later from
    // confirmReplaceCode(), or not at all if the user cancels.
    if (suggestion.otp && forSavedLogin &&
        askBeforeReplacingCode(suggestion.kind.recordID(), *suggestion.otp,
                               [this, suggestion] { confirmNow(suggestion); })) {
        return;
    }
    confirmNow(suggestion);
}

void PasswordListModel::confirmNow(const PasswordSuggestion& suggestion)
{
    // Checked again, since the manager may have been switched off while the question about
    // replacing a code was open.
    if (!managerOn()) {
        return;
    }
    const std::optional<PasswordRecord> saved = m_controller.confirm(suggestion);
    if (!saved) {
        // Refused: the editor opens so that the user can complete it.
        m_editingSuggestion = suggestion;
        changed();
        return;
    }
    // The focus goes to the saved login, whose id need not be the suggestion's. This also
    // overrides the move to the suggestion that saveSuggestion() sets before it calls confirm().
    focus(saved->id);
    m_focusMove = FocusMove{saved->id};
    // Reached only after the vault took the login, so a refused confirmation leaves the source
    // clips alone. A suggestion without a list of clips passes an empty one.
    if (suggestion.otp && m_preferences.removeImportedOTPSource() && m_actions.onRemoveSourceClips) {
        m_actions.onRemoveSourceClips(suggestion.sensitiveSourceClipIDs.value_or(std::vector<QUuid>{}));
    }
    changed();
}

// Several of these members can be set at once, and the order of the tests decides which one shows.
// With both m_importingOTP and m_editingRecord set, the login editor shows; closing it brings the
// OTP sheet back.
PasswordListModel::Sheet PasswordListModel::sheet() const
{
    if (m_editingSuggestion) {
        return Sheet::suggestionEditor;
    }
    if (m_editingRecord) {
        return Sheet::loginEditor;
    }
    if (m_newLogin) {
        return Sheet::newLogin;
    }
    if (m_importingOTP) {
        return Sheet::addOTP;
    }
    return Sheet::none;
}

std::optional<QString> PasswordListModel::sheetRefusal() const
{
    // A sheet opened over a closed vault says nothing until a save has been refused, and the
    // sentence goes away as soon as the vault is open.
    if (!m_sheetRefused || sheet() == Sheet::none || m_controller.isVaultOpen()) {
        return std::nullopt;
    }
    // While the save is parked and the vault is opening, this is progress, not a refusal. When the
    // attempt fails, controllerChanged() drops the save and the reasons below apply.
    if (m_pendingSave && m_controller.isOpening()) {
        return PasswordViewTexts::translated("Opening the password vault to save…");
    }
    // A key that is gone or is the wrong one is said for what it is: no unlock brings it back.
    if (const std::optional<QString> missing = m_controller.keyMissing()) {
        return PasswordViewTexts::translated("Not saved. %1 What you entered stays here; choose Save "
                                             "again once the key is back.")
            .arg(*missing);
    }
    return PasswordViewTexts::translated(m_controller.protectionMode() == ArchiveProtectionMode::keychain
                                             ? "Not saved: the password vault is locked. Unlock your "
                                               "keyring, then save again."
                                             : "Not saved: the password vault is closed because its "
                                               "key file cannot be read.");
}

// Returns true when the vault is closed, and the caller must then stop: `save` has been parked and
// repeats the whole call later. It must own copies of its arguments, because the caller's
// references may be gone by then.
bool PasswordListModel::refuseWhileClosed(std::function<void()> save)
{
    if (m_controller.isVaultOpen()) {
        return false;
    }
    m_sheetRefused = true;
    // Parked before retryOpening(), so that a `changed` emitted during that call already finds it.
    // There is room for one save: a second attempt replaces the first, so only the latest input is
    // stored.
    m_pendingSave = std::move(save);
    // The key may be back since the vault last tried (a key file put back, a keyring unlocked).
    m_controller.retryOpening();
    changed();
    return true;
}

LoginEditorModel::Setup PasswordListModel::editorSetup() const
{
    LoginEditorModel::Setup setup;
    setup.canEdit = managerOn();
    setup.hidePasswords = hidePasswords();
    switch (sheet()) {
    case Sheet::suggestionEditor: {
        // The member is set here, since sheet() answers suggestionEditor only then.
        const PasswordSuggestion& suggestion = *m_editingSuggestion;
        setup.suggestion = suggestion;
        setup.records = m_controller.records();
        setup.service = suggestion.serviceName.value_or(QString());
        setup.website = suggestion.website.value_or(QString());
        setup.username = suggestion.username.value_or(QString());
        setup.password = suggestion.password.value_or(QString());
        setup.otp = suggestion.otp;
        const auto& target = suggestion.kind.recordID();
        // The suggestion's own notes win, even when they are empty. Only when it has none does an
        // update or attachment show the notes of the login it is meant for, so the editor does not
        // open with those notes seemingly blank.
        if (suggestion.notes) {
            setup.notes = *suggestion.notes;
        } else if (target && suggestion.kind.which() != Texts::newRecord) {
            if (const PasswordRecord* record = findByID(setup.records, *target)) {
                setup.notes = record->notes;
            }
        }
        if (suggestion.kind.which() == Texts::otpAttachment) {
            setup.targetID = target;
        }
        break;
    }
    case Sheet::loginEditor:
    case Sheet::newLogin: {
        // Takes the two drafts in the same order as sheet(), so the fields belong to the sheet on
        // screen; one of the two is set in these cases.
        const PasswordRecord& record = m_editingRecord ? *m_editingRecord : *m_newLogin;
        setup.record = record;
        setup.isNew = !m_editingRecord;
        setup.service = record.serviceName;
        setup.website = record.website.value_or(QString());
        setup.username = record.username;
        setup.password = record.password;
        setup.notes = record.notes;
        setup.otp = record.otp;
        break;
    }
    case Sheet::addOTP:
    case Sheet::none:
        break;
    }
    return setup;
}

void PasswordListModel::saveSuggestion(const PasswordSuggestion& suggestion, bool confirmIt)
{
    // The manager is tested first, so that with it off no save is parked and no attempt to open
    // the vault starts. The other saves below keep the same order.
    if (!managerOn() ||
        refuseWhileClosed([this, suggestion, confirmIt] { saveSuggestion(suggestion, confirmIt); })) {
        return;
    }
    m_controller.updateSuggestion(suggestion);
    // The changed card takes the keyboard back from the closing editor: the suggestion's, or the
    // login's it became.
    m_focusMove = FocusMove{suggestion.id};
    // Kept without a login to attach the code to: said, since the card looks as before.
    const bool unattached = !confirmIt && suggestion.kind.which() == PasswordSuggestionKind::Case::otpAttachment &&
                            !suggestion.kind.recordID();
    // A later save of another sort clears the note, so it does not outlive the state it describes.
    m_note = unattached ? std::optional<QString>(PasswordViewTexts::translated(
                              "Changes kept. Choose a login under \u201cSave OTP to\u201d to attach the code."))
                        : std::nullopt;
    // Must come before the editor is reset: on a refusal confirmNow() sets m_editingSuggestion
    // again, and the reset below is what still closes the sheet. A question about replacing a code
    // is kept apart from the sheets and stays open.
    if (confirmIt) {
        confirm(suggestion);
    }
    // The sheet closes also when the confirmation failed; the controller's message line says why.
    m_editingSuggestion.reset();
    changed();
}

void PasswordListModel::saveRecord(const PasswordRecord& record)
{
    if (!managerOn() || refuseWhileClosed([this, record] { saveRecord(record); })) {
        return;
    }
    m_controller.add(record);
    // Closes only the draft that sheet() was showing. A new login also becomes the focused record;
    // an edited one leaves m_focusedRecordID as it was.
    if (m_editingRecord) {
        m_editingRecord.reset();
    } else if (m_newLogin) {
        m_newLogin.reset();
        focus(record.id);
    }
    // The saved login's card, built anew, takes the keyboard back from the closing editor.
    m_focusMove = FocusMove{record.id};
    changed();
}

std::vector<PasswordRecord> PasswordListModel::attachableRecords() const
{
    return m_controller.records();
}

void PasswordListModel::saveOTP(const OTPConfiguration& configuration, const QUuid& recordID)
{
    if (!managerOn() || refuseWhileClosed([this, configuration, recordID] { saveOTP(configuration, recordID); })) {
        return;
    }
    // While the question is open m_importingOTP stays set, so cancelling returns the user to the
    // OTP sheet with nothing attached.
    if (askBeforeReplacingCode(recordID, configuration,
                               [this, configuration, recordID] { attachNow(configuration, recordID); })) {
        return;
    }
    attachNow(configuration, recordID);
}

void PasswordListModel::attachNow(const OTPConfiguration& configuration, const QUuid& recordID)
{
    // Both checks are repeated because the user may have answered the question long after
    // saveOTP() made them. It parks attachNow() and not saveOTP(), so a replacement already agreed
    // to is not asked about again.
    if (!managerOn() || refuseWhileClosed([this, configuration, recordID] { attachNow(configuration, recordID); })) {
        return;
    }
    (void)m_controller.attach(configuration, recordID);
    m_importingOTP = false;
    changed();
}

// Returns true when a question was raised and `save` was stored for the answer; on false the
// caller must carry out the save itself. No question is needed for an unknown login, a login
// without a code, or a replacement that makes the same codes.
bool PasswordListModel::askBeforeReplacingCode(const std::optional<QUuid>& recordID,
                                               const OTPConfiguration& replacement, std::function<void()> save)
{
    const PasswordRecord* login = recordID ? findByID(m_controller.records(), *recordID) : nullptr;
    if (!login || !login->otp || makesSameCodes(*login->otp, replacement)) {
        return false;
    }
    // Holds copies of the login and the new code, so the question keeps its wording even if the
    // controller's list changes while it is open.
    m_replacingCode = CodeReplacement{*login, replacement};
    m_replaceCode = std::move(save);
    changed();
    return true;
}

QString PasswordListModel::replaceCodeQuestion() const
{
    if (!m_replacingCode) {
        return {};
    }
    const PasswordRecord& login = m_replacingCode->login;
    return PasswordViewTexts::translated("Replace the one-time code of \u201c%1\u201d?")
        .arg(PasswordViewTexts::pairLabel(login.serviceName, login.username));
}

QString PasswordListModel::replaceCodeDetails() const
{
    if (!m_replacingCode || !m_replacingCode->login.otp) {
        return {};
    }
    // Both labels go into one arg call, which fills the two places in a single pass. With two
    // chained calls, an account name containing "%2" would be taken for a place to fill.
    return PasswordViewTexts::translated(
               "This login makes codes for %1. Replacing them with codes for %2 "
               "removes the old code from Harnix; sign-ins that still ask for it will fail. Cancel keeps it.")
        .arg(accountLabel(*m_replacingCode->login.otp), accountLabel(m_replacingCode->replacement));
}

void PasswordListModel::confirmReplaceCode()
{
    // The action is taken out and the question cleared before the save runs, so the views that the
    // save notifies no longer find the question open.
    std::function<void()> save = std::exchange(m_replaceCode, nullptr);
    m_replacingCode.reset();
    if (save) {
        save();
    }
    // Needed even though a completed save notifies by itself: a save that returns early, for
    // instance because the manager is now off, would leave the question on screen.
    changed();
}

void PasswordListModel::cancelReplaceCode()
{
    m_replaceCode = nullptr;
    m_replacingCode.reset();
    changed();
}

void PasswordListModel::importOTP(const std::vector<OTPImportCandidate>& candidates)
{
    if (!managerOn() || refuseWhileClosed([this, candidates] { importOTP(candidates); })) {
        return;
    }
    m_controller.offerOTP(candidates, std::nullopt);
    m_importingOTP = false;
    changed();
}

void PasswordListModel::closeSheet()
{
    // Closes only the sheet on top, so one beneath it may appear. With no sheet open it returns
    // without notifying. When the last sheet closes, changed() also drops a parked save.
    switch (sheet()) {
    case Sheet::suggestionEditor:
        m_editingSuggestion.reset();
        break;
    case Sheet::loginEditor:
        m_editingRecord.reset();
        break;
    case Sheet::newLogin:
        m_newLogin.reset();
        break;
    case Sheet::addOTP:
        m_importingOTP = false;
        break;
    case Sheet::none:
        return;
    }
    changed();
}

void PasswordListModel::confirmDelete()
{
    if (m_deletingRecord) {
        // The card ids are taken before and after the deletion, because the place of the removed
        // card can no longer be found once it is gone.
        std::vector<QUuid> before;
        for (const Card& card : loginCards()) {
            before.push_back(card.id);
        }
        m_controller.deleteRecord(m_deletingRecord->id);
        std::vector<QUuid> after;
        for (const Card& card : loginCards()) {
            after.push_back(card.id);
        }
        // The login may not be among the visible cards, for example when the query hides it; the
        // search for a neighbour is then skipped.
        const auto place = std::find(before.begin(), before.end(), m_deletingRecord->id);
        FocusMove move;
        if (place != before.end()) {
            // With cards A, B, C and B deleted, this passes size 3 and place 1, and the test
            // accepts A and C because they are still in `after`. Indexes refer to `before`
            // throughout.
            const auto neighbour = FocusNavigation::neighbourAfterRemoval(
                before.size(), size_t(place - before.begin()), [&](size_t index) {
                    return std::find(after.begin(), after.end(), before[index]) != after.end();
                });
            if (neighbour) {
                move.card = before[*neighbour];
            }
        }
        // Without a surviving neighbour the first remaining card is taken. If no card is left the
        // move is still stored, without a card, which differs from having no move at all.
        if (!move.card && !after.empty()) {
            move.card = after.front();
        }
        m_focusMove = move;
    }
    m_deletingRecord.reset();
    changed();
}

// Hands the move out once and clears it, so building the cards again later does not pull the
// keyboard focus back a second time.
std::optional<PasswordListModel::FocusMove> PasswordListModel::takeFocusMove()
{
    return std::exchange(m_focusMove, std::nullopt);
}

void PasswordListModel::cancelDelete()
{
    m_deletingRecord.reset();
    changed();
}

void PasswordListModel::focus(const QUuid& id)
{
    // Does not notify the view; confirmNow() and saveRecord() call changed() after it.
    m_focusedRecordID = id;
}

void PasswordListModel::changed()
{
    // With no sheet open, the refusal and the parked save are dropped here, so the next sheet does
    // not start with an old message and an old save cannot run under it. This must happen before
    // onChange, which may read sheetRefusal().
    if (sheet() == Sheet::none) {
        m_sheetRefused = false;
        m_pendingSave = nullptr;
    }
    if (onChange) {
        onChange();
    }
}

} // namespace tambrel
