#pragma once

#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"
#include "PasswordViews/InlineOTPFieldModel.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tambrel {

class Clock;

// The rules of the sheet that shows and edits one login: a saved login, a new blank login, or a
// suggestion of any kind. It keeps its own copy of the fields, checks them, and hands the result
// to one of two callbacks; it never touches the vault. When edit access goes away while it is
// open, the fields become read-only, the save buttons go, and "Copy Draft" keeps what was typed.
//
// "Copy Draft" holds the password and the one-time-code secret, so `onCopy` must be the host's
// copy action for sensitive text (secret hint and delayed clearing), as for every value here.
//
// Thread: main thread only. The clock must outlive the model.
class LoginEditorModel
{
public:
    enum class Mode
    {
        newLogin,
        savedLogin,
        suggestion,    // a new login or password update to review
        otpAttachment, // a suggestion that attaches a one-time-code generator
    };

    // What the presenter gives: the login or suggestion, and the fields' start values.
    struct Setup
    {
        std::optional<PasswordRecord> record;
        std::optional<PasswordSuggestion> suggestion;
        std::vector<PasswordRecord> records; // targets of an attachment
        bool isNew = false;
        bool canEdit = true;
        bool hidePasswords = false;
        QString service;
        QString website;
        QString username;
        QString password;
        QString notes;
        std::optional<OTPConfiguration> otp;
        std::optional<QUuid> targetID;
    };

    using CopyAction = std::function<void(const QString&)>;
    using SaveRecordAction = std::function<void(const PasswordRecord&)>;
    using SaveSuggestionAction = std::function<void(const PasswordSuggestion&, bool confirm)>;

    LoginEditorModel(Setup setup, CopyAction onCopy, SaveRecordAction onSaveRecord,
                     SaveSuggestionAction onSaveSuggestion, const Clock& clock);

    Mode mode() const;
    // "Add Login" or "Login Details".
    QString title() const;

    const QString& service() const { return m_service; }
    const QString& website() const { return m_website; }
    const QString& username() const { return m_username; }
    const QString& password() const { return m_password; }
    const QString& notes() const { return m_notes; }
    const std::optional<OTPConfiguration>& otp() const { return m_otpField.configuration(); }
    bool otpValid() const { return m_otpField.valid(); }
    const std::optional<QUuid>& targetID() const { return m_targetID; }
    const std::vector<PasswordRecord>& records() const { return m_setup.records; }
    bool canEdit() const { return m_canEdit; }
    bool beganWithEditAccess() const { return m_setup.canEdit; }
    bool hidePasswords() const { return m_hidePasswords; }
    InlineOTPFieldModel& otpField() { return m_otpField; }
    const InlineOTPFieldModel& otpField() const { return m_otpField; }

    void setService(const QString& service);
    void setWebsite(const QString& website) { m_website = website; }
    void setUsername(const QString& username);
    void setPassword(const QString& password) { m_password = password; }
    void setNotes(const QString& notes) { m_notes = notes; }
    void setTargetID(const std::optional<QUuid>& id) { m_targetID = id; }
    // The presenter's edit access, which may change while the sheet is open.
    void setCanEdit(bool canEdit);
    void setHidePasswords(bool hide);

    // "Choose a login", then "<service> — <user name>" per target of an attachment.
    std::vector<QString> targetOptions() const;
    // Earlier passwords of the login as it was when the sheet opened, newest first.
    std::vector<SecretVersion> previousPasswordsNewestFirst() const;

    // Whether the draft may be saved.
    bool valid() const;

    // The bottom bar.
    bool showsCopyDraft() const { return !m_canEdit && m_setup.canEdit; }
    QString dismissTitle() const; // "Cancel" or "Close"
    bool showsApplyChanges() const { return m_canEdit && m_setup.suggestion.has_value(); }
    bool applyChangesEnabled() const;
    bool showsSave() const { return m_canEdit; }
    QString saveTitle() const; // "Attach OTP", "Save Login" or "Save"
    bool saveEnabled() const { return valid(); }

    // Builds the saved login or the edited suggestion and hands it to its callback; nothing while
    // the draft is invalid or edit access is gone.
    void save(bool confirm);
    void applyChanges() { save(false); }
    // The draft as text: service, "url: ", "u: ", "p: ", "otp: " lines, then the notes.
    QString draftText() const;
    // Copies the draft through the sensitive copy action; the sheet stays open.
    void copyDraft();

private:
    Setup m_setup;
    CopyAction m_onCopy;
    SaveRecordAction m_onSaveRecord;
    SaveSuggestionAction m_onSaveSuggestion;
    const Clock& m_clock;
    QString m_service;
    QString m_website;
    QString m_username;
    QString m_password;
    QString m_notes;
    std::optional<QUuid> m_targetID;
    bool m_canEdit = true;
    bool m_hidePasswords = false;
    InlineOTPFieldModel m_otpField;
};

} // namespace tambrel
