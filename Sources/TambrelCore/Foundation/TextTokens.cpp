/*
 * Cuts text into its non-blank pieces in one pass over the character boundaries, optionally ending
 * early once enough text has been gathered.
 */
#include "Foundation/TextTokens.h"

#include "Foundation/UnicodeText.h"

#include <unicode/uchar.h>

namespace tambrel::TextTokens {
namespace {

bool startsWithWhitespace(QStringView cluster)
{
    // Empty input reads as U+0000, which is not white space.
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
    qsizetype pieceStart = -1;
    qsizetype joinedUnits = 0;
    auto closePiece = [&](qsizetype end) {
        if (pieceStart < 0) {
            return false;
        }
        pieces.push_back(text.sliced(pieceStart, end - pieceStart).toString());
        // Tracks the UTF-16 length of the pieces joined with single spaces: "abc" gives 3, then
        // "de" adds 1 + 2 for 6, the length of "abc de".
        joinedUnits += (pieces.size() > 1 ? 1 : 0) + (end - pieceStart);
        pieceStart = -1;
        // Each character holds at least one unit, so counting is needed only past the limit.
        return stopAfterCharacters > 0 && joinedUnits > stopAfterCharacters &&
               UnicodeText::hasMoreCharactersThan(pieces.join(u' '), stopAfterCharacters);
    };
    const std::vector<qsizetype> bounds = UnicodeText::characterBoundaries(text);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        const qsizetype start = bounds[i];
        const qsizetype end = bounds[i + 1];
        // Two units are enough to hold the first scalar, even as a surrogate pair.
        const bool whitespace = startsWithWhitespace(text.sliced(start, std::min<qsizetype>(2, end - start)));
        if (whitespace) {
            if (closePiece(start)) {
                return pieces;
            }
        } else if (pieceStart < 0) {
            pieceStart = start;
        }
    }
    // Text that does not end in white space leaves a piece open, closed here.
    closePiece(text.size());
    return pieces;
}

} // namespace tambrel::TextTokens
