#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tambrel {

// A JSON text followed by at least SimdJsonDocument::kPadding readable bytes (of any value) in the
// same allocation, which the parser may therefore read where it lies.
struct PaddedJsonText
{
    QByteArrayView text;

    operator QByteArrayView() const { return text; }
};

// A JSON text parsed with simdjson's DOM parser, the fast reader for the clips of the change
// overlay (the history document is read with SimdJsonOnDemandReader). The parser checks the whole
// text (structure, numbers, escapes, UTF-8) before anything is read and refuses nesting deeper
// than kMaxJsonNesting, so it never takes a text that parseJson refuses. It refuses a few texts that
// parseJson takes (integers beyond 64 bits, for one): decodeJsonDocumentFast hands those to the
// strict reader. Owns its buffers; values read from it borrow them. Not copyable; one thread.
class SimdJsonDocument
{
public:
    // Bytes past the end of the text that the parser reads.
    static constexpr qsizetype kPadding = simdjson::SIMDJSON_PADDING;

    // Parses a copy of `bytes` (the copy is wiped).
    explicit SimdJsonDocument(QByteArrayView bytes);
    // Parses `buffer` in place when it has kPadding bytes of spare capacity, else a copy.
    explicit SimdJsonDocument(const QByteArray& buffer);
    // Parses the text in place.
    explicit SimdJsonDocument(PaddedJsonText text);
    SimdJsonDocument(const SimdJsonDocument&) = delete;
    SimdJsonDocument& operator=(const SimdJsonDocument&) = delete;

    // The top-level value; nothing when the parser refused the text.
    std::optional<simdjson::dom::element> root() const { return m_root; }

private:
    void parse(QByteArrayView bytes, bool readInPlace);

    simdjson::dom::parser m_parser;
    std::optional<simdjson::dom::element> m_root;
};

// Strict reading of one object of a SimdJsonDocument under the record rules of JsonObjectReader,
// with the same members, results and failures (JsonDecodeFailure with the same messages): a null
// value reads as absent, keys that name no field are ignored, and of repeated keys the last one
// counts, as in a value made by parseJson. Record decoders are written once as templates over the
// reader type (see ClipItem::readFields), so both readers apply the same field rules.
class SimdJsonObjectReader
{
public:
    using Value = simdjson::dom::element;
    using Array = simdjson::dom::array;

    // Throws when `value` is not an object. `context` names the record in error messages and must
    // outlive the reader.
    SimdJsonObjectReader(Value value, std::string_view context);

    bool has(std::string_view key) const { return find(key).has_value(); }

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
    QByteArray requiredBytes(std::string_view key) const;
    std::optional<QByteArray> optionalBytes(std::string_view key) const;
    QUuid requiredUuid(std::string_view key) const;
    std::optional<QUuid> optionalUuid(std::string_view key) const;
    Array requiredArray(std::string_view key) const;
    std::optional<Array> optionalArray(std::string_view key) const;
    Value requiredObject(std::string_view key) const;
    std::optional<Value> optionalObject(std::string_view key) const;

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

private:
    struct Field
    {
        std::string_view key;
        Value value;
    };

    std::optional<Value> find(std::string_view key) const;
    Value require(std::string_view key) const;

    std::vector<Field> m_fields; // in document order
    std::string_view m_context;
};

// Reading of single values outside an object, as the functions of the same name for parsed
// values.
namespace JsonValue {
QString string(simdjson::dom::element value, std::string_view context);
int64_t int64(simdjson::dom::element value, std::string_view context);
} // namespace JsonValue

// Decodes `bytes` with the fast reader: `decodeFast(simdjson::dom::element)` runs on the parsed
// text. When the fast parser refuses the text or the decoder fails, the bytes go through
// decodeJsonDocument with `decodeStrict` instead, so every failure (and every text only the strict
// parser takes) gets exactly the strict reader's verdict and message.
// `Bytes` is QByteArrayView, or QByteArray or PaddedJsonText for a text that may be read in place.
template <class T, class Bytes, class Fast, class Strict>
Expected<T, JsonError> decodeJsonDocumentFast(const Bytes& bytes, Fast&& decodeFast, Strict&& decodeStrict)
{
    {
        const SimdJsonDocument document(bytes);
        if (const std::optional<simdjson::dom::element> root = document.root()) {
            try {
                return decodeFast(*root);
            } catch (const JsonDecodeFailure&) {
                // Decided again below, by the strict reader.
            }
        }
    }
    return decodeJsonDocument<T>(QByteArrayView(bytes), std::forward<Strict>(decodeStrict));
}

} // namespace tambrel
