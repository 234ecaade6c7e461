#pragma once

#include "Foundation/JsonCoding.h"
#include "Foundation/UnicodeText.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small helpers shared by the records: equality of optional texts and of text lists by canonical
// equivalence, and reading and writing lists of texts and UUIDs. Pure and thread-safe.
namespace tambrel::RecordCoding {

inline bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || UnicodeText::canonicallyEqual(*a, *b);
}

bool sameTexts(const QStringList& a, const QStringList& b);

inline bool sameTexts(const std::optional<QStringList>& a, const std::optional<QStringList>& b)
{
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || sameTexts(*a, *b);
}

template <class T>
void putOptional(Json& j, const char* key, const std::optional<T>& value)
{
    if (value) {
        j[key] = *value;
    }
}
inline void putOptional(Json& j, const char* key, const std::optional<QString>& value)
{
    if (value) {
        j[key] = JsonWrite::string(*value);
    }
}

// The text, sharing its storage with an equal text decoded before on this thread: for names that
// repeat from record to record (source applications, type identifiers), so that a history of
// thousands of clips holds each once. Equal to the text given; short texts only.
QString shared(QString text);
inline std::optional<QString> shared(std::optional<QString> text)
{
    return text ? std::optional<QString>(shared(std::move(*text))) : std::nullopt;
}

Json uuidArray(const std::vector<QUuid>& ids);
Json stringArray(const QStringList& texts);

// Throw JsonDecodeFailure naming `context` and the element index when an element is not readable.
std::vector<QUuid> readUuidArray(const Json& array, const std::string& context);
QStringList readStringArray(const Json& array, const std::string& context);

} // namespace tambrel::RecordCoding
