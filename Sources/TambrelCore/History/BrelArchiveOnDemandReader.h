#pragma once

#include "Foundation/SimdJsonOnDemandReader.h"
#include "History/BrelArchive.h"

#include <simdjson.h>

#include <functional>

namespace tambrel {

namespace Crypto {
class WipeBehind; // Foundation/Crypto.h
}

// Reads a history document with simdjson's On-Demand parser under BrelArchive::readFields' rules,
// where it stands in a larger document too (the payload of a history export holds one). The clips
// are taken and decoded one by one as the parser reaches them, so no more than one clip's values
// are held beside the text; of repeated "items" the last one counts, as for every repeated key.
// Throws JsonDecodeFailure for anything the rules refuse. One thread; values borrow the document.
class BrelArchiveOnDemandReader
{
public:
    // Called with each clip's value before it is decoded; may throw JsonDecodeFailure to refuse it.
    using ClipCheck = std::function<void(const SimdJsonOnDemandReader::Value& clip)>;

    // `object` is the history document, a value of `document` at nesting `depth` (the top-level
    // value at 1). `wipe`, when given, is told at each clip that the text before it is no longer
    // needed; `checkClip`, when given, sees every clip first.
    static BrelArchive read(simdjson::ondemand::object& object, simdjson::ondemand::document& document,
                            int depth, Crypto::WipeBehind* wipe, const ClipCheck& checkClip = {});
};

} // namespace tambrel
