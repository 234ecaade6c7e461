#pragma once

#include "Archive/ArchiveProtectionMode.h"
#include "Settings/ProtectionChangeSteps.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tambrel {

class AppPreferences;
class ClipboardStore;

// One change of archive protection, run as a chain on the main thread: the history's files are
// opened first when they were not (or the change is refused with the reason), then the vault moves
// (the history's move removes the key file it would still need), then the history; when the
// history cannot follow, the vault is moved back. The protection setting is written only after
// both moves succeeded. A record in the data folder says that the change is under way, from
// before the first move until the setting names the mode that holds the files.
//
// The chain belongs to the history store (it is the store's child) and not to any window, so it
// runs to its end, setting included, when the settings window closes meanwhile; at most one chain
// runs per store, and it counts as busy from its first step to its last. It deletes itself after
// telling `finished`. The preferences must outlive it. Main thread only.
class ArchiveProtectionChange final : public QObject
{
    Q_OBJECT

public:
    // Starts a change to `to` from the mode the setting names; nothing (null) while another change
    // of this store runs.
    static ArchiveProtectionChange* start(AppPreferences& preferences, ClipboardStore& store,
                                          ProtectionChangeSteps steps, ArchiveProtectionMode to);
    // The change running for `store`, if any.
    static ArchiveProtectionChange* running(ClipboardStore& store);

    ArchiveProtectionMode target() const { return m_to; }

    // `cause`: the sentence of the vault's move that says why and what to do, added when given.
    static QString vaultFailureMessage(const QString& cause = QString());
    static QString historyFailureMessage();
    static QString rollbackFailureMessage();
    static QString recordFailureMessage();
    // Added to the failure when the record of a change that did not happen could neither be
    // removed nor made to name the mode the files stay in.
    static QString recordLeftSentence(const QString& recordPath);

signals:
    // The end of the chain: no message after success, else the sentence for the user.
    void finished(const std::optional<QString>& failure);

private:
    ArchiveProtectionChange(AppPreferences& preferences, ClipboardStore& store, ProtectionChangeSteps steps,
                            ArchiveProtectionMode from, ArchiveProtectionMode to);
    void run();
    void moveAll();
    bool record(std::optional<ArchiveProtectionMode> target);
    // After a failure that left the files in the old mode: false when the record still names the
    // new one.
    bool withdrawRecord();
    QString withRecordSettled(const QString& failure, bool recordSettled) const;
    void end(std::optional<QString> failure);

    AppPreferences& m_preferences;
    ProtectionChangeSteps m_steps;
    ArchiveProtectionMode m_from;
    ArchiveProtectionMode m_to;
    bool m_ended = false;
};

} // namespace tambrel
