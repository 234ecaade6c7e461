#include "Worker/NativeOCRWorker.h"

#include <cstddef>
#include <cstdint>

// Whatever a worker writes, decoding its reply must fail cleanly or give a result within the
// reply limits that encodes and decodes back to itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tambrel;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto decoded = NativeOCRWorker::decodeReply(bytes);
    if (!decoded.ok()) {
        return 0;
    }
    if (decoded->codePayloads.size() > NativeOCRWorker::maximumCodePayloads ||
        (decoded->text && decoded->text->toUtf8().size() > NativeOCRWorker::maximumTextBytes)) {
        __builtin_trap();
    }
    const auto again = NativeOCRWorker::decodeReply(decoded->encode());
    if (!again.ok() || !(*again == *decoded)) {
        __builtin_trap();
    }
    return 0;
}
