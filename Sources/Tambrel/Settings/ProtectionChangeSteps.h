#pragma once

#include "Archive/ArchiveProtectionMode.h"

#include <functional>

namespace tambrel {

class ClipboardStore;
class PasswordManagerStore;

// The three moves a change of archive protection is made of, each reporting once on the main
// thread whether it succeeded: the vault to the new mode, the history to the new mode, and the
// vault back when the history could not follow. A plain value of callables.
struct ProtectionChangeSteps
{
    using Done = std::function<void(bool succeeded)>;
    using Step = std::function<void(ArchiveProtectionMode to, Done done)>;

    Step moveVault;
    Step moveHistory;
    Step moveVaultBack;

    // The moves of the real controllers, which must outlive every step started.
    static ProtectionChangeSteps of(PasswordManagerStore& passwords, ClipboardStore& store);
};

} // namespace tambrel
