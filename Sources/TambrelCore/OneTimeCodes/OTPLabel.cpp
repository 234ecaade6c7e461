#include "OneTimeCodes/OTPLabel.h"

#include "Foundation/UnicodeText.h"

#include <algorithm>
#include <vector>


namespace tambrel {
namespace {

// The positions of the colons that are characters of their own. A colon that a combining mark
// after it (or a prepended mark before it) joins into one character is not a separator: labels
// are cut at characters, not at code units.
std::vector<qsizetype> colonPositions(QStringView label)
{
    std::vector<qsizetype> colons;
    if (!label.contains(u':')) {
        return colons;
    }
    // Below U+0300 there is no mark that joins a colon (combining, spacing and prepended marks all
    // lie above), so every colon there is a character of its own.
    const bool plain = std::all_of(label.begin(), label.end(), [](QChar c) { return c.unicode() < 0x300; });
    if (plain) {
        for (qsizetype i = 0; i < label.size(); ++i) {
            if (label[i] == u':') {
                colons.push_back(i);
            }
        }
        return colons;
    }
    const std::vector<qsizetype> bounds = UnicodeText::characterBoundaries(label);
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        if (bounds[i + 1] - bounds[i] == 1 && label[bounds[i]] == u':') {
            colons.push_back(bounds[i]);
        }
    }
    return colons;
}

} // namespace

OTPLabel OTPLabel::split(QStringView label)
{
    // One cut at most; an empty piece is dropped without using up the cut, and once the cut is
    // made the rest of the label, colons included, is the second piece.
    std::vector<QStringView> pieces;
    qsizetype pieceStart = 0;
    for (const qsizetype i : colonPositions(label)) {
        const bool appended = i > pieceStart;
        if (appended) {
            pieces.push_back(label.sliced(pieceStart, i - pieceStart));
        }
        pieceStart = i + 1;
        if (appended) {
            break;
        }
    }
    if (pieceStart < label.size()) {
        pieces.push_back(label.sliced(pieceStart));
    }

    OTPLabel result;
    if (pieces.size() == 2) {
        result.hasTwoPieces = true;
        result.issuer = pieces[0].toString();
        result.accountName = pieces[1].toString();
    } else {
        result.accountName = label.toString();
    }
    return result;
}

QString OTPLabel::cleanedText(QStringView text)
{
    return UnicodeText::characterPrefix(UnicodeText::trimmed(text), maximumTextCharacters);
}

} // namespace tambrel
