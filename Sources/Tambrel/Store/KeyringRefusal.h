#pragma once

namespace tambrel {

// Why the keyring did not give a key, as the messages tell the cases apart
// (ArchiveKeyMessages::keyringRefusal sorts a KeychainKeyStoreError into one).
enum class KeyringRefusal
{
    locked,     // locked, or it refused (its unlock prompt cancelled or not shown)
    waiting,    // no answer in time: most often its unlock prompt is up and nobody answered yet
    notRunning, // no keyring on this session
    noKey,      // it does not hold the key
    noRandom,   // a new key could not be made (the random source failed)
    unreadable, // it answered in a way Harnix cannot read
};

} // namespace tambrel
