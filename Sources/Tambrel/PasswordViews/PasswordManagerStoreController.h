#pragma once

#include "PasswordViews/PasswordListController.h"

namespace tambrel {

class PasswordManagerStore;

// The password views' controller in the application: every call goes to the password-manager
// controller, and its published changes (logins, suggestions, scan progress, the message line, the
// vault opening or closing) come out as `changed`.
//
// Thread: main thread only. The store must outlive this object.
class PasswordManagerStoreController final : public PasswordListController
{
    Q_OBJECT

public:
    explicit PasswordManagerStoreController(PasswordManagerStore& store, QObject* parent = nullptr);

    const std::vector<PasswordRecord>& records() const override;
    const std::vector<PasswordSuggestion>& suggestions() const override;
    bool isScanningHistory() const override;
    int64_t scannedHistoryCount() const override;
    int64_t historyScanTotal() const override;
    std::optional<QString> message() const override;
    bool isVaultOpen() const override;
    ArchiveProtectionMode protectionMode() const override;
    std::optional<QString> keyMissing() const override;
    void retryOpening() override;
    bool isOpening() const override;

    std::optional<PasswordRecord> confirm(const PasswordSuggestion& suggestion) override;
    bool attach(const OTPConfiguration& configuration, const QUuid& recordID) override;
    void offerOTP(const std::vector<OTPImportCandidate>& candidates,
                  const std::optional<QUuid>& sourceClipID) override;
    void add(const PasswordRecord& record) override;
    void updateSuggestion(const PasswordSuggestion& suggestion) override;
    void deleteRecord(const QUuid& id) override;
    void dismiss(const PasswordSuggestion& suggestion) override;

private:
    PasswordManagerStore& m_store;
};

} // namespace tambrel
