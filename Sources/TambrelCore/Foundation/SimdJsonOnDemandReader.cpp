/*
 * Reads a JSON text from front to back with simdjson's On-Demand parser and builds trees of Value
 * nodes from it. JsonOnDemand::read prepares the parser and passes the document to a callback,
 * which can turn a value into a tree with take, or use takeMembersStreaming to handle the values
 * of one key itself. A SimdJsonOnDemandReader then looks up and converts fields in a finished
 * object node. Keys and strings in the tree are views into the text or the parser's string buffer,
 * and read owns the parser and any copy, so the tree has to be decoded before read returns.
 */
#include "Foundation/SimdJsonOnDemandReader.h"

#include "Foundation/Base64.h"
#include "Foundation/Crypto.h"
#include "Foundation/UnicodeText.h"
#include "Foundation/UuidText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace tambrel {
namespace {

using Value = SimdJsonOnDemandReader::Value;
using Type = Value::Type;
namespace ondemand = simdjson::ondemand;

[[noreturn]] void failValue(std::string_view context, std::string_view why)
{
    throw JsonDecodeFailure(std::string(context) + ": " + std::string(why));
}

// The On-Demand parser reports many errors only when it reaches the value concerned, so each step
// of the walk has to pass its result through here.
void check(simdjson::error_code error, std::string_view context)
{
    if (error != simdjson::SUCCESS) {
        failValue(context, simdjson::error_message(error));
    }
}

// Integers and numbers under the rules of SimdJsonObjectReader: JSON integers, or numbers with no
// fraction that fit exactly; integers above the int64 range are kept as unsigned values.
std::optional<int64_t> asInt64(const Value& v)
{
    switch (v.type) {
    case Type::signedInteger:
        return v.signedInteger;
    case Type::unsignedInteger:
        if (v.unsignedInteger > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(v.unsignedInteger);
    case Type::floating:
        // 1e3 gives 1000 and -9223372036854775808.0 is accepted, but 9223372036854775808.0 is one
        // past the largest int64 and gives nothing. The tests guard the cast, which is undefined
        // outside the range.
        if (std::isfinite(v.floating) && std::trunc(v.floating) == v.floating &&
            v.floating >= -9223372036854775808.0 && v.floating < 9223372036854775808.0) {
            return static_cast<int64_t>(v.floating);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Large integers are rounded to the nearest double: 18446744073709551615 becomes
// 18446744073709551616.
std::optional<double> asDouble(const Value& v)
{
    switch (v.type) {
    case Type::signedInteger:
        return static_cast<double>(v.signedInteger);
    case Type::unsignedInteger:
        return static_cast<double>(v.unsignedInteger);
    case Type::floating:
        return v.floating;
    default:
        return std::nullopt;
    }
}

std::optional<std::string_view> asString(const Value& v)
{
    return v.type == Type::string ? std::optional<std::string_view>(v.text) : std::nullopt;
}

// A member's key. One without a backslash is viewed where it lies in the text (the parser has
// checked its UTF-8 and that no control character stands in it unescaped); one with escapes is
// unescaped into the parser's string buffer.
std::string_view keyOf(ondemand::field& field, std::string_view context)
{
    // The raw key starts just after its opening quote and has no length, so the loop relies on the
    // closing quote being there.
    const char* const raw = field.key().raw();
    const char* end = raw;
    // Stopping at the first backslash keeps an escaped quote from being taken for the end: in a\"b
    // the scan stops after a, and the key goes to the unescaping path.
    while (*end != '"' && *end != '\\') {
        ++end;
    }
    if (*end == '"') {
        return {raw, static_cast<size_t>(end - raw)};
    }
    std::string_view key;
    check(field.unescaped_key().get(key), context);
    return key;
}

QString toQString(std::string_view utf8)
{
    return UnicodeText::fromUtf8(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

} // namespace

// Collects the members of an object, except that values under the key `streamed` are offered to
// `stream` first. When it returns true it has dealt with the value, and earlier members of that
// key are removed from the tree, so the later one counts. When it returns false the value is taken
// as an ordinary child, so `stream` must not have consumed it. A repeat declined after a streamed
// one stays in the tree, and the caller has to settle which counts.
Value Value::takeMembersStreaming(ondemand::object& object, int depth, std::string_view context,
                                  std::string_view streamed,
                                  const std::function<bool(ondemand::value&)>& stream)
{
    Value root;
    root.type = Type::object;
    for (auto member : object) {
        ondemand::field field;
        std::string_view key;
        // The key is compared in unescaped form, so a streamed key written with escapes is still
        // recognized.
        if (std::move(member).get(field) != simdjson::SUCCESS ||
            field.unescaped_key().get(key) != simdjson::SUCCESS) {
            throw JsonDecodeFailure(std::string(context) + ": unreadable member");
        }
        ondemand::value value = field.value();
        // The short circuit matters: `stream` is called for the matching key alone.
        if (key != streamed || !stream(value)) {
            // The object itself stands at `depth`, so its members are one level deeper.
            Value taken = take(value, depth + 1, context);
            taken.key = key;
            root.children.push_back(std::move(taken));
            continue;
        }
        std::erase_if(root.children, [streamed](const Value& v) { return v.key == streamed; });
    }
    return root;
}

// Copies one value and everything below it into a tree, by recursion. The parser has a single
// forward position, so each child is taken completely before the loop moves on to the next.
// Failures throw and the partly built tree is dropped.
Value Value::take(ondemand::value value, int depth, std::string_view context)
{
    Value taken;
    ondemand::json_type type;
    check(value.type().get(type), context);
    switch (type) {
    case ondemand::json_type::array: {
        // Only containers are limited, which also bounds the recursion. If the limit were 3 and
        // the outermost call had depth 0, containers at depths 0, 1 and 2 would pass and a fourth
        // inside them would fail; a plain value at depth 3 would still be read.
        if (depth >= kMaxJsonNesting) {
            failValue(context, "nested too deeply");
        }
        taken.type = Type::array;
        ondemand::array array;
        check(value.get_array().get(array), context);
        for (auto element : array) {
            ondemand::value child;
            check(std::move(element).get(child), context);
            taken.children.push_back(take(child, depth + 1, context));
        }
        break;
    }
    case ondemand::json_type::object: {
        if (depth >= kMaxJsonNesting) {
            failValue(context, "nested too deeply");
        }
        taken.type = Type::object;
        ondemand::object object;
        check(value.get_object().get(object), context);
        for (auto member : object) {
            ondemand::field field;
            check(std::move(member).get(field), context);
            const std::string_view key = keyOf(field, context);
            Value child = take(field.value(), depth + 1, context);
            // Set after the call because take builds its node without knowing the key.
            child.key = key;
            // Repeated keys are all kept in document order; find decides which one counts. The
            // move spares a copy of the whole subtree.
            taken.children.push_back(std::move(child));
        }
        break;
    }
    case ondemand::json_type::number: {
        // Taken before the parser moves past the value.
        const std::string_view token = value.raw_json_token();
        ondemand::number number;
        // Besides choosing the number type, this checks the number's syntax and moves the parser
        // past it.
        check(value.get_number().get(number), context);
        switch (number.get_number_type()) {
        case ondemand::number_type::signed_integer:
            taken.type = Type::signedInteger;
            taken.signedInteger = number.get_int64();
            break;
        case ondemand::number_type::unsigned_integer:
            taken.type = Type::unsignedInteger;
            taken.unsignedInteger = number.get_uint64();
            break;
        case ondemand::number_type::floating_point_number:
            // The On-Demand parser's own conversion is not correctly rounded for every text
            // (values near 2^63, many digits); from_chars is, as the other readers are.
            taken.type = Type::floating;
            // The token may have whitespace after the number, where from_chars simply stops, so
            // just the error code is tested and not the end position. A number outside the range
            // of a double fails as well.
            if (std::from_chars(token.data(), token.data() + token.size(), taken.floating).ec !=
                std::errc()) {
                failValue(context, "unreadable number");
            }
            break;
        }
        break;
    }
    case ondemand::json_type::string: {
        taken.type = Type::string;
        // The token runs from the opening quote to the next token. Without a backslash its
        // characters are the string itself: the parser has checked their UTF-8 and that no
        // control character stands unescaped.
        const std::string_view token = value.raw_json_token();
        // Searching from the back skips whitespace after the string. For "ab" followed by two
        // spaces the token has 6 characters and close is 3, so the text is the 2 characters from
        // position 1. For an empty string close is 1 and the text is empty.
        const size_t close = token.rfind('"');
        // A close of 0 would mean that the only quote is the opening one.
        if (token.size() >= 2 && token.front() == '"' && close > 0 &&
            token.find('\\') == std::string_view::npos) {
            taken.text = token.substr(1, close - 1);
            // Consumed all the same: a value left unread is skipped later by nesting alone, which
            // would let a stray token after it (`"a":"":}`) pass unchecked.
            ondemand::raw_json_string raw;
            check(value.get_raw_json_string().get(raw), context);
        } else {
            // Escapes need a place for the resolved characters: this view points into the parser's
            // string buffer, not into the text.
            check(value.get_string().get(taken.text), context);
        }
        break;
    }
    case ondemand::json_type::boolean:
        taken.type = Type::boolean;
        check(value.get_bool().get(taken.boolean), context);
        break;
    case ondemand::json_type::null: {
        // The type is judged by the first character alone, so any word that starts with n arrives
        // here and has to be checked in full.
        bool isNull = false;
        check(value.is_null().get(isNull), context);
        if (!isNull) {
            failValue(context, "not a JSON value");
        }
        break;
    }
    }
    return taken;
}

SimdJsonOnDemandReader::SimdJsonOnDemandReader(const Value& value, std::string_view context)
    : m_object(value), m_context(context)
{
    // Array nodes use children too, but without keys. Without this test an array would be reported
    // as an object with missing keys.
    if (value.type != Type::object) {
        failValue(m_context, "expected an object");
    }
}

void SimdJsonOnDemandReader::fail(std::string_view key, std::string_view why) const
{
    failValue(std::string(m_context) + "." + std::string(key), why);
}

const Value* SimdJsonOnDemandReader::find(std::string_view key) const
{
    // Searched from the back, so {"n":1,"n":2} gives 2. A last value of null gives a null pointer,
    // the same as no such key.
    for (auto it = m_object.children.rbegin(); it != m_object.children.rend(); ++it) {
        if (it->key == key) {
            return it->type == Type::null ? nullptr : &*it;
        }
    }
    return nullptr;
}

const Value& SimdJsonOnDemandReader::require(std::string_view key) const
{
    const Value* v = find(key);
    if (!v) {
        fail(key, "required key is missing");
    }
    // Refers to the node in the tree, so nothing below it is copied.
    return *v;
}

bool SimdJsonOnDemandReader::requiredBool(std::string_view key) const
{
    const Value& v = require(key);
    if (v.type != Type::boolean) {
        fail(key, "expected a boolean");
    }
    return v.boolean;
}

std::optional<bool> SimdJsonOnDemandReader::optionalBool(std::string_view key) const
{
    return has(key) ? std::optional<bool>(requiredBool(key)) : std::nullopt;
}

int64_t SimdJsonOnDemandReader::requiredInt64(std::string_view key) const
{
    const std::optional<int64_t> i = asInt64(require(key));
    if (!i) {
        fail(key, "expected a 64-bit integer");
    }
    return *i;
}

std::optional<int64_t> SimdJsonOnDemandReader::optionalInt64(std::string_view key) const
{
    return has(key) ? std::optional<int64_t>(requiredInt64(key)) : std::nullopt;
}

double SimdJsonOnDemandReader::requiredDouble(std::string_view key) const
{
    const std::optional<double> d = asDouble(require(key));
    if (!d) {
        fail(key, "expected a number");
    }
    return *d;
}

std::optional<double> SimdJsonOnDemandReader::optionalDouble(std::string_view key) const
{
    return has(key) ? std::optional<double>(requiredDouble(key)) : std::nullopt;
}

QString SimdJsonOnDemandReader::requiredString(std::string_view key) const
{
    // Converts to a QString that no longer depends on the text or the parser.
    return toQString(requiredText(key));
}

// For callers that can work on the UTF-8 directly. Escapes are already resolved, but the view is
// good only as long as the text and the parser's buffer.
std::string_view SimdJsonOnDemandReader::requiredText(std::string_view key) const
{
    const std::optional<std::string_view> text = asString(require(key));
    if (!text) {
        fail(key, "expected a string");
    }
    return *text;
}

std::optional<QString> SimdJsonOnDemandReader::optionalString(std::string_view key) const
{
    return has(key) ? std::optional<QString>(requiredString(key)) : std::nullopt;
}

QByteArray SimdJsonOnDemandReader::requiredBytes(std::string_view key) const
{
    const std::optional<std::string_view> text = asString(require(key));
    if (!text) {
        fail(key, "expected Base64 text");
    }
    // Decodes straight from the UTF-8 view, with no QString in between.
    std::optional<QByteArray> bytes = Base64::decode(*text);
    if (!bytes) {
        fail(key, "is not valid Base64");
    }
    return std::move(*bytes);
}

std::optional<QByteArray> SimdJsonOnDemandReader::optionalBytes(std::string_view key) const
{
    return has(key) ? std::optional<QByteArray>(requiredBytes(key)) : std::nullopt;
}

QUuid SimdJsonOnDemandReader::requiredUuid(std::string_view key) const
{
    const std::optional<std::string_view> text = asString(require(key));
    if (!text) {
        fail(key, "expected a UUID string");
    }
    // A value of the wrong type and a malformed UUID get different messages, so the string test
    // has to come first.
    std::optional<QUuid> uuid = UuidText::parse(toQString(*text));
    if (!uuid) {
        fail(key, "is not a valid UUID");
    }
    return *uuid;
}

std::optional<QUuid> SimdJsonOnDemandReader::optionalUuid(std::string_view key) const
{
    return has(key) ? std::optional<QUuid>(requiredUuid(key)) : std::nullopt;
}

SimdJsonOnDemandReader::Array SimdJsonOnDemandReader::requiredArray(std::string_view key) const
{
    const Value& v = require(key);
    if (v.type != Type::array) {
        fail(key, "expected an array");
    }
    // An empty array gives an empty list, which optionalArray keeps apart from an absent key.
    return v.children;
}

std::optional<SimdJsonOnDemandReader::Array> SimdJsonOnDemandReader::optionalArray(std::string_view key) const
{
    return has(key) ? std::optional<Array>(requiredArray(key)) : std::nullopt;
}

const Value& SimdJsonOnDemandReader::requiredObject(std::string_view key) const
{
    const Value& v = require(key);
    if (v.type != Type::object) {
        fail(key, "expected an object");
    }
    return v;
}

std::optional<SimdJsonOnDemandReader::ValueRef>
SimdJsonOnDemandReader::optionalObject(std::string_view key) const
{
    // std::optional cannot hold a plain reference, so the node is passed on as a ValueRef.
    return has(key) ? std::optional<ValueRef>(requiredObject(key)) : std::nullopt;
}

namespace JsonValue {

QString string(const SimdJsonOnDemandReader::Value& value, std::string_view context)
{
    // Null is no string and fails here, unlike a null field, which reads as absent.
    const std::optional<std::string_view> text = asString(value);
    if (!text) {
        failValue(context, "expected a string");
    }
    return toQString(*text);
}

int64_t int64(const SimdJsonOnDemandReader::Value& value, std::string_view context)
{
    const std::optional<int64_t> i = asInt64(value);
    if (!i) {
        failValue(context, "expected a 64-bit integer");
    }
    return *i;
}

} // namespace JsonValue

namespace JsonOnDemand {

// Returns false when the text is empty or the parser cannot start on it, in which case the
// callback has not run. Errors found later, in the callback or after the value, come out as
// exceptions. `padded` is the caller's promise that SIMDJSON_PADDING readable bytes follow the
// text.
bool read(QByteArrayView text, bool padded, const std::function<void(ondemand::document&)>& read)
{
    if (text.startsWith(QByteArrayView("\xEF\xBB\xBF"))) {
        text = text.sliced(3);
    }
    if (text.isEmpty()) {
        return false;
    }
    const auto size = static_cast<size_t>(text.size());
    // Holds the unescaped strings, so views into them end with this call.
    ondemand::parser parser;
    if (parser.allocate(size, kMaxJsonNesting) != simdjson::SUCCESS) {
        return false;
    }
    // The parser reads up to SIMDJSON_PADDING bytes past the text. A copy holds the plain text of
    // the document and is wiped.
    QByteArray copy;
    // Set up before the copy is filled, so an early return or an exception from the callback runs
    // it as well.
    const Crypto::WipeOnExit wipeCopy(copy);
    const char* start = text.data();
    if (!padded) {
        copy = QByteArray(static_cast<qsizetype>(size + simdjson::SIMDJSON_PADDING), Qt::Uninitialized);
        std::memcpy(copy.data(), text.data(), size);
        std::memset(copy.data() + size, 0, simdjson::SIMDJSON_PADDING);
        start = copy.constData();
    }
    ondemand::document document;
    // The third argument is the size of the readable memory, padding included, which holds for
    // both the copy and a padded text. This step indexes the text and checks its UTF-8; the
    // structure is checked as values are read.
    if (parser.iterate(start, size, size + simdjson::SIMDJSON_PADDING).get(document) != simdjson::SUCCESS) {
        return false;
    }
    // This calls the parameter, which hides the function of the same name. The callback has to
    // consume the value to its end, because a position left inside the text counts as trailing
    // text below.
    read(document);
    // Anything after the value (a second value, stray characters) makes the text no JSON text.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
        // For example {"a":1} 2 fails here although the object itself was read without error, so
        // results gathered by the callback count only once read returns true.
        failValue("JSON", "text follows the value");
    }
    return true;
}

} // namespace JsonOnDemand

} // namespace tambrel
