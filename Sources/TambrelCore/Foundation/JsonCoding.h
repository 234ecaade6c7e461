#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tambrel {

// JSON values keep their keys in insertion order, so writers that fix a key order get it.
using Json = nlohmann::ordered_json;

// Why a document could not be read. The message names the key and the rule that failed and
// never holds a value from the document (values may be secrets).
struct JsonError
{
    std::string message;
};

// Thrown by JsonObjectReader inside a decoder; decodeJsonDocument() turns it into a JsonError.
// It never leaves the decoding functions of the core.
class JsonDecodeFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reading of an enumeration stored as its raw text, shared by the JSON readers: `fromRaw` maps a
// raw text to a case or nothing; a text that names no case fails through the reader.
namespace JsonEnum {
template <class E, class Reader, class F>
E required(const Reader& reader, std::string_view key, F fromRaw)
{
    std::optional<E> value = fromRaw(reader.requiredString(key));
    if (!value) {
        reader.fail(key, "names no known case");
    }
    return *value;
}

template <class E, class Reader, class F>
std::optional<E> optional(const Reader& reader, std::string_view key, F fromRaw)
{
    const std::optional<QString> raw = reader.optionalString(key);
    if (!raw) {
        return std::nullopt;
    }
    std::optional<E> value = fromRaw(*raw);
    if (!value) {
        reader.fail(key, "names no known case");
    }
    return value;
}
} // namespace JsonEnum

// Strict reading of one JSON object, following the record rules: a missing required key, a wrong
// type or an unreadable value throws JsonDecodeFailure; a null value reads as absent; keys that
// name no field are ignored.
class JsonObjectReader
{
public:
    // Throws when `value` is not an object. `context` names the record in error messages.
    JsonObjectReader(const Json& value, std::string context);

    // Present and not null.
    bool has(std::string_view key) const;

    bool requiredBool(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;
    // Integers: JSON integers, or numbers with no fraction that fit exactly.
    int64_t requiredInt64(std::string_view key) const;
    std::optional<int64_t> optionalInt64(std::string_view key) const;
    uint64_t requiredUInt64(std::string_view key) const;
    std::optional<uint64_t> optionalUInt64(std::string_view key) const;
    double requiredDouble(std::string_view key) const;
    std::optional<double> optionalDouble(std::string_view key) const;
    Date requiredDate(std::string_view key) const { return requiredDouble(key); }
    std::optional<Date> optionalDate(std::string_view key) const { return optionalDouble(key); }
    QString requiredString(std::string_view key) const;
    std::optional<QString> optionalString(std::string_view key) const;
    // Bytes as strict, padded Base64.
    QByteArray requiredBytes(std::string_view key) const;
    std::optional<QByteArray> optionalBytes(std::string_view key) const;
    // UUIDs as 36 characters.
    QUuid requiredUuid(std::string_view key) const;
    std::optional<QUuid> optionalUuid(std::string_view key) const;
    // Nested values, checked for their JSON type; nullptr when absent.
    const Json& requiredArray(std::string_view key) const;
    const Json* optionalArray(std::string_view key) const;
    const Json& requiredObject(std::string_view key) const;
    const Json* optionalObject(std::string_view key) const;

    // An enumeration stored as its raw text; `fromRaw` maps a raw text to a case or nothing.
    template <class E, class F>
    E requiredEnum(std::string_view key, F fromRaw) const
    {
        return JsonEnum::required<E>(*this, key, fromRaw);
    }
    template <class E, class F>
    std::optional<E> optionalEnum(std::string_view key, F fromRaw) const
    {
        return JsonEnum::optional<E>(*this, key, fromRaw);
    }

    [[noreturn]] void fail(std::string_view key, std::string_view why) const;
    const Json& object() const { return m_object; }
    const std::string& context() const { return m_context; }

private:
    const Json* find(std::string_view key) const;
    const Json& require(std::string_view key) const;

    const Json& m_object;
    std::string m_context;
};

// Reading of single values outside an object (array elements), with the same rules.
namespace JsonValue {
QString string(const Json& value, std::string_view context);
} // namespace JsonValue

// Writing helpers for the stored forms.
namespace JsonWrite {
inline Json string(const QString& text) { return text.toStdString(); }
Json bytes(QByteArrayView data);
Json uuid(const QUuid& uuid);
} // namespace JsonWrite

// Deepest nesting of arrays and objects that parseJson accepts; deeper documents are refused so
// that walking them cannot exhaust the stack.
inline constexpr int kMaxJsonNesting = 512;

// Parses bytes as JSON: nothing when the bytes are not one well-formed JSON text in UTF-8.
std::optional<Json> parseJson(QByteArrayView bytes);

// Serializes compactly as UTF-8.
QByteArray serializeJson(const Json& value);

// Parses `bytes` and runs `decode(const Json&)` on the result, turning every parse or decode
// failure into a JsonError.
template <class T, class F>
Expected<T, JsonError> decodeJsonDocument(QByteArrayView bytes, F&& decode)
{
    std::optional<Json> document = parseJson(bytes);
    if (!document) {
        return JsonError{"the data is not valid JSON"};
    }
    try {
        return decode(*document);
    } catch (const JsonDecodeFailure& failure) {
        return JsonError{failure.what()};
    }
}

// Runs `decode(value)` on an already parsed value, turning failures into a JsonError.
template <class T, class F>
Expected<T, JsonError> decodeJsonValue(const Json& value, F&& decode)
{
    try {
        return decode(value);
    } catch (const JsonDecodeFailure& failure) {
        return JsonError{failure.what()};
    }
}

} // namespace tambrel
