/*
 * Puts the password-manager store behind the controller interface that the list model and the
 * views work with. Each read is forwarded when it is called and nothing is cached here, so an
 * answer is as current as the store itself. Seven signals of the store come out as the one
 * `changed`, after which a listener reads again whatever it shows. Commands run straight on the
 * store, some of them on a copy of their argument.
 */
#include "PasswordViews/PasswordManagerStoreController.h"

#include "PasswordManager/PasswordManagerStore.h"

namespace tambrel {

PasswordManagerStoreController::PasswordManagerStoreController(PasswordManagerStore& store, QObject* parent)
    : PasswordListController(parent), m_store(store)
{
    // Signal to signal, with no slot between. Whatever a getter below reads needs its store signal
    // in this list; without it the views keep drawing the old value until something else changes.
    connect(&m_store, &PasswordManagerStore::recordsChanged, this, &PasswordListController::changed);
    connect(&m_store, &PasswordManagerStore::suggestionsChanged, this, &PasswordListController::changed);
    connect(&m_store, &PasswordManagerStore::scanProgressChanged, this, &PasswordListController::changed);
    connect(&m_store, &PasswordManagerStore::lastErrorChanged, this, &PasswordListController::changed);
    connect(&m_store, &PasswordManagerStore::vaultOpenChanged, this, &PasswordListController::changed);
    connect(&m_store, &PasswordManagerStore::protectionModeChanged, this, &PasswordListController::changed);
    connect(&m_store, &PasswordManagerStore::openingEnded, this, &PasswordListController::changed);
}

// The reference leads into the store's own list, so neither it nor an element of it may be kept
// across a call that changes the logins.
const std::vector<PasswordRecord>& PasswordManagerStoreController::records() const
{
    return m_store.records();
}

const std::vector<PasswordSuggestion>& PasswordManagerStoreController::suggestions() const
{
    return m_store.suggestions();
}

bool PasswordManagerStoreController::isScanningHistory() const
{
    return m_store.isScanningHistory();
}

int64_t PasswordManagerStoreController::scannedHistoryCount() const
{
    return m_store.scannedHistoryCount();
}

int64_t PasswordManagerStoreController::historyScanTotal() const
{
    return m_store.historyScanTotal();
}

std::optional<QString> PasswordManagerStoreController::message() const
{
    return m_store.lastError();
}

bool PasswordManagerStoreController::isVaultOpen() const
{
    return m_store.isVaultOpen();
}

ArchiveProtectionMode PasswordManagerStoreController::protectionMode() const
{
    return m_store.protectionMode();
}

std::optional<QString> PasswordManagerStoreController::keyMissing() const
{
    return m_store.keyMissing();
}

void PasswordManagerStoreController::retryOpening()
{
    // Retries a closed vault, and carries on as if access had just been granted once it opens.
    m_store.reconcileAccess();
}

// `openingEnded` is forwarded as well, so a listener learns that an attempt is over even when the
// vault stayed closed and `isVaultOpen` did not change.
bool PasswordManagerStoreController::isOpening() const
{
    return m_store.isOpening();
}

std::optional<PasswordRecord> PasswordManagerStoreController::confirm(const PasswordSuggestion& suggestion)
{
    // A copy: the store replaces its list, which the argument may belong to.
    const PasswordSuggestion copy = suggestion;
    return m_store.confirm(copy);
}

bool PasswordManagerStoreController::attach(const OTPConfiguration& configuration, const QUuid& recordID)
{
    return m_store.attach(configuration, recordID);
}

void PasswordManagerStoreController::offerOTP(const std::vector<OTPImportCandidate>& candidates,
                                              const std::optional<QUuid>& sourceClipID)
{
    m_store.offerOTP(candidates, sourceClipID);
}

void PasswordManagerStoreController::add(const PasswordRecord& record)
{
    // Copied as in `confirm`: the argument may refer into the list that is about to change.
    const PasswordRecord copy = record;
    m_store.add(copy);
}

void PasswordManagerStoreController::updateSuggestion(const PasswordSuggestion& suggestion)
{
    m_store.updateSuggestion(suggestion);
}

void PasswordManagerStoreController::deleteRecord(const QUuid& id)
{
    // The id may be a member of the very record being deleted, and a reference to it would dangle
    // once that record is gone.
    const QUuid copy = id;
    m_store.deleteRecord(copy);
}

void PasswordManagerStoreController::dismiss(const PasswordSuggestion& suggestion)
{
    m_store.dismiss(suggestion);
}

} // namespace tambrel
