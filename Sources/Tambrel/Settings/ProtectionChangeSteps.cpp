/*
 * Builds the callables that a protection change runs from the password store and the clipboard
 * store. Each step starts work in one of them and translates its result into the simple answer the
 * change expects: an outcome, a refusal text or a bool. The steps hold the stores by reference and
 * keep no state of their own.
 */
#include "Settings/ProtectionChangeSteps.h"

#include "PasswordManager/PasswordManagerStore.h"
#include "Settings/ArchiveProtectionChange.h"
#include "Store/ClipboardStore.h"
#include "Store/ProtectionChangeRecord.h"

#include <QLoggingCategory>

namespace tambrel {
namespace {

Q_LOGGING_CATEGORY(lcProtectionChange, "com.pelgrove.Tambrel.protection")

} // namespace

ProtectionChangeSteps ProtectionChangeSteps::of(PasswordManagerStore& passwords, ClipboardStore& store)
{
    ProtectionChangeSteps steps;
    steps.openHistory = [&store](Opened opened) {
        // The first step of a change the user asked for: a keyring that refused the key before
        // (its unlock prompt cancelled) is asked again by this change, which may show its prompt,
        // never answered for the user from that refusal.
        store.archive().askKeyringAgain();
        // No value means the history is open. Otherwise the store's own sentence for the error is
        // passed on, or a general message when it has none for it.
        store.openHistory([opened = std::move(opened)](const Expected<std::monostate, HistoryRunError>& result) {
            if (result) {
                opened(std::nullopt);
                return;
            }
            opened(ClipboardStore::refusalMessage(result.error())
                       .value_or(ArchiveProtectionChange::vaultFailureMessage()));
        });
    };
    // This move can say why it failed, so its outcome carries a cause; the two moves below report
    // only success or failure.
    steps.moveVault = [&passwords](ArchiveProtectionMode to, Done done) {
        passwords.migrateProtection(
            to, [done = std::move(done), &passwords](const PasswordManagerStore::MigrationResult& result) {
                if (result) {
                    done(true);
                    return;
                }
                done(Outcome::failed(passwords.migrationFailureCause(result.error())));
            });
    };
    steps.moveHistory = [&store](ArchiveProtectionMode to, Done done) {
        store.changeProtection(
            to, [done = std::move(done)](const Expected<std::monostate, HistoryRunError>& result) {
                done(result.ok());
            });
    };
    steps.moveVaultBack = [&passwords](ArchiveProtectionMode to, Done done) {
        passwords.rollbackProtection(
            to, [done = std::move(done)](const PasswordManagerStore::MigrationResult& result) {
                done(result.ok());
            });
    };
    // A mode writes the record and no value removes it. With persistence off nothing is touched
    // and the step counts as done. A failure is logged here and also returned as false, which
    // leaves the decision to the caller.
    steps.record = [&store](std::optional<ArchiveProtectionMode> target) {
        if (!store.persistenceEnabled()) {
            return true;
        }
        const ProtectionChangeRecord record(store.archive().directoryURL);
        auto done = target ? record.write(*target) : record.remove();
        if (!done) {
            qCWarning(lcProtectionChange) << "protection change record:" << done.error().message();
        }
        return done.ok();
    };
    return steps;
}

} // namespace tambrel
