/*
 * Picks the part of a text to copy: all of it, or the line or word around a UTF-16 index.
 * selection() turns away empty text and indexes outside it before calling lineAt() or wordAt(). A
 * result holds the copied string with its start and length in the given text; a blank line or an
 * index between words gives nothing.
 */
#include "History/ImageTextCopyPolicy.h"

#include "Foundation/UnicodeText.h"
#include "History/SearchFolding.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/ubrk.h>

namespace tambrel::ImageTextCopyPolicy {
namespace {

// Line terminators of a line range: LF, CR, CR LF, NEL, LS, PS.
bool isLineTerminator(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::optional<ImageTextCopySelection> lineAt(QStringView text, qsizetype index)
{
    qsizetype start = 0;
    // Ends only because the caller ensures index < text.size(): the last range reaches the end of
    // the text.
    while (true) {
        qsizetype end = start;
        while (end < text.size() && !isLineTerminator(text[end].unicode())) {
            ++end;
        }
        if (end < text.size()) {
            const bool crlf = text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n';
            end += crlf ? 2 : 1;
        }
        // An index on a terminator belongs to the line it ends: in "ab\r\ncd", index 3 falls in
        // the range 0 to 4, trimmed to "ab" with length 2.
        if (index < end) {
            qsizetype contentEnd = end;
            while (contentEnd > start && (text[contentEnd - 1] == u'\r' || text[contentEnd - 1] == u'\n')) {
                --contentEnd;
            }
            if (contentEnd == start) {
                return std::nullopt;
            }
            return ImageTextCopySelection{text.sliced(start, contentEnd - start).toString(), start, contentEnd - start};
        }
        start = end;
    }
}

std::optional<ImageTextCopySelection> wordAt(QStringView text, qsizetype index)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(SearchFolding::currentLocale(), status));
    if (U_FAILURE(status) || !words) {
        return std::nullopt;
    }
    // The iterator keeps a reference to this string, so it must outlive the loop.
    const icu::UnicodeString alias = UnicodeText::icuAlias(text);
    words->setText(alias);
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        // The status describes the segment that ends at the current boundary, here start to end.
        if (words->getRuleStatus() == UBRK_WORD_NONE) {
            continue; // spaces and punctuation
        }
        if (start <= index && index < end) {
            const qsizetype length = std::min<qsizetype>(end, text.size()) - start;
            if (length <= 0) {
                return std::nullopt;
            }
            return ImageTextCopySelection{text.sliced(start, length).toString(), start, length};
        }
        // Segments come in ascending order, so no later word can hold the index: in "ab cd", index
        // 2 stops at "cd", which starts at 3.
        if (start > index) {
            break;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<ImageTextCopySelection> selection(QStringView text, const ImageTextCopyIntent& intent)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (std::holds_alternative<ImageTextCopyIntent::WholeText>(intent.value)) {
        return ImageTextCopySelection{text.toString(), 0, text.size()};
    }
    const bool isLine = std::holds_alternative<ImageTextCopyIntent::Line>(intent.value);
    const qsizetype index = isLine ? std::get<ImageTextCopyIntent::Line>(intent.value).utf16Index
                                   : std::get<ImageTextCopyIntent::Word>(intent.value).utf16Index;
    if (index < 0 || index >= text.size()) {
        return std::nullopt;
    }
    return isLine ? lineAt(text, index) : wordAt(text, index);
}

} // namespace tambrel::ImageTextCopyPolicy
