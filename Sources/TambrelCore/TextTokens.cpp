/*
 * Cuts text into its runs of non-whitespace characters, walking grapheme clusters with ICU so that
 * a piece begins and ends only between clusters. The break iterator is kept for each thread and
 * pointed at the new text on every call. A limit above zero lets the walk end as soon as the
 * pieces hold more characters than asked for.
 */
#include "TextTokens.h"

#include "UnicodeText.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

namespace tambrel::TextTokens {
namespace {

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

bool startsWithWhitespace(QStringView cluster)
{
    const char32_t first = cluster.isEmpty() ? 0 : QStringView(cluster).toUcs4().value(0);
    return u_isUWhiteSpace(static_cast<UChar32>(first));
}

} // namespace

QStringList splitAtWhitespace(QStringView text, qsizetype stopAfterCharacters)
{
    QStringList pieces;
    if (text.isEmpty()) {
        return pieces;
    }
    icu::BreakIterator* it = characterIterator();
    // Held in a local for the whole walk, since the iterator refers to this string without owning
    // it.
    const icu::UnicodeString alias = UnicodeText::icuAlias(text);
    it->setText(alias);
    qsizetype pieceStart = -1;
    qsizetype joinedUnits = 0;
    auto closePiece = [&](qsizetype end) {
        if (pieceStart < 0) {
            return false;
        }
        pieces.push_back(text.sliced(pieceStart, end - pieceStart).toString());
        // Length of the pieces joined by single spaces, in UTF-16 units: "ab" gives 2, and "cde"
        // after it 2 + 1 + 3 = 6.
        joinedUnits += (pieces.size() > 1 ? 1 : 0) + (end - pieceStart);
        pieceStart = -1;
        // Each character holds at least one unit, so counting is needed only past the limit.
        return stopAfterCharacters > 0 && joinedUnits > stopAfterCharacters &&
               UnicodeText::hasMoreCharactersThan(pieces.join(u' '), stopAfterCharacters);
    };
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // Two units are enough for a surrogate pair, so a long cluster is not converted whole; its
        // first code point alone decides.
        const bool whitespace = startsWithWhitespace(text.sliced(start, std::min<qsizetype>(2, end - start)));
        if (whitespace) {
            if (closePiece(start)) {
                return pieces;
            }
        } else if (pieceStart < 0) {
            pieceStart = start;
        }
    }
    closePiece(text.size());
    return pieces;
}

} // namespace tambrel::TextTokens
