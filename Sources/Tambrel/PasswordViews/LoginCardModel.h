#pragma once

#include "OneTimeCodes/OTPConfiguration.h"

#include <QString>

#include <optional>

namespace tambrel {

// The texts of one login card, given by the password list for a saved login or a suggestion.
struct LoginCardContent
{
    QString service; // with the list's fallback already applied
    std::optional<QString> website;
    std::optional<QString> username;
    std::optional<QString> password;
    QString notes; // empty: none
    std::optional<OTPConfiguration> otp;
    QString status; // already translated; shown as given

    bool operator==(const LoginCardContent&) const = default;
};

// The rules of a login card: which rows it shows, whether the password is masked, the reveal
// button, and whether the live one-time code runs (only on screen, and only where the list allows
// it). The card knows nothing of the vault; it copies through the list's copy action.
//
// Thread: main thread only.
class LoginCardModel
{
public:
    LoginCardModel(LoginCardContent content, bool hidePasswords, bool refreshOTP);

    const LoginCardContent& content() const { return m_content; }
    bool hidePasswords() const { return m_hidePasswords; }
    bool refreshOTP() const { return m_refreshOTP; }
    bool revealed() const { return m_reveal; }
    bool isVisible() const { return m_visible; }

    bool showsWebsite() const;
    bool showsUsername() const;
    bool showsPassword() const;
    bool showsNotes() const { return !m_content.notes.isEmpty(); }
    // The password shows as bullets while passwords are hidden and not revealed.
    bool passwordMasked() const { return m_hidePasswords && !m_reveal; }
    // The eye button is there only while passwords are hidden.
    bool showsRevealButton() const { return m_hidePasswords; }
    // "Hide" while revealed, "Reveal" otherwise (translated): help text and accessibility label.
    QString revealButtonText() const;
    bool showsOTPCode() const { return m_content.otp.has_value() && m_refreshOTP && m_visible; }

    void toggleReveal() { m_reveal = !m_reveal; }
    // A change of the preference conceals a revealed password again.
    void setHidePasswords(bool hide);
    void setVisible(bool visible) { m_visible = visible; }

private:
    LoginCardContent m_content;
    bool m_hidePasswords = false;
    bool m_refreshOTP = false;
    bool m_reveal = false;
    bool m_visible = false;
};

} // namespace tambrel
