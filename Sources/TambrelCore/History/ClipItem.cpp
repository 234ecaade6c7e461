/*
 * Compares clips field by field and converts them to and from JSON. Decoding has one set of rules,
 * the readFields template: fromJson feeds it a parsed Json tree, while decode hands
 * decodeJsonDocumentFast one callback for a simdjson root and one for a Json tree, and both end in
 * readFields. Nested representations and the credential verdict are written and read by their own
 * types with the same reader type. The key texts in toJson and readFields must stay identical, and
 * a new field has to be added to both of them and to operator==, or it is lost on saving or
 * ignored in comparisons.
 */
#include "History/ClipItem.h"

#include "Foundation/RecordCoding.h"
#include "Foundation/SimdJsonObjectReader.h"
#include "Foundation/SimdJsonOnDemandReader.h"
#include "Foundation/UnicodeText.h"

namespace tambrel {

using RecordCoding::putOptional;
using RecordCoding::sameText;
using RecordCoding::sameTexts;

// The optional members not listed here start empty. An empty credentialClassification, for one, is
// what makes CredentialDetector::upgrade classify the clip.
ClipItem::ClipItem(QUuid id_, Date createdAt_, std::optional<Date> lastUsedAt_, ClipKind kind_, bool isFavorite_,
                   QString title_, QString preview_, std::optional<QString> sourceAppName_,
                   std::optional<QString> sourceBundleIdentifier_, QString contentHash_, int64_t byteCount_,
                   std::vector<ClipRepresentation> representations_)
    : id(id_), createdAt(createdAt_), lastUsedAt(lastUsedAt_.value_or(createdAt_)), kind(kind_), isFavorite(isFavorite_),
      title(std::move(title_)), preview(std::move(preview_)), sourceAppName(std::move(sourceAppName_)),
      sourceBundleIdentifier(std::move(sourceBundleIdentifier_)), contentHash(std::move(contentHash_)),
      byteCount(byteCount_), representations(std::move(representations_))
{
}

bool ClipItem::operator==(const ClipItem& o) const
{
    // Canonical equivalence means that "é" as the single character U+00E9 equals "e" followed by
    // U+0301. The representations are compared in their stored order, so two clips that hold the
    // same ones in a different order are unequal even where ContentClassifier::hash gives both the
    // same value. An absent thumbnail differs from a present but empty one.
    return id == o.id && createdAt == o.createdAt && lastUsedAt == o.lastUsedAt && kind == o.kind &&
           isFavorite == o.isFavorite && UnicodeText::canonicallyEqual(title, o.title) &&
           UnicodeText::canonicallyEqual(preview, o.preview) && sameText(sourceAppName, o.sourceAppName) &&
           sameText(sourceBundleIdentifier, o.sourceBundleIdentifier) &&
           UnicodeText::canonicallyEqual(contentHash, o.contentHash) && byteCount == o.byteCount &&
           representations == o.representations && thumbnailData == o.thumbnailData &&
           capturedFileSizeBytes == o.capturedFileSizeBytes && imagePixelWidth == o.imagePixelWidth &&
           imagePixelHeight == o.imagePixelHeight && contentMetadataVersion == o.contentMetadataVersion &&
           credentialClassification == o.credentialClassification && sameText(recognizedText, o.recognizedText) &&
           sameTexts(recognizedCodePayloads, o.recognizedCodePayloads) &&
           textRecognitionVersion == o.textRecognitionVersion && textRecognitionFailed == o.textRecognitionFailed &&
           textFormat == o.textFormat && textFormatVersion == o.textFormatVersion;
}

Json ClipItem::toJson() const
{
    Json j = Json::object();
    j["id"] = JsonWrite::uuid(id);
    j["createdAt"] = createdAt;
    j["lastUsedAt"] = lastUsedAt;
    // The kind is stored as text, not as its enum number, so reordering ClipKind does not change
    // the meaning of stored clips.
    j["kind"] = JsonWrite::string(ClipKinds::rawValue(kind));
    j["isFavorite"] = isFavorite;
    j["title"] = JsonWrite::string(title);
    j["preview"] = JsonWrite::string(preview);
    // An absent name leaves its key out of the object, while a present but empty one is written as
    // an empty string, so the two states stay distinct.
    if (sourceAppName) {
        j["sourceAppName"] = JsonWrite::string(*sourceAppName);
    }
    if (sourceBundleIdentifier) {
        j["sourceBundleIdentifier"] = JsonWrite::string(*sourceBundleIdentifier);
    }
    j["contentHash"] = JsonWrite::string(contentHash);
    j["byteCount"] = byteCount;
    // Written even when there are no representations, as [], because readFields requires the key.
    Json reps = Json::array();
    for (const ClipRepresentation& rep : representations) {
        reps.push_back(rep.toJson());
    }
    j["representations"] = std::move(reps);
    if (thumbnailData) {
        j["thumbnailData"] = JsonWrite::bytes(*thumbnailData);
    }
    putOptional(j, "capturedFileSizeBytes", capturedFileSizeBytes);
    putOptional(j, "imagePixelWidth", imagePixelWidth);
    putOptional(j, "imagePixelHeight", imagePixelHeight);
    putOptional(j, "contentMetadataVersion", contentMetadataVersion);
    if (credentialClassification) {
        j["credentialClassification"] = credentialClassification->toJson();
    }
    if (recognizedText) {
        j["recognizedText"] = JsonWrite::string(*recognizedText);
    }
    // A present list without payloads becomes [], which is not the same as leaving the key out.
    if (recognizedCodePayloads) {
        Json payloads = Json::array();
        for (const QString& payload : *recognizedCodePayloads) {
            payloads.push_back(JsonWrite::string(payload));
        }
        j["recognizedCodePayloads"] = std::move(payloads);
    }
    putOptional(j, "textRecognitionVersion", textRecognitionVersion);
    putOptional(j, "textRecognitionFailed", textRecognitionFailed);
    if (textFormat) {
        j["textFormat"] = JsonWrite::string(TextContentFormats::rawValue(*textFormat));
    }
    putOptional(j, "textFormatVersion", textFormatVersion);
    return j;
}

ClipItem ClipItem::fromJson(const Json& value)
{
    return readFields(JsonObjectReader(value, "ClipItem"));
}

// Starts from a default clip and fills it key by key. A failing read throws out of the function,
// so a partly filled clip never reaches the caller.
template <class Reader>
ClipItem ClipItem::readFields(const Reader& r)
{
    ClipItem c;
    c.id = r.requiredUuid("id");
    c.createdAt = r.requiredDate("createdAt");
    // Required here, unlike in the constructor, which falls back to createdAt; toJson writes the
    // key for every clip.
    c.lastUsedAt = r.requiredDate("lastUsedAt");
    // The word template is needed because the type of r depends on Reader; without it the compiler
    // would take the < for a comparison.
    c.kind = r.template requiredEnum<ClipKind>("kind", ClipKinds::fromRawValue);
    c.isFavorite = r.requiredBool("isFavorite");
    c.title = r.requiredString("title");
    c.preview = r.requiredString("preview");
    c.sourceAppName = RecordCoding::shared(r.optionalString("sourceAppName"));
    c.sourceBundleIdentifier = RecordCoding::shared(r.optionalString("sourceBundleIdentifier"));
    c.contentHash = r.requiredString("contentHash");
    c.byteCount = r.requiredInt64("byteCount");
    // A const reference suits readers that return a reference and readers that return a temporary,
    // whose life it extends to the end of the function.
    const auto& reps = r.requiredArray("representations");
    c.representations.reserve(reps.size());
    for (const auto& rep : reps) {
        // Each element gets a reader of the same type as the clip's own. Nothing here catches a
        // failure, so one malformed representation rejects the whole clip.
        c.representations.push_back(ClipRepresentation::readFields(Reader(rep, "ClipRepresentation")));
    }
    c.thumbnailData = r.optionalBytes("thumbnailData");
    c.capturedFileSizeBytes = r.optionalInt64("capturedFileSizeBytes");
    c.imagePixelWidth = r.optionalInt64("imagePixelWidth");
    c.imagePixelHeight = r.optionalInt64("imagePixelHeight");
    c.contentMetadataVersion = r.optionalInt64("contentMetadataVersion");
    // The verdict as a whole may be missing, but once the object is there both of its fields are
    // required.
    if (const auto classification = r.optionalObject("credentialClassification")) {
        c.credentialClassification =
            CredentialClassification::readFields(Reader(*classification, "CredentialClassification"));
    }
    c.recognizedText = r.optionalString("recognizedText");
    if (const auto payloads = r.optionalArray("recognizedCodePayloads")) {
        QStringList list;
        list.reserve(static_cast<qsizetype>(payloads->size()));
        for (const auto& payload : *payloads) {
            // Array elements have no key to look up, so they are converted directly and the path
            // text is passed along by hand.
            list.push_back(JsonValue::string(payload, "ClipItem.recognizedCodePayloads[]"));
        }
        c.recognizedCodePayloads = std::move(list);
    }
    c.textRecognitionVersion = r.optionalInt64("textRecognitionVersion");
    c.textRecognitionFailed = r.optionalBool("textRecognitionFailed");
    c.textFormat = r.template optionalEnum<TextContentFormat>("textFormat", TextContentFormats::fromRawValue);
    c.textFormatVersion = r.optionalInt64("textFormatVersion");
    return c;
}

// The template body is visible in this source file alone, so other source files can link only
// against the readers instantiated here. A further reader type needs its own line, here and for
// the two nested record types.
template ClipItem ClipItem::readFields(const JsonObjectReader&);
template ClipItem ClipItem::readFields(const SimdJsonObjectReader&);
template ClipItem ClipItem::readFields(const SimdJsonOnDemandReader&);

Expected<ClipItem, JsonError> ClipItem::decode(QByteArrayView bytes)
{
    // Both callbacks name the same record and reach the same readFields, so a document is held to
    // the same field rules whichever one runs.
    return decodeJsonDocumentFast<ClipItem>(
        bytes, [](SimdJsonObjectReader::Value root) { return readFields(SimdJsonObjectReader(root, "ClipItem")); },
        [](const Json& j) { return fromJson(j); });
}

} // namespace tambrel
