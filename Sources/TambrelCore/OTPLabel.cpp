#include "OTPLabel.h"

#include "UnicodeText.h"

#include <vector>

namespace tambrel {

OTPLabel OTPLabel::split(QStringView label)
{
    // One cut at most; an empty piece is dropped without using up the cut, and once the cut is
    // made the rest of the label, colons included, is the second piece.
    std::vector<QStringView> pieces;
    qsizetype pieceStart = 0;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] != u':') {
            continue;
        }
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
