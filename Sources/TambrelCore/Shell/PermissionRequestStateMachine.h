#pragma once

namespace tambrel {

enum class PermissionRequestPhase
{
    idle,
    presented,
    awaitingSystem,
    granted,
    declined,
};

// What the owner does after a transition: nothing, keep the settings that depend on the
// permission (it is there), or revert them.
enum class PermissionRequestEffect
{
    none,
    commit,
    rollback,
};

// One Accessibility permission request. Only a pending request (presented or awaiting the
// system prompt) can be granted by observation or declined; present() restarts a request from any
// phase and reset() ends it. A plain value; used on the main thread by its owner.
struct PermissionRequestStateMachine
{
    PermissionRequestPhase phase = PermissionRequestPhase::idle;

    // The request is shown to the user; granted at once when the permission is already there.
    [[nodiscard]] PermissionRequestEffect present(bool alreadyGranted);
    // The user asked for the system prompt; only a presented or waiting request moves.
    void beginSystemRequest();
    // The permission was read again (`trusted` is its current state).
    [[nodiscard]] PermissionRequestEffect observeTrust(bool trusted);
    // The user declined (decline button or window closed).
    [[nodiscard]] PermissionRequestEffect declineExplicitly();
    void reset();

    bool operator==(const PermissionRequestStateMachine&) const = default;

private:
    bool isPending() const;
};

} // namespace tambrel
