#pragma once

#include "Foundation/JsonCoding.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tambrel {

// One pasteboard representation of a clip: which item carried it, its type identifier
// (for example "public.utf8-plain-text" or "public.png") and its raw bytes.
struct ClipRepresentation
{
    int64_t itemIndex = 0; // from 0; never negative
    QString typeIdentifier;
    QByteArray data;

    bool operator==(const ClipRepresentation& other) const;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h).
    static ClipRepresentation fromJson(const Json& value);
    // The decoding rules, written once for every object reader (JsonObjectReader,
    // SimdJsonObjectReader).
    template <class Reader>
    static ClipRepresentation readFields(const Reader& reader);
};

} // namespace tambrel
