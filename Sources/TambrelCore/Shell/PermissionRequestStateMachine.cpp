/*
 * Moves one permission request through its phases and tells the owner what to do with the
 * dependent settings. A grant or a refusal leaves the pending phases, so repeated calls to
 * observeTrust() or declineExplicitly() return none until present() starts again.
 */
#include "Shell/PermissionRequestStateMachine.h"

namespace tambrel {

bool PermissionRequestStateMachine::isPending() const
{
    return phase == PermissionRequestPhase::presented || phase == PermissionRequestPhase::awaitingSystem;
}

PermissionRequestEffect PermissionRequestStateMachine::present(bool alreadyGranted)
{
    if (alreadyGranted) {
        phase = PermissionRequestPhase::granted;
        return PermissionRequestEffect::commit;
    }
    phase = PermissionRequestPhase::presented;
    return PermissionRequestEffect::none;
}

void PermissionRequestStateMachine::beginSystemRequest()
{
    if (isPending()) {
        phase = PermissionRequestPhase::awaitingSystem;
    }
}

PermissionRequestEffect PermissionRequestStateMachine::observeTrust(bool trusted)
{
    // An untrusted reading leaves the phase as it is, so the permission can be read repeatedly
    // while the request waits.
    if (trusted && isPending()) {
        phase = PermissionRequestPhase::granted;
        return PermissionRequestEffect::commit;
    }
    return PermissionRequestEffect::none;
}

PermissionRequestEffect PermissionRequestStateMachine::declineExplicitly()
{
    if (isPending()) {
        phase = PermissionRequestPhase::declined;
        return PermissionRequestEffect::rollback;
    }
    return PermissionRequestEffect::none;
}

void PermissionRequestStateMachine::reset()
{
    // Returns no effect, so resetting a pending request neither commits nor rolls back.
    phase = PermissionRequestPhase::idle;
}

} // namespace tambrel
