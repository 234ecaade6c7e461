/*
 * Holds what the sheet knows and decides what its main button does. Loads fill the candidate list,
 * typing fills the key fields, and activateMainButton() sends either the whole list to `onImport`
 * or one configuration with its target login to `onSave`. Loads may overlap: they share a token
 * and are counted, and disappear() renews the token so that late answers are ignored.
 */
#include "PasswordViews/AddOTPSheetModel.h"

#include "OneTimeCodes/OTPProvisioningParser.h"
#include "PasswordViews/PasswordViewTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace tambrel {

AddOTPSheetModel::AddOTPSheetModel(std::vector<PasswordRecord> records, SaveAction onSave,
                                   ImportAction onImport)
    : m_records(std::move(records)), m_onSave(std::move(onSave)), m_onImport(std::move(onImport))
{
}

// The message is stored as its untranslated key and put into words at each read, so messageKey()
// stays the same in any language.
std::optional<QString> AddOTPSheetModel::message() const
{
    if (!m_message) {
        return std::nullopt;
    }
    return PasswordViewTexts::translated(*m_message);
}

QString AddOTPSheetModel::imageFolder()
{
    return imageFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath());
}

// An empty path, a missing folder or a path that is a plain file falls back to `home`.
QString AddOTPSheetModel::imageFolder(const QString& pictures, const QString& home)
{
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : home;
}

std::vector<QString> AddOTPSheetModel::loginOptions() const
{
    return PasswordViewTexts::loginOptions(m_records);
}

std::vector<QString> AddOTPSheetModel::candidateOptions() const
{
    std::vector<QString> options;
    for (const OTPImportCandidate& candidate : m_candidates) {
        options.push_back(PasswordViewTexts::pairLabel(candidate.configuration.issuer,
                                                       candidate.configuration.accountName));
    }
    return options;
}

// A lone candidate with a batch size of 3 is one page of a larger export and counts as multiple;
// with no batch size the value is taken as 0 and it is a single account. An empty list gives
// false.
bool AddOTPSheetModel::importsMultipleAccounts() const
{
    if (m_candidates.size() > 1) {
        return true;
    }
    return m_candidates.size() == 1 && m_candidates.front().batchSize.value_or(0) > 1;
}

QString AddOTPSheetModel::mainButtonTitle() const
{
    if (importsMultipleAccounts()) {
        return PasswordViewTexts::translated("Review %1 OTP Accounts").arg(m_candidates.size());
    }
    return PasswordViewTexts::translated("Add OTP");
}

// The import of several accounts needs no target login, because `onImport` receives none. A single
// setup needs both a login and a source for its configuration.
bool AddOTPSheetModel::mainButtonEnabled() const
{
    if (importsMultipleAccounts()) {
        return true;
    }
    // The key is tested untrimmed: a key of spaces enables the button and then fails to parse.
    return m_targetID.has_value() && (m_selectedCandidateID.has_value() || !m_setupKey.isEmpty());
}

void AddOTPSheetModel::activateMainButton()
{
    if (!mainButtonEnabled()) {
        return;
    }
    if (importsMultipleAccounts()) {
        if (m_onImport) {
            m_onImport(m_candidates);
        }
        return;
    }
    save();
}

void AddOTPSheetModel::setIssuer(const QString& issuer)
{
    m_issuer = issuer;
    changed();
}

void AddOTPSheetModel::setAccount(const QString& account)
{
    m_account = account;
    changed();
}

void AddOTPSheetModel::setSetupKey(const QString& setupKey)
{
    m_setupKey = setupKey;
    changed();
}

void AddOTPSheetModel::setSelectedCandidateID(const std::optional<QUuid>& id)
{
    m_selectedCandidateID = id;
    changed();
}

// Counts the load before running it, so the count is right even if the operation answers before
// run() returns. With two loads under way the count is 2; the first answer lowers it to 1 and
// `working` stays true until the second.
void AddOTPSheetModel::load(const OTPImportOperation& operation)
{
    const QUuid token = m_import.token();
    ++m_pendingLoads;
    m_working = true;
    m_message.reset();
    changed();
    m_import.run(operation, token, [this](const QUuid& started, OTPImportResult result) {
        finishLoad(started, std::move(result));
    });
}

// A failed load keeps the candidates and the selection of an earlier one, while a successful load
// replaces both and selects its first candidate. A stale token returns before the count is
// touched, since disappear() has already set it to 0.
void AddOTPSheetModel::finishLoad(const QUuid& token, OTPImportResult result)
{
    if (!m_import.isCurrent(token)) {
        return;
    }
    m_pendingLoads = std::max(0, m_pendingLoads - 1);
    m_working = m_pendingLoads > 0;
    if (!result.ok()) {
        if (result.error() != OTPImportError::cancelled) {
            m_message = QString::fromLatin1(loadFailedMessage);
        }
        changed();
        return;
    }
    m_candidates = std::move(result).value();
    m_selectedCandidateID.reset();
    if (!m_candidates.empty()) {
        m_selectedCandidateID = m_candidates.front().id;
    }
    changed();
}

// The chosen candidate goes before the typed key, and its own issuer and account are used then,
// not the typed ones. The key is parsed only when no candidate matches; if that fails, the message
// is set and `onSave` is not called.
void AddOTPSheetModel::save()
{
    if (!m_targetID) {
        return;
    }
    std::optional<OTPConfiguration> configuration;
    if (m_selectedCandidateID) {
        for (const OTPImportCandidate& candidate : m_candidates) {
            if (candidate.id == *m_selectedCandidateID) {
                configuration = candidate.configuration;
                break;
            }
        }
    }
    if (!configuration) {
        auto parsed = OTPProvisioningParser::parseSetupKey(m_setupKey, m_issuer, m_account);
        if (!parsed.ok()) {
            m_message = QString::fromLatin1(invalidKeyMessage);
            changed();
            return;
        }
        configuration = std::move(parsed).value();
    }
    if (m_onSave) {
        m_onSave(*configuration, *m_targetID);
    }
}

// The token is renewed first, so answers to earlier loads no longer count as current. They will
// not lower the count any more, which is why it is reset here.
void AddOTPSheetModel::disappear()
{
    m_import.renew();
    m_pendingLoads = 0;
    m_working = false;
    changed();
}

void AddOTPSheetModel::changed()
{
    if (onChange) {
        onChange();
    }
}

} // namespace tambrel
