#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

namespace tambrel {

// A folder that private files must not be kept in: it, or a folder above it, belongs to another
// user or can be changed by others, who could then read, plant or replace what is kept there.
struct UntrustedFolder
{
    enum class Reason
    {
        otherOwner,                // owned by another user (`owner`)
        writableByOthers,          // group or other users may create, rename or delete entries in it
        writableThroughAccessList, // an access control list lets another user or group do so (or
                                   // holds what cannot be read, so that nobody can tell)
    };

    QString folder; // the folder at fault, with symbolic links resolved
    Reason reason = Reason::otherOwner;
    uid_t owner = 0;
    unsigned mode = 0;  // its permission bits
    bool above = false; // a folder above the one checked, not that folder itself

    bool operator==(const UntrustedFolder&) const = default;

    // What is wrong, naming the folder, and how to put it right, to follow "Harnix cannot start"
    // (or "Harnix: "). `chooser` is what chooses the folder checked (such as "XDG_DATA_HOME"), for
    // the advice to choose another where the folder at fault is not the user's to change.
    [[nodiscard]] QString message(const QString& chooser) const;
};

// The check ssh and gpg make of their folders, for the folders Harnix keeps its files in.
struct FolderTrust
{
    // Checks `folder` and every folder above it up to `home`, or up to the first folder owned by
    // root (for root itself: up to its home). The folder itself must belong to `user` (while it
    // does not exist yet, it will be made private); the folders above it to `user` or root. None
    // may be writable by group or others, through its mode bits or through an entry of its access
    // control list for another user or group, except a folder of root with the sticky bit that is
    // not the home (/tmp), where others cannot move or delete what is not theirs, and a group that is
    // the user's private one (its primary group, named after it, with no other member, and no other
    // account's primary group), which only the user can write through. Symbolic links on the way
    // are resolved first, so the folders checked are the ones the files really land in.
    // Nothing when all is well. Accounts are looked up through the system's account databases;
    // thread-safe.
    [[nodiscard]] static std::optional<UntrustedFolder> check(const QString& folder, const QString& home,
                                                              uid_t user);
    // The same for this process's user and home folder.
    [[nodiscard]] static std::optional<UntrustedFolder> check(const QString& folder);
};

} // namespace tambrel
