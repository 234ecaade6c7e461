/*
 * Holds the typed password and confirmation and derives the sheet's texts, validity and hand-over
 * from them. The setters only store; length, validity and help are worked out afresh at each call,
 * so there is no cached state to keep in step. Submitting and cancelling empty both stored texts
 * before the receiver is called.
 */
#include "Settings/HistoryTransferPasswordSheetModel.h"

#include "Foundation/Crypto.h"
#include "Foundation/UnicodeText.h"
#include "Settings/SettingsText.h"

#include <utility>

namespace tambrel {

HistoryTransferPasswordSheetModel::HistoryTransferPasswordSheetModel(HistoryTransferPrompt prompt)
    : m_prompt(std::move(prompt))
{
}

HistoryTransferPasswordSheetModel::~HistoryTransferPasswordSheetModel()
{
    wipeTexts();
}

QString HistoryTransferPasswordSheetModel::symbolName() const
{
    return isExport() ? QStringLiteral("lock.doc") : QStringLiteral("doc.badge.arrow.up");
}

QString HistoryTransferPasswordSheetModel::title() const
{
    return isExport() ? SettingsText::localized("Protect exported history")
                      : SettingsText::localized("Unlock imported history");
}

QString HistoryTransferPasswordSheetModel::message() const
{
    return isExport()
               ? SettingsText::localized(
                     "Choose a password for this portable encrypted backup. Harnix does not store it.")
               : SettingsText::localized("Enter the password used when this clipboard history was exported.");
}

QString HistoryTransferPasswordSheetModel::confirmationPlaceholder() const
{
    return SettingsText::localized("Confirm password");
}

QString HistoryTransferPasswordSheetModel::mainButtonTitle() const
{
    return isExport() ? SettingsText::localized("Export") : SettingsText::localized("Import");
}

void HistoryTransferPasswordSheetModel::setPassword(const QString& password)
{
    // Assigning alone would let go of the old text with its characters still in memory, so it is
    // wiped first. The sheet calls this at each edit.
    Crypto::wipe(m_password);
    m_password = password;
}

void HistoryTransferPasswordSheetModel::setConfirmation(const QString& confirmation)
{
    Crypto::wipe(m_confirmation);
    m_confirmation = confirmation;
}

int64_t HistoryTransferPasswordSheetModel::passwordLength() const
{
    // Composed first, so that a letter typed as base plus combining accent counts the same as its
    // single-code-point form. The composed copy is a password too, hence the wipe below.
    QString composed = UnicodeText::toNfc(m_password);
    const int64_t length = UnicodeText::characterCount(composed);
    Crypto::wipe(composed);
    return length;
}

bool HistoryTransferPasswordSheetModel::isValid() const
{
    if (passwordLength() < minimumPasswordLength) {
        return false;
    }
    // An import has no second field, so only the length counts there.
    return !isExport() || UnicodeText::canonicallyEqual(m_password, m_confirmation);
}

QString HistoryTransferPasswordSheetModel::passwordHelp() const
{
    // With 3 characters typed the length message wins even if the confirmation differs too; with 8
    // and an empty confirmation, an export reports the mismatch.
    if (!m_password.isEmpty() && passwordLength() < minimumPasswordLength) {
        return SettingsText::localized("Use at least %1 characters.")
            .arg(SettingsText::number(minimumPasswordLength));
    }
    if (isExport()) {
        if (!m_password.isEmpty() && !UnicodeText::canonicallyEqual(m_password, m_confirmation)) {
            return SettingsText::localized("Passwords do not match.");
        }
        return SettingsText::localized("You will need this password to import the history.");
    }
    return SettingsText::localized("The archive is verified before your current history changes.");
}

bool HistoryTransferPasswordSheetModel::helpIsWarning() const
{
    // True in just the cases where passwordHelp() returns the length or the mismatch sentence, so
    // a new rule must go into isValid() and passwordHelp() together.
    return !m_password.isEmpty() && !isValid();
}

bool HistoryTransferPasswordSheetModel::submit()
{
    if (!isValid()) {
        return false;
    }
    // Moved out, not copied: the buffer this model held is the one wiped below, once the receiver
    // (who keeps its own reference as long as it needs it) has it.
    QString password = std::exchange(m_password, QString());
    // m_password is already empty, so this is for the confirmation. Coming before onSubmit, it
    // leaves both stored texts empty while the receiver runs.
    wipeTexts();
    if (onSubmit) {
        onSubmit(password);
    }
    Crypto::wipe(password);
    return true;
}

void HistoryTransferPasswordSheetModel::cancel()
{
    wipeTexts();
    if (onCancel) {
        onCancel();
    }
}

void HistoryTransferPasswordSheetModel::wipeTexts()
{
    // Wiped before being cleared, since clear() alone would drop the buffer without overwriting
    // it.
    Crypto::wipe(m_password);
    Crypto::wipe(m_confirmation);
    m_password.clear();
    m_confirmation.clear();
}

} // namespace tambrel
