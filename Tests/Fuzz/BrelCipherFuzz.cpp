#include "Archive/BrelCipher.h"
#include "Foundation/Crypto.h"

#include <cstddef>
#include <cstdint>

// Opening an archive file under a fixed key must fail cleanly or give a supported document that
// seals and opens again to the same value. Random bytes almost never authenticate, so the first
// input byte chooses between opening the input as a file and opening a file whose authentic
// plaintext is the rest of the input, which drives the decoder and the schema check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QByteArray key(tambrel::BrelCipher::keyByteCount, '\x5c');
    if (size == 0) {
        return 0;
    }
    const QByteArrayView rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    QByteArray file;
    if (data[0] & 1) {
        file = rest.toByteArray();
    } else {
        static const QByteArray nonce(12, '\x01');
        auto sealed = tambrel::Crypto::aesGcmSeal(key, rest, QByteArrayView(nonce));
        if (!sealed) {
            __builtin_trap();
        }
        file = *sealed;
    }
    auto opened = tambrel::BrelCipher::open(file, key);
    if (!opened.ok()) {
        return 0;
    }
    if (opened->schemaVersion < 1 || opened->schemaVersion > 2) {
        __builtin_trap();
    }
    auto resealed = tambrel::BrelCipher::seal(*opened, key);
    if (!resealed.ok()) {
        __builtin_trap();
    }
    auto again = tambrel::BrelCipher::open(*resealed, key);
    if (!again.ok() || !(*again == *opened)) {
        __builtin_trap();
    }
    return 0;
}
