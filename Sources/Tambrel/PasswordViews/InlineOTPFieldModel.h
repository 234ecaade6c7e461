#pragma once

#include "OneTimeCodes/OTPConfiguration.h"
#include "PasswordViews/LatestImport.h"
#include "PasswordViews/OTPImport.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tambrel {

// The rules of the one-time-code section of the login editor. The user types or pastes a Base32
// setup key or an otpauth link, or takes a setup from the clipboard; the section keeps the
// editor's generator and validity flag in step, offers a choice when a migration link holds
// several accounts, and accepts only time-based setups.
//
// The setup text holds the secret, so it is masked like a password while passwords are hidden
// (the field's own eye button shows it on demand, as for a password).
//
// Clipboard imports carry a token: typing, choosing, a new import or the field going away renew
// it, and a result that comes back with an older token changes nothing at all.
//
// Thread: main thread only. Import completions may run inside paste() or later; they hold the
// model weakly, so a result arriving after the model is gone is dropped.
class InlineOTPFieldModel
{
public:
    // The editor's generator and validity flag at opening; the text shows the generator's link
    // and is not parsed until it changes.
    InlineOTPFieldModel(std::optional<OTPConfiguration> configuration, bool valid, bool hidePasswords);

    // The two values the editor reads back.
    const std::optional<OTPConfiguration>& configuration() const { return m_configuration; }
    bool valid() const { return m_valid; }

    const QString& text() const { return m_text; }
    const std::vector<OTPImportCandidate>& candidates() const { return m_candidates; }
    const std::optional<QUuid>& selectedID() const { return m_selectedID; }
    // The untranslated English message; message() looks it up.
    const std::optional<QString>& messageKey() const { return m_message; }
    std::optional<QString> message() const;
    bool working() const { return m_working; }
    const QUuid& generation() const { return m_generation.token(); }

    // The editor's current service and user-name texts, used where a setup has none.
    void setIssuer(const QString& issuer) { m_issuer = issuer; }
    void setAccount(const QString& account) { m_account = account; }
    void setCanEdit(bool canEdit) { m_canEdit = canEdit; }
    bool canEdit() const { return m_canEdit; }
    bool pasteEnabled() const { return m_canEdit && !m_working; }

    // Masking of the setup text.
    void setHidePasswords(bool hide);
    bool masksText() const { return m_hidePasswords; }

    bool showsPicker() const { return m_candidates.size() >= 2; }
    // "Choose a login" for none, then "<issuer> — <account>" per candidate.
    std::vector<QString> pickerOptions() const;
    // The live code shows only for an accepted generator.
    bool showsCode() const { return m_configuration.has_value() && m_valid; }

    // A change of the text, typed or pasted: renews the token, ends a running import, forgets the
    // found accounts and parses the text.
    void setText(const QString& text);
    // Reads a text into generator, validity and message.
    void parse(const QString& text);
    // Takes a generator as the section's result; counter-based ones are refused.
    void accept(const OTPConfiguration& configuration);
    // Takes the generator of one found account, completed from the editor's texts.
    void use(OTPConfiguration configuration);
    // A choice in the "Detected account" picker (none: nothing happens).
    void choose(const std::optional<QUuid>& candidateID);
    // Runs the clipboard import under a fresh token.
    void paste(const OTPImportOperation& operation);
    // Takes in an import's result when `token` is still the current one.
    void load(const QUuid& token, OTPImportResult result);
    // The field goes away: results still under way are dropped.
    void disappear() { m_generation.renew(); }

    // Told after every change of state that the view shows.
    std::function<void()> onChange;

    static constexpr const char* invalidSetupMessage = "Enter a valid OTP setup key or link.";
    static constexpr const char* counterBasedMessage = "Use a TOTP setup QR or key.";
    static constexpr const char* importFailedMessage =
        "No valid OTP setup was found in the selected content.";

private:
    void reject(const char* message);
    void changed();

    std::optional<OTPConfiguration> m_configuration;
    bool m_valid = true;
    QString m_issuer;
    QString m_account;
    bool m_canEdit = true;
    bool m_hidePasswords = false;
    QString m_text;
    std::vector<OTPImportCandidate> m_candidates;
    std::optional<QUuid> m_selectedID;
    std::optional<QString> m_message;
    bool m_working = false;
    LatestImport m_generation;
};

} // namespace tambrel
