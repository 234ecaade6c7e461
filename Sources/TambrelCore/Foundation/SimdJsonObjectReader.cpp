/*
 * Parses a whole JSON text with simdjson's DOM parser and reads typed fields from its objects. The
 * three document constructors all end in parse, which leaves m_root empty when it refuses a text
 * instead of throwing. A reader then lists one object's members as views into the parser's
 * buffers, so the document must outlive it and the values taken from it. Required getters go
 * through require and find, convert the value and throw through fail. Optional getters ask has
 * first and then call their required twin, so an absent or null key gives nothing while a wrong
 * type still throws.
 */
#include "Foundation/SimdJsonObjectReader.h"

#include "Foundation/Base64.h"
#include "Foundation/Crypto.h"
#include "Foundation/HugePages.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UuidText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace tambrel {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

[[noreturn]] void failValue(std::string_view context, std::string_view why)
{
    throw JsonDecodeFailure(std::string(context) + ": " + std::string(why));
}

// Integers as JsonObjectReader reads them: JSON integers, or numbers with no fraction that fit
// exactly. simdjson keeps integers above the int64 range as unsigned values.
std::optional<int64_t> asInt64(element v)
{
    switch (v.type()) {
    case element_type::INT64:
        return v.get_int64().value_unsafe();
    case element_type::UINT64: {
        const uint64_t u = v.get_uint64().value_unsafe();
        // The cast below would turn 9223372036854775808 negative, so a value above
        // 9223372036854775807 gives nothing.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(u);
    }
    case element_type::DOUBLE: {
        const double d = v.get_double().value_unsafe();
        // The upper bound is exclusive because 2^63 is an exact double but one more than the
        // largest int64; -2^63 fits and is allowed. The range test has to come before the cast,
        // which is undefined for values out of range. 3.0 gives 3, while 2.5 fails the trunc test.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<int64_t>(d);
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Integers count as numbers too, but beyond 2^53 they are rounded: 9007199254740993 becomes
// 9007199254740992.
std::optional<double> asDouble(element v)
{
    switch (v.type()) {
    case element_type::INT64:
        return static_cast<double>(v.get_int64().value_unsafe());
    case element_type::UINT64:
        return static_cast<double>(v.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return v.get_double().value_unsafe();
    default:
        return std::nullopt;
    }
}

// The view lies in the parser's string buffer, so the callers here convert it before they return.
std::optional<std::string_view> asString(element v)
{
    std::string_view text;
    if (v.get_string().get(text) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return text;
}

QString toQString(std::string_view utf8)
{
    return UnicodeText::fromUtf8(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

} // namespace

SimdJsonDocument::SimdJsonDocument(QByteArrayView bytes)
{
    // A bare view tells nothing about the bytes past its end, so this constructor never reads in
    // place.
    parse(bytes, false);
}

SimdJsonDocument::SimdJsonDocument(const QByteArray& buffer)
{
    // With a kPadding of 64, a text of 1000 bytes is read in place at capacity 1064 and copied at
    // 1050. A QByteArray over raw data reports capacity 0, which makes the difference negative and
    // also leads to a copy.
    parse(buffer, buffer.capacity() - buffer.size() >= kPadding);
}

SimdJsonDocument::SimdJsonDocument(PaddedJsonText text)
{
    parse(text.text, true);
}

void SimdJsonDocument::parse(QByteArrayView bytes, bool readInPlace)
{
    // parseJson skips a byte order mark at the very start.
    if (bytes.startsWith(QByteArrayView("\xEF\xBB\xBF"))) {
        // Only the start moves, so padding past the end still counts for a text read in place.
        bytes = bytes.sliced(3);
    }
    // Reached for an empty text and for one that holds just the mark; m_root stays empty.
    if (bytes.isEmpty()) {
        return;
    }
    const auto size = static_cast<size_t>(bytes.size());
    // This call sets the nesting limit; without it the parser would apply its own default depth.
    if (m_parser.allocate(size, kMaxJsonNesting) != simdjson::SUCCESS) {
        return;
    }
    // The parser copies every string of the text into its string buffer, which holds at least as
    // many bytes as the text: for a large document that buffer is filled almost whole.
    HugePages::advise(m_parser.doc.string_buf.get(), size);
    element root;
    if (readInPlace) {
        // The false keeps the parser from making a padded copy of its own, so the readable bytes
        // past the end are the caller's promise.
        if (m_parser.parse(bytes.data(), size, false).get(root) == simdjson::SUCCESS) {
            m_root = root;
        }
        return;
    }
    // The parser reads up to SIMDJSON_PADDING bytes past the text. The copy holds the plain text
    // of the document and is wiped; the parsed values live in the parser's own buffers.
    QByteArray padded(static_cast<qsizetype>(size + simdjson::SIMDJSON_PADDING), Qt::Uninitialized);
    // Declared after padded and so destroyed before it: the bytes are wiped while the buffer still
    // exists, on each way out.
    const Crypto::WipeOnExit wipePadded(padded);
    std::memcpy(padded.data(), bytes.data(), size);
    // The buffer starts uninitialized, and the parser reads these bytes as well.
    std::memset(padded.data() + size, 0, simdjson::SIMDJSON_PADDING);
    if (m_parser.parse(padded.constData(), size, false).get(root) == simdjson::SUCCESS) {
        m_root = root;
    }
}

SimdJsonObjectReader::SimdJsonObjectReader(Value value, std::string_view context) : m_context(context)
{
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        failValue(m_context, "expected an object");
    }
    // Just a size hint: simdjson caps the count it reports for very large objects, and push_back
    // grows the list past it.
    m_fields.reserve(object.size());
    for (const simdjson::dom::key_value_pair field : object) {
        m_fields.push_back({field.key, field.value});
    }
}

void SimdJsonObjectReader::fail(std::string_view key, std::string_view why) const
{
    // With context "Item" and key "id" the message starts with "Item.id: ".
    failValue(std::string(m_context) + "." + std::string(key), why);
}

std::optional<SimdJsonObjectReader::Value> SimdJsonObjectReader::find(std::string_view key) const
{
    // Searching from the back makes the last of repeated keys win. The search stops there even for
    // null, so {"a":1,"a":null} reads as absent and does not fall back to 1.
    for (auto it = m_fields.rbegin(); it != m_fields.rend(); ++it) {
        if (it->key == key) {
            if (it->value.is_null()) {
                return std::nullopt;
            }
            return it->value;
        }
    }
    return std::nullopt;
}

SimdJsonObjectReader::Value SimdJsonObjectReader::require(std::string_view key) const
{
    // A null value and a missing key both end in the same failure.
    const std::optional<Value> v = find(key);
    if (!v) {
        fail(key, "required key is missing");
    }
    return *v;
}

bool SimdJsonObjectReader::requiredBool(std::string_view key) const
{
    bool b = false;
    if (require(key).get_bool().get(b) != simdjson::SUCCESS) {
        fail(key, "expected a boolean");
    }
    return b;
}

std::optional<bool> SimdJsonObjectReader::optionalBool(std::string_view key) const
{
    // The required getter runs only once has is true, so its missing-key failure cannot arise
    // here; the key is looked up twice.
    return has(key) ? std::optional<bool>(requiredBool(key)) : std::nullopt;
}

int64_t SimdJsonObjectReader::requiredInt64(std::string_view key) const
{
    const std::optional<int64_t> i = asInt64(require(key));
    if (!i) {
        fail(key, "expected a 64-bit integer");
    }
    return *i;
}

std::optional<int64_t> SimdJsonObjectReader::optionalInt64(std::string_view key) const
{
    return has(key) ? std::optional<int64_t>(requiredInt64(key)) : std::nullopt;
}

double SimdJsonObjectReader::requiredDouble(std::string_view key) const
{
    const std::optional<double> d = asDouble(require(key));
    if (!d) {
        fail(key, "expected a number");
    }
    return *d;
}

std::optional<double> SimdJsonObjectReader::optionalDouble(std::string_view key) const
{
    return has(key) ? std::optional<double>(requiredDouble(key)) : std::nullopt;
}

QString SimdJsonObjectReader::requiredString(std::string_view key) const
{
    const std::optional<std::string_view> text = asString(require(key));
    if (!text) {
        fail(key, "expected a string");
    }
    return toQString(*text);
}

std::optional<QString> SimdJsonObjectReader::optionalString(std::string_view key) const
{
    return has(key) ? std::optional<QString>(requiredString(key)) : std::nullopt;
}

QByteArray SimdJsonObjectReader::requiredBytes(std::string_view key) const
{
    const std::optional<std::string_view> text = asString(require(key));
    if (!text) {
        fail(key, "expected Base64 text");
    }
    std::optional<QByteArray> bytes = Base64::decode(*text);
    if (!bytes) {
        fail(key, "is not valid Base64");
    }
    // The move is needed because *bytes is not a plain local name, which a return would move by
    // itself.
    return std::move(*bytes);
}

std::optional<QByteArray> SimdJsonObjectReader::optionalBytes(std::string_view key) const
{
    return has(key) ? std::optional<QByteArray>(requiredBytes(key)) : std::nullopt;
}

QUuid SimdJsonObjectReader::requiredUuid(std::string_view key) const
{
    const std::optional<std::string_view> text = asString(require(key));
    if (!text) {
        fail(key, "expected a UUID string");
    }
    std::optional<QUuid> uuid = UuidText::parse(toQString(*text));
    if (!uuid) {
        fail(key, "is not a valid UUID");
    }
    return *uuid;
}

std::optional<QUuid> SimdJsonObjectReader::optionalUuid(std::string_view key) const
{
    return has(key) ? std::optional<QUuid>(requiredUuid(key)) : std::nullopt;
}

SimdJsonObjectReader::Array SimdJsonObjectReader::requiredArray(std::string_view key) const
{
    Array array;
    if (require(key).get_array().get(array) != simdjson::SUCCESS) {
        fail(key, "expected an array");
    }
    return array;
}

std::optional<SimdJsonObjectReader::Array> SimdJsonObjectReader::optionalArray(std::string_view key) const
{
    return has(key) ? std::optional<Array>(requiredArray(key)) : std::nullopt;
}

SimdJsonObjectReader::Value SimdJsonObjectReader::requiredObject(std::string_view key) const
{
    const Value v = require(key);
    if (!v.is_object()) {
        fail(key, "expected an object");
    }
    // Still an untyped value: a nested record needs its own reader built on it.
    return v;
}

std::optional<SimdJsonObjectReader::Value> SimdJsonObjectReader::optionalObject(std::string_view key) const
{
    return has(key) ? std::optional<Value>(requiredObject(key)) : std::nullopt;
}

namespace JsonValue {

QString string(simdjson::dom::element value, std::string_view context)
{
    // There is no key here that could be absent, so null fails as a wrong type.
    const std::optional<std::string_view> text = asString(value);
    if (!text) {
        failValue(context, "expected a string");
    }
    return toQString(*text);
}

int64_t int64(simdjson::dom::element value, std::string_view context)
{
    // The same number rules as for fields: 7.0 is taken as 7.
    const std::optional<int64_t> i = asInt64(value);
    if (!i) {
        failValue(context, "expected a 64-bit integer");
    }
    return *i;
}

} // namespace JsonValue

} // namespace tambrel
