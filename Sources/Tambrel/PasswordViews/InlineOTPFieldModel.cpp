/*
 * Turns typed text or an import result into one time-based generator and a validity flag. Text
 * goes from setText() to parse(), which ends in accept(), in reject() or in a list of accounts to
 * choose from. A found account is written back as a link through use() and setText(), so it meets
 * the same checks as typed text. Imports start in paste() and come back to load(), where the token
 * decides whether they still count.
 */
#include "PasswordViews/InlineOTPFieldModel.h"

#include "OneTimeCodes/OTPProvisioningParser.h"
#include "PasswordViews/PasswordViewTexts.h"

namespace tambrel {

InlineOTPFieldModel::InlineOTPFieldModel(std::optional<OTPConfiguration> configuration, bool valid,
                                         bool hidePasswords)
    : m_configuration(std::move(configuration)), m_valid(valid), m_hidePasswords(hidePasswords)
{
    if (m_configuration) {
        m_text = OTPProvisioningParser::editableText(*m_configuration);
    }
}

std::optional<QString> InlineOTPFieldModel::message() const
{
    if (!m_message) {
        return std::nullopt;
    }
    return PasswordViewTexts::translated(*m_message);
}

void InlineOTPFieldModel::setHidePasswords(bool hide)
{
    m_hidePasswords = hide;
    changed();
}

std::vector<QString> InlineOTPFieldModel::pickerOptions() const
{
    std::vector<QString> options{PasswordViewTexts::noChoiceLabel()};
    for (const OTPImportCandidate& candidate : m_candidates) {
        options.push_back(PasswordViewTexts::pairLabel(candidate.configuration.issuer,
                                                       candidate.configuration.accountName));
    }
    return options;
}

void InlineOTPFieldModel::setText(const QString& text)
{
    m_text = text;
    m_generation.renew();
    // load() returns early for a stale result and never lowers this flag, so it must fall here, or
    // the paste button would stay disabled.
    m_working = false;
    m_candidates.clear();
    m_selectedID.reset();
    parse(text);
}

void InlineOTPFieldModel::parse(const QString& text)
{
    // Only the parsed copy is trimmed; m_text keeps the spaces the user typed.
    const QString trimmed = text.trimmed();
    m_message.reset();
    if (trimmed.isEmpty()) {
        // A login without a one-time code is acceptable.
        m_configuration.reset();
        m_valid = true;
        changed();
        return;
    }
    if (trimmed.toLower().startsWith(QLatin1String("otpauth"))) {
        auto parsed = OTPProvisioningParser::parse(trimmed);
        if (!parsed.ok() || parsed.value().empty()) {
            reject(invalidSetupMessage);
            return;
        }
        // With several accounts nothing is accepted yet: the section stays invalid until choose()
        // picks one.
        if (parsed.value().size() >= 2) {
            m_candidates = std::move(parsed).value();
            m_selectedID.reset();
            m_valid = false;
            m_configuration.reset();
            changed();
            return;
        }
        accept(parsed.value().front().configuration);
        return;
    }
    // A bare key names no service or account, so the editor's texts go in with it.
    auto key = OTPProvisioningParser::parseSetupKey(trimmed, m_issuer, m_account);
    if (!key.ok()) {
        reject(invalidSetupMessage);
        return;
    }
    accept(key.value());
}

void InlineOTPFieldModel::accept(const OTPConfiguration& configuration)
{
    if (configuration.kind != OTPKind::totp) {
        reject(counterBasedMessage);
        return;
    }
    m_configuration = configuration;
    m_valid = true;
    m_message.reset();
    changed();
}

void InlineOTPFieldModel::use(OTPConfiguration configuration)
{
    if (configuration.issuer.isEmpty()) {
        configuration.issuer = m_issuer;
    }
    if (configuration.accountName.isEmpty()) {
        configuration.accountName = m_account;
    }
    // Setting the text parses the link again, which accepts the same generator (or refuses a
    // counter-based one) and forgets the found accounts.
    setText(OTPProvisioningParser::editableText(configuration));
}

void InlineOTPFieldModel::choose(const std::optional<QUuid>& candidateID)
{
    m_selectedID = candidateID;
    if (!candidateID) {
        changed();
        return;
    }
    for (const OTPImportCandidate& candidate : m_candidates) {
        if (candidate.id == *candidateID) {
            // use() takes its own copy, because setText() empties m_candidates. That also ends the
            // life of `candidate`, so the loop must return at once.
            use(candidate.configuration);
            return;
        }
    }
    changed();
}

void InlineOTPFieldModel::paste(const OTPImportOperation& operation)
{
    const QUuid token = m_generation.renew();
    // Set before the import runs: the result may arrive inside run(), and load() must have the
    // last word on this flag.
    m_working = true;
    m_message.reset();
    changed();
    m_generation.run(operation, token, [this](const QUuid& started, OTPImportResult result) {
        load(started, std::move(result));
    });
}

void InlineOTPFieldModel::load(const QUuid& token, OTPImportResult result)
{
    if (!m_generation.isCurrent(token)) {
        return; // stale: the user typed, chose, pasted again or closed the editor since
    }
    m_working = false;
    if (!result.ok()) {
        // A cancelled import stays silent. On any failure the text, generator and validity remain
        // as they were before the paste.
        if (result.error() != OTPImportError::cancelled) {
            m_message = QString::fromLatin1(importFailedMessage);
        }
        changed();
        return;
    }
    std::vector<OTPImportCandidate> candidates = std::move(result).value();
    if (candidates.empty()) {
        changed();
        return;
    }
    // A single account needs no picker and is taken directly.
    if (candidates.size() == 1) {
        use(candidates.front().configuration);
        return;
    }
    m_candidates = std::move(candidates);
    m_selectedID.reset();
    m_valid = false;
    m_configuration.reset();
    changed();
}

void InlineOTPFieldModel::reject(const char* message)
{
    // The text is left alone, so the user can correct it.
    m_valid = false;
    m_configuration.reset();
    m_message = QString::fromLatin1(message);
    changed();
}

void InlineOTPFieldModel::changed()
{
    if (onChange) {
        onChange();
    }
}

} // namespace tambrel
