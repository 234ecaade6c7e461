#pragma once

#include "Foundation/JsonCoding.h"

#include <cstdint>

namespace tambrel {

// The stored verdict of credential detection and the detector version that made it.
struct CredentialClassification
{
    int64_t detectorVersion = 0;
    bool isCredential = false;

    bool operator==(const CredentialClassification&) const = default;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h).
    static CredentialClassification fromJson(const Json& value);
    // The decoding rules, written once for every object reader (JsonObjectReader,
    // SimdJsonObjectReader).
    template <class Reader>
    static CredentialClassification readFields(const Reader& reader);
};

} // namespace tambrel
