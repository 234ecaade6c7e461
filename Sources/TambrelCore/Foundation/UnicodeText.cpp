#include "Foundation/UnicodeText.h"

#include <QStringDecoder>

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace tambrel::UnicodeText {
namespace {

// Character break iterators are costly to create and not thread-safe: one per thread.
icu::BreakIterator* characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            it.reset();
        }
        return it;
    }();
    return iterator.get();
}

// Counts characters from the start while they are plainly one code unit each, at most `limit`:
// below U+0300 no code unit joins its neighbour except CR LF (and a break follows every line
// feed), and nothing there joins a character before it. Stops before a unit that the next unit
// might extend. Returns the offset reached and sets *counted.
qsizetype simpleRun(QStringView text, qsizetype limit, qsizetype* counted)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    qsizetype n = 0;
    while (i < size && n < limit) {
        const char16_t c = text[i].unicode();
        if (c >= 0x300) {
            break;
        }
        if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') {
            i += 2;
            ++n;
            continue;
        }
        if (i + 1 < size && text[i + 1].unicode() >= 0x300) {
            break;
        }
        ++i;
        ++n;
    }
    *counted = n;
    return i;
}

// Offset (UTF-16 units) just past the first `count` characters, or -1 when the text has fewer.
qsizetype offsetAfterCharacters(QStringView text, qsizetype count, qsizetype* counted)
{
    if (count == 0) {
        *counted = 0;
        return 0;
    }
    qsizetype n = 0;
    const qsizetype start = simpleRun(text, count, &n);
    if (n == count) {
        *counted = n;
        return start;
    }
    // The rest starts at a character boundary that no rule looks across.
    icu::BreakIterator* it = characterIterator();
    icu::UnicodeString alias = icuAlias(text.sliced(start));
    it->setText(alias);
    for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) {
        ++n;
        if (n == count) {
            *counted = n;
            return start + pos;
        }
    }
    *counted = n;
    return -1;
}

const icu::Normalizer2* nfc()
{
    static const icu::Normalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return normalizer;
}

// Without ConvertInitialBom the decoder would swallow a U+FEFF at the start of the bytes.
constexpr QStringDecoder::Flags keepEveryScalar =
    QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;

} // namespace

icu::UnicodeString icuAlias(QStringView text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

qsizetype characterCount(QStringView text)
{
    qsizetype n = 0;
    const qsizetype start = simpleRun(text, text.size(), &n);
    if (start == text.size()) {
        return n;
    }
    icu::BreakIterator* it = characterIterator();
    icu::UnicodeString alias = icuAlias(text.sliced(start));
    it->setText(alias);
    while (it->next() != icu::BreakIterator::DONE) {
        ++n;
    }
    return n;
}

bool hasMoreCharactersThan(QStringView text, qsizetype limit)
{
    if (text.size() <= limit) {
        return false; // each character holds at least one UTF-16 unit
    }
    qsizetype counted = 0;
    return offsetAfterCharacters(text, limit + 1, &counted) >= 0;
}

QString characterPrefix(QStringView text, qsizetype count)
{
    if (count <= 0) {
        return QString();
    }
    qsizetype counted = 0;
    const qsizetype end = offsetAfterCharacters(text, count, &counted);
    return end < 0 ? text.toString() : text.first(end).toString();
}

bool isTrimCharacter(char32_t c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

QString trimmed(QStringView text)
{
    // Every trimming character lies in the Basic Multilingual Plane, so one unit at a time is exact.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimCharacter(text[begin].unicode())) {
        ++begin;
    }
    while (end > begin && isTrimCharacter(text[end - 1].unicode())) {
        --end;
    }
    return text.sliced(begin, end - begin).toString();
}

std::vector<qsizetype> characterBoundaries(QStringView text)
{
    std::vector<qsizetype> result{0};
    if (text.isEmpty()) {
        return result;
    }
    icu::BreakIterator* it = characterIterator();
    const icu::UnicodeString alias = icuAlias(text);
    it->setText(alias);
    it->first();
    for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) {
        result.push_back(pos);
    }
    return result;
}

std::vector<char32_t> leadingScalars(QStringView text)
{
    std::vector<char32_t> result;
    if (text.isEmpty()) {
        return result;
    }
    icu::BreakIterator* it = characterIterator();
    icu::UnicodeString alias = icuAlias(text);
    it->setText(alias);
    for (int32_t pos = it->first(); pos != icu::BreakIterator::DONE && pos < alias.length(); pos = it->next()) {
        result.push_back(static_cast<char32_t>(alias.char32At(pos)));
    }
    return result;
}

QString lowercased(QStringView text)
{
    icu::UnicodeString copy(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    copy.toLower(icu::Locale::getRoot());
    return fromIcu(copy);
}

QString withoutControlCharacters(QStringView text, bool keepLineBreaks)
{
    QString shown;
    shown.reserve(text.size());
    bool spaced = false; // the last character shown is a space that stands for controls
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar character = text[i];
        const char16_t unit = character.unicode();
        const bool lineBreak =
            (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
        if (lineBreak && keepLineBreaks) {
            if (unit == 0x0D && i + 1 < text.size() && text[i + 1] == u'\n') {
                continue; // CR LF: one break
            }
            shown += u'\n';
            spaced = false;
        } else if (lineBreak || character.category() == QChar::Other_Control) {
            if ((lineBreak || character.isSpace()) && !spaced) {
                shown += u' ';
                spaced = true;
            }
        } else {
            shown += character;
            spaced = false;
        }
    }
    return shown;
}

QStringList lines(QStringView text)
{
    QStringList result;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
            result.push_back(text.sliced(start, i - start).toString());
            start = i + 1;
        }
    }
    result.push_back(text.sliced(start).toString());
    return result;
}

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, keepEveryScalar);
    QString result = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return result;
}

QString fromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, keepEveryScalar);
    return decoder.decode(bytes);
}

QString toNfc(QStringView text)
{
    const icu::Normalizer2* n = nfc();
    icu::UnicodeString alias = icuAlias(text);
    UErrorCode status = U_ZERO_ERROR;
    if (n->isNormalized(alias, status) && U_SUCCESS(status)) {
        return text.toString();
    }
    status = U_ZERO_ERROR;
    icu::UnicodeString out = n->normalize(alias, status);
    return U_SUCCESS(status) ? fromIcu(out) : text.toString();
}

bool canonicallyEqual(QStringView a, QStringView b)
{
    if (a == b) {
        return true;
    }
    return toNfc(a) == toNfc(b);
}

} // namespace tambrel::UnicodeText
