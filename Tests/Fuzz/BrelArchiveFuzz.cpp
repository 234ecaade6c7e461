#include "History/BrelArchive.h"

#include <cstddef>
#include <cstdint>

// Decoding arbitrary bytes as a history document must fail cleanly or round-trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto decoded = tambrel::BrelArchive::decode(bytes);
    if (decoded.ok()) {
        auto again = tambrel::BrelArchive::decode(decoded->encode());
        if (!again.ok() || !(*again == *decoded)) {
            __builtin_trap();
        }
    }
    return 0;
}
