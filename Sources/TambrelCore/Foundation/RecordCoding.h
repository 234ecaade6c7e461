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

Json uuidArray(const std::vector<QUuid>& ids);
Json stringArray(const QStringList& texts);

// Throw JsonDecodeFailure naming `context` and the element index when an element is not readable.
std::vector<QUuid> readUuidArray(const Json& array, const std::string& context);
QStringList readStringArray(const Json& array, const std::string& context);

} // namespace tambrel::RecordCoding
