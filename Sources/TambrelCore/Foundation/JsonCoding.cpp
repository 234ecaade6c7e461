/*
 * Turns bytes into JSON values, reads typed fields from them and writes them back. parseJson
 * bounds the nesting before it builds a value, and a JsonObjectReader then looks up keys in it.
 * The getters reach their value through find(), so null and missing keys are treated alike, and
 * each optional getter leaves the type check to its required counterpart. The reader refers to the
 * value without owning it, so the value must outlive the reader and the references it hands out.
 */
#include "Foundation/JsonCoding.h"

#include "Foundation/Base64.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UuidText.h"

#include <cmath>
#include <limits>

namespace tambrel {
namespace {

// Joins context and rule, as in "record.count: expected a 64-bit integer". Keep document values
// out of both arguments, since the text ends up in JsonError.
[[noreturn]] void failValue(std::string_view context, std::string_view why)
{
    throw JsonDecodeFailure(std::string(context) + ": " + std::string(why));
}

// Accepts 3 and 3.0, but gives nothing for 3.5 or for 9223372036854775808, which is one above the
// largest int64_t.
std::optional<int64_t> asInt64(const Json& v)
{
    // is_number_integer() is also true for unsigned numbers, which need the range check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        return v.get<int64_t>();
    }
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(u);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The upper bound is exclusive: the largest int64_t has no exact double, and 2^63 itself
        // would overflow the cast. The lower bound, -2^63, fits exactly.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<int64_t>(d);
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> asUInt64(const Json& v)
{
    if (v.is_number_unsigned()) {
        return v.get<uint64_t>();
    }
    // Unsigned numbers have already returned, so this one is stored as signed and may be negative.
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if (i < 0) {
            return std::nullopt;
        }
        return static_cast<uint64_t>(i);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= 0 && d < 18446744073709551616.0) {
            return static_cast<uint64_t>(d);
        }
    }
    return std::nullopt;
}

} // namespace

// The checks use m_context because `context` has been moved from by then.
JsonObjectReader::JsonObjectReader(const Json& value, std::string context)
    : m_object(value), m_context(std::move(context))
{
    if (!value.is_object()) {
        failValue(m_context, "expected an object");
    }
}

void JsonObjectReader::fail(std::string_view key, std::string_view why) const
{
    failValue(m_context + "." + std::string(key), why);
}

// The pointer leads into the document itself and holds only while that object is not changed.
const Json* JsonObjectReader::find(std::string_view key) const
{
    auto it = m_object.find(std::string(key));
    if (it == m_object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const Json& JsonObjectReader::require(std::string_view key) const
{
    const Json* v = find(key);
    if (!v) {
        // fail() does not return, so the dereference below is reached only with a value.
        fail(key, "required key is missing");
    }
    return *v;
}

bool JsonObjectReader::has(std::string_view key) const
{
    return find(key) != nullptr;
}

bool JsonObjectReader::requiredBool(std::string_view key) const
{
    const Json& v = require(key);
    if (!v.is_boolean()) {
        fail(key, "expected a boolean");
    }
    return v.get<bool>();
}

// Absent or null gives nothing, but a present value of the wrong type still throws. The other
// optional getters work the same way.
std::optional<bool> JsonObjectReader::optionalBool(std::string_view key) const
{
    return has(key) ? std::optional<bool>(requiredBool(key)) : std::nullopt;
}

int64_t JsonObjectReader::requiredInt64(std::string_view key) const
{
    const std::optional<int64_t> i = asInt64(require(key));
    if (!i) {
        fail(key, "expected a 64-bit integer");
    }
    return *i;
}

std::optional<int64_t> JsonObjectReader::optionalInt64(std::string_view key) const
{
    return has(key) ? std::optional<int64_t>(requiredInt64(key)) : std::nullopt;
}

uint64_t JsonObjectReader::requiredUInt64(std::string_view key) const
{
    const std::optional<uint64_t> u = asUInt64(require(key));
    if (!u) {
        fail(key, "expected an unsigned 64-bit integer");
    }
    return *u;
}

std::optional<uint64_t> JsonObjectReader::optionalUInt64(std::string_view key) const
{
    return has(key) ? std::optional<uint64_t>(requiredUInt64(key)) : std::nullopt;
}

// Takes integers too, so 2 reads as 2.0; beyond 2^53 they may be rounded, as 9007199254740993
// becomes 9007199254740992.
double JsonObjectReader::requiredDouble(std::string_view key) const
{
    const Json& v = require(key);
    if (!v.is_number()) {
        fail(key, "expected a number");
    }
    return v.get<double>();
}

std::optional<double> JsonObjectReader::optionalDouble(std::string_view key) const
{
    return has(key) ? std::optional<double>(requiredDouble(key)) : std::nullopt;
}

QString JsonObjectReader::requiredString(std::string_view key) const
{
    const Json& v = require(key);
    if (!v.is_string()) {
        fail(key, "expected a string");
    }
    return UnicodeText::fromUtf8(v.get_ref<const std::string&>());
}

std::optional<QString> JsonObjectReader::optionalString(std::string_view key) const
{
    return has(key) ? std::optional<QString>(requiredString(key)) : std::nullopt;
}

// Text that is a string but does not decode fails with its own message, apart from the wrong-type
// case.
QByteArray JsonObjectReader::requiredBytes(std::string_view key) const
{
    const Json& v = require(key);
    if (!v.is_string()) {
        fail(key, "expected Base64 text");
    }
    std::optional<QByteArray> bytes = Base64::decode(v.get_ref<const std::string&>());
    if (!bytes) {
        fail(key, "is not valid Base64");
    }
    return *bytes;
}

std::optional<QByteArray> JsonObjectReader::optionalBytes(std::string_view key) const
{
    return has(key) ? std::optional<QByteArray>(requiredBytes(key)) : std::nullopt;
}

QUuid JsonObjectReader::requiredUuid(std::string_view key) const
{
    const Json& v = require(key);
    if (!v.is_string()) {
        fail(key, "expected a UUID string");
    }
    std::optional<QUuid> uuid = UuidText::parse(UnicodeText::fromUtf8(v.get_ref<const std::string&>()));
    if (!uuid) {
        fail(key, "is not a valid UUID");
    }
    return *uuid;
}

std::optional<QUuid> JsonObjectReader::optionalUuid(std::string_view key) const
{
    return has(key) ? std::optional<QUuid>(requiredUuid(key)) : std::nullopt;
}

const Json& JsonObjectReader::requiredArray(std::string_view key) const
{
    const Json& v = require(key);
    if (!v.is_array()) {
        fail(key, "expected an array");
    }
    return v;
}

// Returns a pointer into the document, not a copy; an empty array is present and so is not
// nullptr.
const Json* JsonObjectReader::optionalArray(std::string_view key) const
{
    return has(key) ? &requiredArray(key) : nullptr;
}

const Json& JsonObjectReader::requiredObject(std::string_view key) const
{
    const Json& v = require(key);
    if (!v.is_object()) {
        fail(key, "expected an object");
    }
    return v;
}

const Json* JsonObjectReader::optionalObject(std::string_view key) const
{
    return has(key) ? &requiredObject(key) : nullptr;
}

namespace JsonValue {

QString string(const Json& value, std::string_view context)
{
    if (!value.is_string()) {
        failValue(context, "expected a string");
    }
    return UnicodeText::fromUtf8(value.get_ref<const std::string&>());
}

} // namespace JsonValue

namespace JsonWrite {

Json bytes(QByteArrayView data)
{
    return Base64::encode(data);
}

Json uuid(const QUuid& id)
{
    return UuidText::format(id).toStdString();
}

} // namespace JsonWrite

// Scans the bytes once for depth, then parses. Depth 512 passes and 513 is refused before any
// value is built.
std::optional<Json> parseJson(QByteArrayView bytes)
{
    // Deeply nested input must not exhaust the stack: the parser is iterative but destroying and
    // walking the value recurses, so nesting is bounded first.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        // Brackets inside a string are text: {"a":"[["} has depth 1, not 3.
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonNesting) {
                return std::nullopt;
            }
        } else if (c == '}' || c == ']') {
            // Unmatched closing brackets can take the depth below zero; the parser then refuses
            // the text.
            --depth;
        }
    }
    // The last argument turns exceptions off, so malformed input comes back as a discarded value.
    Json result = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (result.is_discarded()) {
        return std::nullopt;
    }
    return result;
}

QByteArray serializeJson(const Json& value)
{
    // An indent of -1 writes everything on one line, and false leaves non-ASCII characters
    // unescaped. The replace handler puts U+FFFD in place of invalid UTF-8, where the default
    // handler would throw.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace tambrel
