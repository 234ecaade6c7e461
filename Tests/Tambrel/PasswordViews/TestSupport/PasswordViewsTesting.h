/*
 * Lets tests of the password views run without a vault, a moving clock or real image recognition.
 * A test fills the controller's public fields, drives a view, then reads the changed lists and the
 * logged calls and arguments. Edits that alter a list emit changed() only once the list is
 * complete, so a listening view re-reads a finished state. The builder functions use fixed dates
 * and secrets, while records and suggestions get a new id on each call. The recognizer guards its
 * counters with a mutex, so it can also be asked from a worker thread.
 */
#pragma once

#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"
#include "Foundation/Base64.h"
#include "Foundation/Clock.h"
#include "Foundation/UrlReference.h"
#include "OneTimeCodes/OTPConfiguration.h"
#include "PasswordViews/PasswordListController.h"
#include "Recognition/ImageTextRecognizer.h"
#include "TestSupport/OTPTestSupport.h"
#include "TestSupport/ProtobufWriter.h"

#include <QString>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Fixtures of the password views' tests: a clock set by hand, an in-memory controller that records
// every call, a recognizer with a scripted answer, and sample logins and setups.
namespace tambrel::testing {

// RFC 6238's SHA-1 seed.
inline const QByteArray rfcSecret = "12345678901234567890";

inline Date unixDate(double seconds)
{
    return dateFromUnixSeconds(seconds);
}

// Time stands still until set() is called, so a code or countdown computed from now() stays the
// same however long the test takes.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(Date at = unixDate(1'700'000'000)) : m_at(at) {}
    Date now() const override { return m_at; }
    void set(Date at) { m_at = at; }

private:
    Date m_at;
};

// With the RFC seed, SHA-1 and a 30-second step, the codes are the last six digits of the RFC's
// eight-digit SHA-1 test values. The counter of 0 plays no part in a time-based code.
inline OTPConfiguration totp(QString issuer = QStringLiteral("Example"),
                             QString account = QStringLiteral("alice"))
{
    return OTPConfiguration(rfcSecret, std::move(issuer), std::move(account), OTPAlgorithm::sha1, 6, 30,
                            OTPKind::totp, 0);
}

// The id is random, so two records built from equal arguments still differ for code that compares
// ids. The fixed date is 100 seconds earlier than the one in sampleSuggestion().
inline PasswordRecord sampleRecord(QString service, QString username, QString password, QString notes = {})
{
    return PasswordRecord(QUuid::createUuid(), std::move(service), QStringLiteral("https://example.org"),
                          std::move(username), std::move(password), {}, std::nullopt, std::move(notes),
                          unixDate(1'600'000'000));
}

// A nullopt service, user name or password makes a suggestion that the fake controller's confirm()
// refuses.
inline PasswordSuggestion sampleSuggestion(PasswordSuggestionKind kind, std::optional<QString> service,
                                           std::optional<QString> username, std::optional<QString> password)
{
    return PasswordSuggestion(QUuid::createUuid(), kind, std::move(service), std::nullopt,
                              std::move(username), std::move(password), std::nullopt,
                              PasswordSuggestionConfidence::high, QStringLiteral("test"), {},
                              unixDate(1'600'000'100));
}

// An authenticator export link of one page holding one account per (issuer, name) pair: TOTP, or
// HOTP for the indices listed in `counterBased`.
inline QString migrationLink(const std::vector<std::pair<QByteArray, QByteArray>>& accounts,
                             const std::vector<size_t>& counterBased = {})
{
    QByteArray page;
    int seed = 0;
    for (size_t index = 0; index < accounts.size(); ++index) {
        const auto& [issuer, name] = accounts[index];
        const bool hotp = std::find(counterBased.begin(), counterBased.end(), index) != counterBased.end();
        // Each account gets its own 20-byte secret: 19 shared bytes and one letter, so index 0
        // ends in 'A' and index 1 in 'B'. Accounts with the same issuer and name can thus still be
        // told apart.
        const QByteArray secret = QByteArray("1234567890abcdefghij").left(19) + char('A' + seed++);
        const QByteArray account = bytesField(1, secret) + bytesField(2, name) + bytesField(3, issuer) +
                                   varintField(4, 1) + varintField(5, 1) + varintField(6, hotp ? 1 : 2);
        // Field 1 is written once per account; a repeated protobuf message is just its entries one
        // after the other. An empty account list leaves a page with only the fields added after
        // the loop.
        page += bytesField(1, account);
    }
    page += varintField(2, 1) + varintField(3, 1) + varintField(4, 0) + varintField(5, 7);
    // Base64 may contain '+', '/' and '='. Unescaped, a '+' in a query can be read as a space and
    // would corrupt the page.
    return QStringLiteral("otpauth-migration://offline?data=") +
           UrlReference::percentEncode(QString::fromStdString(Base64::encode(page)),
                                       UrlReference::Component::queryValue);
}

// The arguments go into the link without percent-encoding, so callers must pass text that is valid
// in a URL. Both are filled in by one arg() call, which keeps a "%2" inside the issuer from being
// replaced by the account.
inline QString totpLink(const QString& issuer, const QString& account)
{
    // "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ" is the RFC seed in Base32.
    return QStringLiteral("otpauth://totp/%1:%2?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=%1")
        .arg(issuer, account);
}

// The controller's side of the views, in memory. Confirmation succeeds only for suggestions that
// have a service, a user name and a password, like the vault.
class FakePasswordListController final : public PasswordListController
{
public:
    std::vector<PasswordRecord> recordList;
    std::vector<PasswordSuggestion> suggestionList;
    bool scanning = false;
    int64_t scanned = 0;
    int64_t total = 0;
    std::optional<QString> messageLine;
    bool vaultOpen = true;
    ArchiveProtectionMode mode = ArchiveProtectionMode::keychain;
    int retries = 0;
    // Method names in call order, refused confirmations included. retryOpening() is not listed
    // here; it only raises retries.
    std::vector<QString> calls;
    std::vector<std::vector<OTPImportCandidate>> offered;
    std::vector<std::pair<OTPConfiguration, QUuid>> attached;
    std::vector<PasswordSuggestion> updated;

    const std::vector<PasswordRecord>& records() const override { return recordList; }
    const std::vector<PasswordSuggestion>& suggestions() const override { return suggestionList; }
    bool isScanningHistory() const override { return scanning; }
    int64_t scannedHistoryCount() const override { return scanned; }
    int64_t historyScanTotal() const override { return total; }
    std::optional<QString> message() const override { return messageLine; }
    bool isVaultOpen() const override { return vaultOpen; }
    ArchiveProtectionMode protectionMode() const override { return mode; }
    void retryOpening() override { ++retries; }

    // The call is logged before the check, so a refused one shows in calls but changes no list and
    // emits nothing. An empty password is refused like a missing one, while an empty service or
    // user name passes.
    std::optional<PasswordRecord> confirm(const PasswordSuggestion& suggestion) override
    {
        calls.push_back(QStringLiteral("confirm"));
        if (!suggestion.serviceName || !suggestion.username || !suggestion.password ||
            suggestion.password->isEmpty()) {
            return std::nullopt;
        }
        // Built in full before the erase below, because the argument may refer to an element of
        // suggestionList.
        PasswordRecord record(QUuid::createUuid(), *suggestion.serviceName, suggestion.website,
                              *suggestion.username, *suggestion.password, {}, suggestion.otp,
                              suggestion.notes.value_or(QString()), suggestion.createdAt);
        recordList.insert(recordList.begin(), record);
        std::erase_if(suggestionList, [&](const PasswordSuggestion& s) { return s.id == suggestion.id; });
        emit changed();
        return record;
    }
    // Reports success for any record id, known or not, and leaves recordList as it is; tests look
    // at attached instead.
    bool attach(const OTPConfiguration& configuration, const QUuid& recordID) override
    {
        calls.push_back(QStringLiteral("attach"));
        attached.emplace_back(configuration, recordID);
        return true;
    }
    // The record id is dropped, so a test can check which candidates were offered but not for
    // which record.
    void offerOTP(const std::vector<OTPImportCandidate>& candidates, const std::optional<QUuid>&) override
    {
        calls.push_back(QStringLiteral("offerOTP"));
        offered.push_back(candidates);
    }
    void add(const PasswordRecord& record) override
    {
        calls.push_back(QStringLiteral("add"));
        // Erasing by id first makes this an insert or a replacement: an edited record moves to the
        // front and never appears twice.
        std::erase_if(recordList, [&](const PasswordRecord& r) { return r.id == record.id; });
        recordList.insert(recordList.begin(), record);
        emit changed();
    }
    // Only logs the new version; suggestionList keeps the old one and changed() is not emitted.
    void updateSuggestion(const PasswordSuggestion& suggestion) override
    {
        calls.push_back(QStringLiteral("updateSuggestion"));
        updated.push_back(suggestion);
    }
    void deleteRecord(const QUuid& id) override
    {
        calls.push_back(QStringLiteral("deleteRecord"));
        std::erase_if(recordList, [&](const PasswordRecord& r) { return r.id == id; });
        // Emitted even when no record had this id, so a signal alone does not prove that something
        // was deleted.
        emit changed();
    }
    void dismiss(const PasswordSuggestion& suggestion) override
    {
        calls.push_back(QStringLiteral("dismiss"));
        std::erase_if(suggestionList, [&](const PasswordSuggestion& s) { return s.id == suggestion.id; });
        emit changed();
    }
};

// Answers every recognition with a fixed result (or failure) and counts the calls; the QR pass
// alone answers with the result's codes and no text.
class ScriptedRecognizer final : public ImageTextRecognizer
{
public:
    // Passing nullopt makes both recognition methods return the scripted error.
    explicit ScriptedRecognizer(std::optional<ImageRecognitionResult> answer) : m_answer(std::move(answer)) {}

    Expected<ImageRecognitionResult, std::string> recognize(QByteArrayView) const override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        ++m_textPasses;
        if (!m_answer) {
            return std::string("scripted failure");
        }
        return *m_answer;
    }
    Expected<ImageRecognitionResult, std::string> recognizeCodes(QByteArrayView) const override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        if (!m_answer) {
            return std::string("scripted failure");
        }
        // Text is dropped and its failure flag cleared, since a pass that never ran cannot fail.
        // One recognize() and one recognizeCodes() give calls() == 2 and textPasses() == 1.
        return ImageRecognitionResult(std::nullopt, m_answer->codePayloads, false, m_answer->codesFailed);
    }
    // Every recognition, with or without text.
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The recognitions that ran the text pass.
    int textPasses() const
    {
        std::lock_guard lock(m_mutex);
        return m_textPasses;
    }

private:
    std::optional<ImageRecognitionResult> m_answer;
    // Mutable, like the counters, because the recognition methods are const. m_answer is not
    // changed after construction; the lock is there for the counts.
    mutable std::mutex m_mutex;
    mutable int m_calls = 0;
    mutable int m_textPasses = 0;
};

} // namespace tambrel::testing
