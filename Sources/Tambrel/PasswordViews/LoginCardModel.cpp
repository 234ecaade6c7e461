/*
 * Derives what a login card shows from its fixed content and a few flags. It sends no
 * notifications, so whoever changes a flag must redraw afterwards.
 */
#include "PasswordViews/LoginCardModel.h"

#include <QCoreApplication>

namespace tambrel {

namespace {

// An empty string counts as absent, so it yields no row.
bool present(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

LoginCardModel::LoginCardModel(LoginCardContent content, bool hidePasswords, bool refreshOTP)
    : m_content(std::move(content)), m_hidePasswords(hidePasswords), m_refreshOTP(refreshOTP)
{
}

bool LoginCardModel::showsWebsite() const
{
    return present(m_content.website);
}

bool LoginCardModel::showsUsername() const
{
    return present(m_content.username);
}

bool LoginCardModel::showsPassword() const
{
    return present(m_content.password);
}

QString LoginCardModel::revealButtonText() const
{
    return m_reveal ? QCoreApplication::translate("PasswordViews", "Hide")
                    : QCoreApplication::translate("PasswordViews", "Reveal");
}

void LoginCardModel::setHidePasswords(bool hide)
{
    // Setting the same value again leaves a revealed password revealed.
    if (hide != m_hidePasswords) {
        m_reveal = false;
    }
    m_hidePasswords = hide;
}

} // namespace tambrel
