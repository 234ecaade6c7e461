/*
 * Turns lists of texts and UUIDs into JSON arrays and back, compares text lists, and pools short
 * strings that repeat. Reading is all or nothing: the first element that cannot be read throws,
 * and the list built so far is dropped. The pool is the one state kept between calls, and each
 * thread has its own.
 */
#include "Foundation/RecordCoding.h"

#include "Foundation/UuidText.h"

#include <QSet>

namespace tambrel::RecordCoding {

// Order counts: texts are compared position by position, so the same texts in another order are
// unequal.
bool sameTexts(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!UnicodeText::canonicallyEqual(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

Json uuidArray(const std::vector<QUuid>& ids)
{
    Json array = Json::array();
    for (const QUuid& id : ids) {
        array.push_back(JsonWrite::uuid(id));
    }
    return array;
}

Json stringArray(const QStringList& texts)
{
    Json array = Json::array();
    for (const QString& text : texts) {
        array.push_back(JsonWrite::string(text));
    }
    return array;
}

std::vector<QUuid> readUuidArray(const Json& array, const std::string& context)
{
    std::vector<QUuid> ids;
    ids.reserve(array.size());
    for (size_t i = 0; i < array.size(); ++i) {
        // Indexes start at zero: a bad third element under the context "ids" is reported as
        // "ids[2]".
        const std::string where = context + "[" + std::to_string(i) + "]";
        const std::optional<QUuid> id = UuidText::parse(JsonValue::string(array[i], where));
        if (!id) {
            throw JsonDecodeFailure(where + ": is not a valid UUID");
        }
        ids.push_back(*id);
    }
    return ids;
}

QStringList readStringArray(const Json& array, const std::string& context)
{
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(array.size()));
    for (size_t i = 0; i < array.size(); ++i) {
        texts.push_back(JsonValue::string(array[i], context + "[" + std::to_string(i) + "]"));
    }
    return texts;
}

QString shared(QString text)
{
    // A small table a thread, bounded: names beyond the first few hundred are kept as they are.
    constexpr qsizetype kLongestShared = 128;
    constexpr qsizetype kTableSize = 512;
    thread_local QSet<QString> table;
    if (text.size() > kLongestShared) {
        return text;
    }
    const auto found = table.constFind(text);
    if (found != table.cend()) {
        return *found;
    }
    // Nothing leaves the table: the first 512 distinct short texts stay until the thread ends.
    if (table.size() < kTableSize) {
        table.insert(text);
    }
    return text;
}

} // namespace tambrel::RecordCoding
