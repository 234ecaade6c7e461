#include "Shell/BundleInfo.h"

#include <cstddef>
#include <cstdint>

// An information file comes from whatever folder sits where a bundle is expected: reading it must
// never crash, and a document that is not well-formed yields no values at all.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tambrel;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const BundleInfo info = BundleInfo::parseInfoPlist(bytes);
    const bool any = info.identifier || info.name || info.version || info.distribution || info.executable;
    if (any && !bytes.contains("<plist")) {
        __builtin_trap();
    }
    return 0;
}
