#include "Settings/ArchiveProtectionChange.h"

#include "Shell/AppPreferences.h"
#include "Store/ClipboardStore.h"
#include "Store/EncryptedArchiveStore.h"
#include "Store/ProtectionChangeRecord.h"

#include <QPointer>

namespace tambrel {

ArchiveProtectionChange::ArchiveProtectionChange(AppPreferences& preferences, ClipboardStore& store,
                                                 ProtectionChangeSteps steps, ArchiveProtectionMode from,
                                                 ArchiveProtectionMode to)
    : QObject(&store), m_preferences(preferences), m_steps(std::move(steps)), m_from(from), m_to(to)
{
}

ArchiveProtectionChange* ArchiveProtectionChange::start(AppPreferences& preferences, ClipboardStore& store,
                                                        ProtectionChangeSteps steps, ArchiveProtectionMode to)
{
    if (running(store)) {
        return nullptr;
    }
    const ArchiveProtectionMode from =
        ArchiveProtectionModes::fromPreference(preferences.archiveProtectionModeID());
    auto* change = new ArchiveProtectionChange(preferences, store, std::move(steps), from, to);
    change->run();
    return change;
}

ArchiveProtectionChange* ArchiveProtectionChange::running(ClipboardStore& store)
{
    for (ArchiveProtectionChange* change :
         store.findChildren<ArchiveProtectionChange*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!change->m_ended) {
            return change;
        }
    }
    return nullptr;
}

QString ArchiveProtectionChange::vaultFailureMessage(const QString& cause)
{
    const QString failure = QStringLiteral(
        "Harnix could not change password-vault protection. Existing archives were left unchanged.");
    return cause.isEmpty() ? failure : failure + u' ' + cause;
}

QString ArchiveProtectionChange::historyFailureMessage()
{
    return QStringLiteral("Harnix could not change archive protection. Existing archives were restored.");
}

QString ArchiveProtectionChange::recordFailureMessage()
{
    return QStringLiteral("Harnix could not change archive protection because it could not write in its "
                          "data folder. Existing archives were left unchanged.");
}

QString ArchiveProtectionChange::rollbackFailureMessage()
{
    return QStringLiteral(
        "Harnix could not change archive protection. The clipboard history was left unchanged, "
        "but the password vault could not be moved back to its former protection.");
}

QString ArchiveProtectionChange::recordLeftSentence(const QString& recordPath)
{
    return QStringLiteral("Its note of the change, “%1”, could not be removed either: remove it before "
                          "Harnix starts again, so that the next start moves nothing.")
        .arg(EncryptedArchiveStore::shownPath(recordPath));
}

QString ArchiveProtectionChange::withRecordSettled(const QString& failure, bool recordSettled) const
{
    if (recordSettled) {
        return failure;
    }
    const auto* store = qobject_cast<const ClipboardStore*>(parent());
    return failure + u' ' + recordLeftSentence(ProtectionChangeRecord(store->archive().directoryURL).url());
}

bool ArchiveProtectionChange::withdrawRecord()
{
    // The files stay where they were: the record goes, or, when it cannot be removed, names the
    // mode they stay in, which a start finishes by moving nothing.
    return record(std::nullopt) || record(m_from);
}

void ArchiveProtectionChange::run()
{
    QPointer<ArchiveProtectionChange> self(this);
    if (m_steps.openHistory) {
        // Nothing moves before the history's files have been read.
        m_steps.openHistory([self](std::optional<QString> refusal) {
            if (!self) {
                return;
            }
            if (refusal) {
                self->end(std::move(refusal));
                return;
            }
            self->moveAll();
        });
        return;
    }
    moveAll();
}

bool ArchiveProtectionChange::record(std::optional<ArchiveProtectionMode> target)
{
    return !m_steps.record || m_steps.record(target);
}

void ArchiveProtectionChange::moveAll()
{
    // Without the record a start that follows a stop half-way could not tell a move under way from
    // a setting that was reset, so nothing moves before it is written.
    if (!record(m_to)) {
        end(recordFailureMessage());
        return;
    }
    QPointer<ArchiveProtectionChange> self(this);
    m_steps.moveVault(m_to, [self](const ProtectionChangeSteps::Outcome& vaultMoved) {
        if (!self) {
            return;
        }
        if (!vaultMoved.succeeded) {
            // The vault stays readable in its old mode's file.
            self->end(self->withRecordSettled(vaultFailureMessage(vaultMoved.cause), self->withdrawRecord()));
            return;
        }
        self->m_steps.moveHistory(self->m_to, [self](const ProtectionChangeSteps::Outcome& historyMoved) {
            if (!self) {
                return;
            }
            if (historyMoved.succeeded) {
                self->m_preferences.setArchiveProtectionModeID(ArchiveProtectionModes::rawValue(self->m_to));
                // A record that cannot be removed is settled by the next start, which finds the
                // setting and the files in the same mode.
                (void)self->record(std::nullopt);
                self->end(std::nullopt);
                return;
            }
            self->m_steps.moveVaultBack(self->m_from, [self](const ProtectionChangeSteps::Outcome& restored) {
                const bool vaultRestored = restored.succeeded;
                if (!self) {
                    return;
                }
                // A vault that could not be moved back is brought to the mode the setting names
                // by the next start, as a change under way.
                const bool settled = vaultRestored ? self->withdrawRecord() : self->record(self->m_from);
                self->end(self->withRecordSettled(
                    vaultRestored ? historyFailureMessage() : rollbackFailureMessage(), settled));
            });
        });
    });
}

void ArchiveProtectionChange::end(std::optional<QString> failure)
{
    // No longer running for anyone told below; the store still owns it until it is deleted.
    m_ended = true;
    emit finished(failure);
    deleteLater();
}

} // namespace tambrel
