#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"
#include "History/ClipKind.h"
#include "History/ClipRepresentation.h"
#include "History/CredentialClassification.h"
#include "History/TextContentFormat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace tambrel {

class SmartSearch;

// One clip of the history: a plain value. The fields marked "fixed" are set when the clip is
// built and are not changed afterwards; the "mutable" ones are updated by the history engine, the
// recognition results and the upgrade passes.
struct ClipItem
{
    QUuid id;                                     // fixed
    Date createdAt = 0;                           // fixed
    Date lastUsedAt = 0;                          // mutable
    ClipKind kind = ClipKind::text;               // fixed
    bool isFavorite = false;                      // mutable
    QString title;                                // fixed
    QString preview;                              // fixed
    std::optional<QString> sourceAppName;         // fixed
    std::optional<QString> sourceBundleIdentifier; // fixed
    QString contentHash;                          // fixed: SHA-256 of the representations, 64 lower-case hex digits
    int64_t byteCount = 0;                        // fixed: total bytes of all representations
    std::vector<ClipRepresentation> representations; // fixed, in capture order
    std::optional<QByteArray> thumbnailData;      // fixed
    std::optional<int64_t> capturedFileSizeBytes; // mutable
    std::optional<int64_t> imagePixelWidth;       // mutable
    std::optional<int64_t> imagePixelHeight;      // mutable
    std::optional<int64_t> contentMetadataVersion; // mutable
    std::optional<CredentialClassification> credentialClassification; // mutable
    std::optional<QString> recognizedText;        // mutable
    std::optional<QStringList> recognizedCodePayloads; // mutable, in recognition order
    std::optional<int64_t> textRecognitionVersion; // mutable
    std::optional<bool> textRecognitionFailed;    // mutable
    std::optional<TextContentFormat> textFormat;  // mutable
    std::optional<int64_t> textFormatVersion;     // mutable

    ClipItem() = default;
    // The fields every clip has; an absent lastUsedAt becomes createdAt. Optional fields are
    // assigned afterwards.
    ClipItem(QUuid id, Date createdAt, std::optional<Date> lastUsedAt, ClipKind kind, bool isFavorite, QString title,
             QString preview, std::optional<QString> sourceAppName, std::optional<QString> sourceBundleIdentifier,
             QString contentHash, int64_t byteCount, std::vector<ClipRepresentation> representations);

    // The stored verdict; false without one.
    bool isCredential() const { return credentialClassification && credentialClassification->isCredential; }

    // Whether a search query matches the clip's title, preview, source, kind label, recognized
    // text, searchable QR-code text and format label. The query is parsed at every call; callers
    // that test many clips pass one parsed SmartSearch instead (same result).
    bool matches(QStringView query) const;
    bool matches(const SmartSearch& search) const;
    // The eight texts that search looks at, in that order; absent ones are empty.
    QStringList searchableFields() const;

    // Field-by-field equality: dates by exact value, bytes by content, text by canonical equivalence.
    bool operator==(const ClipItem& other) const;

    Json toJson() const;
    // Throws JsonDecodeFailure (see JsonCoding.h).
    static ClipItem fromJson(const Json& value);
    // The decoding rules, written once for every object reader (JsonObjectReader,
    // SimdJsonObjectReader).
    template <class Reader>
    static ClipItem readFields(const Reader& reader);
    // Strict decoding of one clip document.
    static Expected<ClipItem, JsonError> decode(QByteArrayView bytes);
    QByteArray encode() const { return serializeJson(toJson()); }
};

} // namespace tambrel
