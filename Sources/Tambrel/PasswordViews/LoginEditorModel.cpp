/*
 * Holds the draft of one login apart from the setup it came from, answers what the sheet may offer
 * for it, and builds the result to hand out. The setup stays as it was given, so save() edits a
 * copy of the original record or suggestion and what the sheet does not show is carried over.
 * Service, user name, edit access and masking are also passed on to the one-time-code field, which
 * must stay in step with the draft. A save reaches at most one of the two callbacks.
 */
#include "PasswordViews/LoginEditorModel.h"

#include "Foundation/Clock.h"
#include "OneTimeCodes/OTPProvisioningParser.h"
#include "PasswordViews/PasswordViewTexts.h"

namespace tambrel {

// `m_setup` is declared first and so is initialized first; the other members must read from it,
// since `setup` is already moved from.
LoginEditorModel::LoginEditorModel(Setup setup, CopyAction onCopy, SaveRecordAction onSaveRecord,
                                   SaveSuggestionAction onSaveSuggestion, const Clock& clock)
    : m_setup(std::move(setup)), m_onCopy(std::move(onCopy)), m_onSaveRecord(std::move(onSaveRecord)),
      m_onSaveSuggestion(std::move(onSaveSuggestion)), m_clock(clock), m_service(m_setup.service),
      m_website(m_setup.website), m_username(m_setup.username), m_password(m_setup.password),
      m_notes(m_setup.notes), m_targetID(m_setup.targetID), m_canEdit(m_setup.canEdit),
      m_hidePasswords(m_setup.hidePasswords), m_otpField(m_setup.otp, true, m_setup.hidePasswords)
{
    m_otpField.setIssuer(m_service);
    m_otpField.setAccount(m_username);
    m_otpField.setCanEdit(m_canEdit);
}

LoginEditorModel::Mode LoginEditorModel::mode() const
{
    // A suggestion decides the mode before `isNew` is looked at, whereas title() goes by `isNew`
    // alone.
    if (m_setup.suggestion) {
        return m_setup.suggestion->kind.which() == PasswordSuggestionKind::Case::otpAttachment
                   ? Mode::otpAttachment
                   : Mode::suggestion;
    }
    return m_setup.isNew ? Mode::newLogin : Mode::savedLogin;
}

QString LoginEditorModel::title() const
{
    return PasswordViewTexts::translated(m_setup.isNew ? "Add Login" : "Login Details");
}

// The service also serves as the issuer of the one-time code, and the user name as its account, so
// they are changed together.
void LoginEditorModel::setService(const QString& service)
{
    m_service = service;
    m_otpField.setIssuer(service);
}

void LoginEditorModel::setUsername(const QString& username)
{
    m_username = username;
    m_otpField.setAccount(username);
}

void LoginEditorModel::setCanEdit(bool canEdit)
{
    m_canEdit = canEdit;
    m_otpField.setCanEdit(canEdit);
}

void LoginEditorModel::setHidePasswords(bool hide)
{
    m_hidePasswords = hide;
    m_otpField.setHidePasswords(hide);
}

std::vector<QString> LoginEditorModel::targetOptions() const
{
    return PasswordViewTexts::loginOptions(m_setup.records);
}

std::vector<SecretVersion> LoginEditorModel::previousPasswordsNewestFirst() const
{
    if (!m_setup.record) {
        return {};
    }
    const auto& stored = m_setup.record->previousPasswords;
    // New entries are appended by save(), so the stored order is oldest first: a, b, c comes out
    // as c, b, a.
    return std::vector<SecretVersion>(stored.rbegin(), stored.rend());
}

// The one-time-code field must be valid in every mode. An attachment then needs a target and a
// configuration, and its service, user name and password are not checked.
bool LoginEditorModel::valid() const
{
    if (!otpValid()) {
        return false;
    }
    if (mode() == Mode::otpAttachment) {
        return m_targetID.has_value() && otp().has_value();
    }
    // The password counts as typed: a single space is a password.
    return !m_service.trimmed().isEmpty() && !m_username.trimmed().isEmpty() && !m_password.isEmpty();
}

QString LoginEditorModel::dismissTitle() const
{
    return PasswordViewTexts::translated(m_canEdit ? "Cancel" : "Close");
}

bool LoginEditorModel::applyChangesEnabled() const
{
    // Looser than valid() for an attachment: with a valid code but no target chosen, Apply Changes
    // is enabled and Save is not.
    return valid() || (mode() == Mode::otpAttachment && otpValid());
}

QString LoginEditorModel::saveTitle() const
{
    switch (mode()) {
    case Mode::otpAttachment:
        return PasswordViewTexts::translated("Attach OTP");
    case Mode::suggestion:
        return PasswordViewTexts::translated("Save Login");
    case Mode::newLogin:
    case Mode::savedLogin:
        break;
    }
    return PasswordViewTexts::translated("Save");
}

void LoginEditorModel::save(bool confirm)
{
    if (!m_canEdit) {
        return;
    }
    if (m_setup.suggestion) {
        // The same conditions that enable the two buttons, checked again because save() can be
        // called directly.
        if (confirm ? !valid() : !applyChangesEnabled()) {
            return;
        }
        PasswordSuggestion edited = *m_setup.suggestion;
        edited.serviceName = m_service;
        // An empty website is stored as absent, not as an empty string.
        edited.website = m_website.isEmpty() ? std::nullopt : std::optional<QString>(m_website);
        edited.username = m_username;
        edited.password = m_password;
        edited.notes = m_notes;
        edited.otp = otp();
        if (edited.kind.which() == PasswordSuggestionKind::Case::otpAttachment) {
            // The target may still be absent here when the changes are applied without confirming.
            edited.kind = PasswordSuggestionKind::otpAttachment(m_targetID);
        }
        if (m_onSaveSuggestion) {
            m_onSaveSuggestion(edited, confirm);
        }
        return;
    }
    // A new login needs a record in the setup as well, because the result starts as a copy of it.
    // `confirm` has no effect on this path.
    if (!m_setup.record || !valid()) {
        return;
    }
    PasswordRecord edited = *m_setup.record;
    // Must run before the password and date are overwritten below. Changing "a" to "b" files "a"
    // with the record's previous updatedAt; an unchanged or empty old password is not filed.
    if (m_password != edited.password && !edited.password.isEmpty()) {
        edited.previousPasswords.emplace_back(QUuid::createUuid(), edited.password, edited.updatedAt);
    }
    edited.serviceName = m_service.trimmed();
    edited.website = m_website.isEmpty() ? std::nullopt : std::optional<QString>(m_website);
    edited.username = m_username;
    edited.password = m_password;
    edited.notes = m_notes;
    edited.otp = otp();
    edited.updatedAt = m_clock.now();
    if (m_onSaveRecord) {
        m_onSaveRecord(edited);
    }
}

QString LoginEditorModel::draftText() const
{
    // Without a configuration the "otp: " line stays, with nothing after its label.
    const QString link = otp() ? OTPProvisioningParser::editableText(*otp()) : QString();
    return m_service + QLatin1String("\nurl: ") + m_website + QLatin1String("\nu: ") + m_username +
           QLatin1String("\np: ") + m_password + QLatin1String("\notp: ") + link + QLatin1Char('\n') +
           m_notes;
}

// Edit access is not asked for, since the button appears just when that access has been lost.
void LoginEditorModel::copyDraft()
{
    if (m_onCopy) {
        m_onCopy(draftText());
    }
}

} // namespace tambrel
