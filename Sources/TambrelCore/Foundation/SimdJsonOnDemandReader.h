#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"
#include "Foundation/SimdJsonObjectReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tambrel {

// Strict reading of one object taken from simdjson's On-Demand parser, under the record rules of
// JsonObjectReader (the same members and failures as SimdJsonObjectReader): a null value reads as
// absent, keys that name no field are ignored, and of repeated keys the last one counts.
//
// The On-Demand parser reads forward only and checks only what it is asked for, so take() walks
// the whole value once and checks every part of it, ignored members and overridden repeats
// included: keys and strings with their escapes, numbers, literals, commas and colons, nesting no
// deeper than kMaxJsonNesting. It keeps numbers and literals, and strings as views of the text:
// a string without escapes is viewed where it lies in the document (so Base64 decodes straight
// from the document's bytes into its own buffer), one with escapes in the parser's string buffer.
// Values therefore borrow the document and its parser and live no longer than they do.
// The UTF-8 of the whole text and unescaped control characters in strings are checked by the
// parser before anything is read.
class SimdJsonOnDemandReader
{
public:
    // One JSON value, taken whole.
    struct Value
    {
        enum class Type : uint8_t
        {
            null,
            boolean,
            signedInteger,
            unsignedInteger,
            floating,
            string,
            array,
            object,
        };

        Type type = Type::null;
        bool boolean = false;
        int64_t signedInteger = 0;
        uint64_t unsignedInteger = 0;
        double floating = 0;
        std::string_view text;       // a string's characters
        std::string_view key;        // the member's key, for members of an object
        std::vector<Value> children; // elements of an array, members of an object in order

        // Walks `value` (at nesting `depth`, the document's top-level value at 1) and checks every
        // part of it. Throws JsonDecodeFailure naming `context` for anything the parser refuses.
        static Value take(simdjson::ondemand::value value, int depth, std::string_view context);

        // Takes the members of `object` (at nesting `depth`) as take() does, except members named
        // `streamed`, which `stream` reads in place instead, so that a large part of the document
        // is never held whole. `stream` returns false, leaving the value unread, when the value is
        // not of the kind it reads; the member is then taken like the others. A streamed member
        // drops the members of its name taken before it (the last repeat counts). Throws
        // JsonDecodeFailure naming `context` for a member the parser refuses.
        static Value takeMembersStreaming(simdjson::ondemand::object& object, int depth,
                                          std::string_view context, std::string_view streamed,
                                          const std::function<bool(simdjson::ondemand::value&)>& stream);
    };
    using Array = std::span<const Value>;
    using ValueRef = std::reference_wrapper<const Value>;

    // Throws when `value` is not an object. `context` names the record in error messages and must
    // outlive the reader; so must `value`.
    SimdJsonOnDemandReader(const Value& value, std::string_view context);

    bool has(std::string_view key) const { return find(key) != nullptr; }

    bool requiredBool(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;
    int64_t requiredInt64(std::string_view key) const;
    std::optional<int64_t> optionalInt64(std::string_view key) const;
    double requiredDouble(std::string_view key) const;
    std::optional<double> optionalDouble(std::string_view key) const;
    Date requiredDate(std::string_view key) const { return requiredDouble(key); }
    std::optional<Date> optionalDate(std::string_view key) const { return optionalDouble(key); }
    QString requiredString(std::string_view key) const;
    std::optional<QString> optionalString(std::string_view key) const;
    // A string's UTF-8 text as it stands, under requiredString's rules; it borrows the document.
    std::string_view requiredText(std::string_view key) const;
    QByteArray requiredBytes(std::string_view key) const;
    std::optional<QByteArray> optionalBytes(std::string_view key) const;
    QUuid requiredUuid(std::string_view key) const;
    std::optional<QUuid> optionalUuid(std::string_view key) const;
    Array requiredArray(std::string_view key) const;
    std::optional<Array> optionalArray(std::string_view key) const;
    const Value& requiredObject(std::string_view key) const;
    std::optional<ValueRef> optionalObject(std::string_view key) const;

    template <class E, class F> E requiredEnum(std::string_view key, F fromRaw) const
    {
        return JsonEnum::required<E>(*this, key, fromRaw);
    }
    template <class E, class F> std::optional<E> optionalEnum(std::string_view key, F fromRaw) const
    {
        return JsonEnum::optional<E>(*this, key, fromRaw);
    }

    [[noreturn]] void fail(std::string_view key, std::string_view why) const;

private:
    // The last member with this key, or null when it is missing or null.
    const Value* find(std::string_view key) const;
    const Value& require(std::string_view key) const;

    const Value& m_object;
    std::string_view m_context;
};

// Reading of single values outside an object, as the functions of the same name for parsed
// values.
namespace JsonValue {
QString string(const SimdJsonOnDemandReader::Value& value, std::string_view context);
int64_t int64(const SimdJsonOnDemandReader::Value& value, std::string_view context);
} // namespace JsonValue

namespace JsonOnDemand {

// Runs the On-Demand parser over `text` and `read` on its document: where the text lies when
// `padded` (SimdJsonDocument::kPadding readable bytes follow it), else over a copy that is wiped
// afterwards. A byte order mark at the start is skipped, as parseJson does. False, without calling
// `read`, when the parser refuses the text at once; throws what `read` throws, and
// JsonDecodeFailure when `read` left part of the text unread.
bool read(QByteArrayView text, bool padded, const std::function<void(simdjson::ondemand::document&)>& read);

inline bool isPadded(QByteArrayView)
{
    return false;
}
inline bool isPadded(const QByteArray& buffer)
{
    return buffer.capacity() - buffer.size() >= SimdJsonDocument::kPadding;
}
inline bool isPadded(PaddedJsonText)
{
    return true;
}

} // namespace JsonOnDemand

// Decodes `bytes` with the On-Demand parser: `decodeFast(simdjson::ondemand::document&)` reads the
// whole document. When the parser refuses the text or the decoder fails, the bytes go through
// decodeJsonDocument with `decodeStrict` instead, so every failure (and every text only the strict
// parser takes) gets exactly the strict reader's verdict and message.
// `Bytes` is QByteArrayView, or QByteArray or PaddedJsonText for a text that may be read in place.
template <class T, class Bytes, class Fast, class Strict>
Expected<T, JsonError> decodeJsonDocumentOnDemand(const Bytes& bytes, Fast&& decodeFast,
                                                  Strict&& decodeStrict)
{
    return decodeJsonDocumentOnDemand<T>(bytes, std::forward<Fast>(decodeFast), std::forward<Strict>(decodeStrict),
                                         [] { return true; });
}

// The same, for a fast reader that may spoil the text as it goes, or for a caller that needs no
// more than its verdict: once `textIntact` answers false, a document the fast reader or its parser
// refused is refused with their message, never read again.
template <class T, class Bytes, class Fast, class Strict, class Intact>
Expected<T, JsonError> decodeJsonDocumentOnDemand(const Bytes& bytes, Fast&& decodeFast, Strict&& decodeStrict,
                                                  Intact&& textIntact)
{
    try {
        std::optional<T> decoded;
        if (JsonOnDemand::read(
                QByteArrayView(bytes), JsonOnDemand::isPadded(bytes),
                [&](simdjson::ondemand::document& document) { decoded.emplace(decodeFast(document)); })) {
            return std::move(*decoded);
        }
        if (!textIntact()) {
            return JsonError{"the text is not valid JSON"};
        }
    } catch (const JsonDecodeFailure& failure) {
        if (!textIntact()) {
            return JsonError{failure.what()};
        }
        // Decided again below, by the strict reader.
    }
    return decodeJsonDocument<T>(QByteArrayView(bytes), std::forward<Strict>(decodeStrict));
}

} // namespace tambrel
