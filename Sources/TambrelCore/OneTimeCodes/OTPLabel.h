#pragma once

#include <QString>
#include <QStringView>

namespace tambrel {

// The label rules shared by otpauth links and migration accounts: a label "Issuer:account" is
// cut once at a colon into non-empty pieces, and the texts shown to the user are trimmed and
// limited in length. Pure functions, thread-safe.
struct OTPLabel
{
    // Longest issuer or account name kept, in characters (grapheme clusters).
    static constexpr qsizetype maximumTextCharacters = 256;

    QString issuer;      // "" unless the label held exactly two pieces
    QString accountName; // the second piece of two, else the whole label
    bool hasTwoPieces = false;

    // Splits `label` at most once at a colon, dropping empty pieces; empty pieces do not use up
    // the cut. ":a:b" gives the pieces "a" and "b"; ":a" gives the one piece "a", and then the
    // account name is the whole label ":a".
    static OTPLabel split(QStringView label);

    // Trimmed (white space and line breaks) and cut to maximumTextCharacters characters.
    static QString cleanedText(QStringView text);
};

} // namespace tambrel
