#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace tambrel {

// What the user asked to copy from recognized image text. Positions are UTF-16 code units.
struct ImageTextCopyIntent
{
    struct Line
    {
        qsizetype utf16Index = 0;
        bool operator==(const Line&) const = default;
    };
    struct Word
    {
        qsizetype utf16Index = 0;
        bool operator==(const Word&) const = default;
    };
    struct WholeText
    {
        bool operator==(const WholeText&) const = default;
    };

    std::variant<Line, Word, WholeText> value;

    static ImageTextCopyIntent line(qsizetype utf16Index) { return {Line{utf16Index}}; }
    static ImageTextCopyIntent word(qsizetype utf16Index) { return {Word{utf16Index}}; }
    static ImageTextCopyIntent wholeText() { return {WholeText{}}; }
    bool operator==(const ImageTextCopyIntent&) const = default;
};

// The piece of text chosen and where it lies, in UTF-16 code units of the whole text.
struct ImageTextCopySelection
{
    QString text;
    qsizetype utf16Location = 0;
    qsizetype utf16Length = 0;
    bool operator==(const ImageTextCopySelection&) const = default;
};

// Picks the line, the word or the whole of recognized text at a clicked position. Words follow
// ICU word segmentation in the current search locale (SearchFolding.h); spaces and punctuation
// belong to no word. Pure and thread-safe.
namespace ImageTextCopyPolicy {

std::optional<ImageTextCopySelection> selection(QStringView text, const ImageTextCopyIntent& intent);

} // namespace ImageTextCopyPolicy
} // namespace tambrel
