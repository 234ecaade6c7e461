#pragma once

#include "Credentials/PasswordRecord.h"
#include "PasswordViews/LatestImport.h"
#include "PasswordViews/OTPImport.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tambrel {

// The rules of the sheet that adds a one-time-code generator to a saved login, or brings in
// several accounts at once: setups come from the clipboard, a chosen QR image or a typed Base32 key.
// The sheet changes nothing itself; it hands its result to `onSave` or `onImport`.
//
// Every load's result is taken in as it arrives, whatever was typed or chosen meanwhile: a slow
// recognition still shows what it found, and a later result replaces an earlier one. The sheet
// shows its progress while any load is under way. Only the sheet going away drops the results
// still to come.
//
// Thread: main thread only. Completions hold the model weakly.
class AddOTPSheetModel
{
public:
    using SaveAction = std::function<void(const OTPConfiguration& configuration, const QUuid& recordID)>;
    using ImportAction = std::function<void(const std::vector<OTPImportCandidate>& candidates)>;

    AddOTPSheetModel(std::vector<PasswordRecord> records, SaveAction onSave, ImportAction onImport);

    const std::vector<PasswordRecord>& records() const { return m_records; }
    const std::optional<QUuid>& targetID() const { return m_targetID; }
    const QString& issuer() const { return m_issuer; }
    const QString& account() const { return m_account; }
    const QString& setupKey() const { return m_setupKey; }
    const std::vector<OTPImportCandidate>& candidates() const { return m_candidates; }
    const std::optional<QUuid>& selectedCandidateID() const { return m_selectedCandidateID; }
    const std::optional<QString>& messageKey() const { return m_message; }
    std::optional<QString> message() const;
    bool working() const { return m_working; }

    // "Choose a login", then "<service> — <user name>" per login.
    std::vector<QString> loginOptions() const;
    // "<issuer> — <account>" per candidate; the picker shows only while there are candidates.
    std::vector<QString> candidateOptions() const;
    bool showsCandidatePicker() const { return !m_candidates.empty(); }

    // Where the image chooser opens: the user's pictures folder when it exists, else the home folder
    // (never the process's working folder).
    static QString imageFolder();
    static QString imageFolder(const QString& pictures, const QString& home);

    // More than one candidate, or one page of a larger authenticator export.
    bool importsMultipleAccounts() const;
    // "Review <n> OTP Accounts" or "Add OTP".
    QString mainButtonTitle() const;
    bool mainButtonEnabled() const;
    // The main button: onImport with every candidate, or save().
    void activateMainButton();

    void setTargetID(const std::optional<QUuid>& id) { m_targetID = id; }
    void setIssuer(const QString& issuer);
    void setAccount(const QString& account);
    void setSetupKey(const QString& setupKey);
    void setSelectedCandidateID(const std::optional<QUuid>& id);

    // Runs an import; its result is taken in when it arrives.
    void load(const OTPImportOperation& operation);
    // Takes in a load's result unless the sheet went away since `token` was current.
    void finishLoad(const QUuid& token, OTPImportResult result);
    // Builds the generator from the chosen account or the typed key and hands it on.
    void save();
    // The sheet closes: results still under way are dropped.
    void disappear();

    // Told after every change that the view shows.
    std::function<void()> onChange;

    static constexpr const char* loadFailedMessage = "No supported OTP setup QR was found.";
    static constexpr const char* invalidKeyMessage = "The setup key is not valid Base32 data.";

private:
    void changed();

    std::vector<PasswordRecord> m_records;
    SaveAction m_onSave;
    ImportAction m_onImport;
    std::optional<QUuid> m_targetID;
    QString m_issuer;
    QString m_account;
    QString m_setupKey;
    std::vector<OTPImportCandidate> m_candidates;
    std::optional<QUuid> m_selectedCandidateID;
    std::optional<QString> m_message;
    bool m_working = false;
    // Loads started and not yet answered.
    int m_pendingLoads = 0;
    LatestImport m_import;
};

} // namespace tambrel
