#pragma once

#include "Archive/ArchiveProtectionMode.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace tambrel {

class ClipboardStore;
class PasswordManagerStore;

// The steps a change of archive protection is made of, each reporting once on the main thread:
// opening the history's files when they are not open yet (the move must not replace files it
// never read; a refusal comes with the sentence that says why), then the moves: the vault to the
// new mode, the history to the new mode, and the vault back when the history could not follow;
// around them, the record that a change is under way.
// A plain value of callables; a missing first step counts as opened.
struct ProtectionChangeSteps
{
    // How a move ended: succeeded, or failed, with the sentence that says why and what to do when
    // the move knows more than that it failed (the keyring is locked, say).
    struct Outcome
    {
        Outcome(bool succeeded) : succeeded(succeeded) {}
        static Outcome failed(QString cause)
        {
            Outcome outcome(false);
            outcome.cause = std::move(cause);
            return outcome;
        }

        // A step that only tells success from failure takes the outcome as a Bool.
        operator bool() const { return succeeded; }

        bool succeeded = false;
        QString cause;
    };
    using Done = std::function<void(Outcome outcome)>;
    using Step = std::function<void(ArchiveProtectionMode to, Done done)>;
    using Opened = std::function<void(std::optional<QString> refusal)>;

    Step moveVault;
    Step moveHistory;
    Step moveVaultBack;
    std::function<void(Opened opened)> openHistory;
    // Records the mode the files are being moved to before the first move (nothing: the change is
    // over, and the setting names the mode that holds them); false when the record could not be
    // written or removed. A missing step records nothing.
    std::function<bool(std::optional<ArchiveProtectionMode> target)> record;

    // The moves of the real controllers, which must outlive every step started.
    static ProtectionChangeSteps of(PasswordManagerStore& passwords, ClipboardStore& store);
};

} // namespace tambrel
