/*
 * Compares one representation and converts it to and from JSON. ClipItem calls toJson and
 * readFields for each element of its list, so the keys used here are part of the stored clip
 * format.
 */
#include "History/ClipRepresentation.h"

#include "Foundation/RecordCoding.h"
#include "Foundation/SimdJsonObjectReader.h"
#include "Foundation/SimdJsonOnDemandReader.h"
#include "Foundation/UnicodeText.h"

namespace tambrel {

bool ClipRepresentation::operator==(const ClipRepresentation& other) const
{
    // Identifiers are compared by canonical equivalence, whereas ContentClassifier::hash uses
    // their exact UTF-8 bytes, so equal representations can still hash differently if an
    // identifier is composed differently.
    return itemIndex == other.itemIndex && UnicodeText::canonicallyEqual(typeIdentifier, other.typeIdentifier) &&
           data == other.data;
}

Json ClipRepresentation::toJson() const
{
    Json j = Json::object();
    j["itemIndex"] = itemIndex;
    j["typeIdentifier"] = JsonWrite::string(typeIdentifier);
    j["data"] = JsonWrite::bytes(data);
    return j;
}

ClipRepresentation ClipRepresentation::fromJson(const Json& value)
{
    return readFields(JsonObjectReader(value, "ClipRepresentation"));
}

template <class Reader>
ClipRepresentation ClipRepresentation::readFields(const Reader& r)
{
    ClipRepresentation rep;
    rep.itemIndex = r.requiredInt64("itemIndex");
    rep.typeIdentifier = RecordCoding::shared(r.requiredString("typeIdentifier"));
    rep.data = r.requiredBytes("data");
    return rep;
}

// ClipItem::readFields calls this template from another source file with the same three readers,
// so each of them must be instantiated here.
template ClipRepresentation ClipRepresentation::readFields(const JsonObjectReader&);
template ClipRepresentation ClipRepresentation::readFields(const SimdJsonObjectReader&);
template ClipRepresentation ClipRepresentation::readFields(const SimdJsonOnDemandReader&);

} // namespace tambrel
