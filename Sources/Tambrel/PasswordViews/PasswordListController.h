#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Credentials/PasswordRecord.h"
#include "Credentials/PasswordSuggestion.h"
#include "OneTimeCodes/OTPImportCandidate.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace tambrel {

// What the password views ask of the password-manager controller: its published lists and scan
// progress, and the operations that change the vault. The views change the vault only through
// these. The application's implementation forwards to the password-manager controller; tests use
// an in-memory one.
//
// Thread: main thread only. `changed` is emitted after every change of what the getters answer.
class PasswordListController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~PasswordListController() override = default;

    virtual const std::vector<PasswordRecord>& records() const = 0;
    virtual const std::vector<PasswordSuggestion>& suggestions() const = 0;
    virtual bool isScanningHistory() const = 0;
    virtual int64_t scannedHistoryCount() const = 0;
    virtual int64_t historyScanTotal() const = 0;
    // The controller's message line: failures and progress notes; nothing when there is nothing
    // to say.
    virtual std::optional<QString> message() const = 0;
    // Whether the vault is open: false while its key cannot be had (a locked keyring, a key file
    // that cannot be read). A closed vault takes no change.
    virtual bool isVaultOpen() const = 0;
    // Where the vault's key lives.
    virtual ArchiveProtectionMode protectionMode() const = 0;
    // While the vault is closed because its key is gone (not locked away), the sentence that says
    // which key and what to do; nothing otherwise.
    virtual std::optional<QString> keyMissing() const { return std::nullopt; }
    // Tries again to open a vault that is not open; the outcome arrives as `changed`.
    virtual void retryOpening() = 0;
    // Whether such an attempt is under way; `changed` follows its end.
    virtual bool isOpening() const { return false; }

    // The saved login, or nothing when the vault refused (the controller then shows why).
    virtual std::optional<PasswordRecord> confirm(const PasswordSuggestion& suggestion) = 0;
    virtual bool attach(const OTPConfiguration& configuration, const QUuid& recordID) = 0;
    virtual void offerOTP(const std::vector<OTPImportCandidate>& candidates,
                          const std::optional<QUuid>& sourceClipID) = 0;
    // Adds the login or replaces the one with its id.
    virtual void add(const PasswordRecord& record) = 0;
    virtual void updateSuggestion(const PasswordSuggestion& suggestion) = 0;
    virtual void deleteRecord(const QUuid& id) = 0;
    virtual void dismiss(const PasswordSuggestion& suggestion) = 0;

signals:
    void changed();
};

} // namespace tambrel
