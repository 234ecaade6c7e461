#pragma once

#include "History/TextContentFormat.h"
#include "Style/BrelStyle.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tambrel {

// What a coloured stretch of text is.
enum class HighlightRole
{
    number,
    keyword,
    key,
    string,
    comment,
    blockMarker,
    bold,
};

// One coloured stretch, in UTF-16 code units of the highlighted text.
struct HighlightSpan
{
    qsizetype start = 0;
    qsizetype length = 0;
    HighlightRole role = HighlightRole::number;

    bool operator==(const HighlightSpan&) const = default;
};

// The colouring of one text: the (possibly shortened) text and its spans in pass order; a later
// span wins over an earlier one where they overlap.
struct HighlightResult
{
    QString text;
    std::vector<HighlightSpan> spans;
    // True when colouring gave up because a pass went over its bound; the text is then plain.
    bool boundExceeded = false;

    // The role that colours the character at `index` (the last span covering it), if any.
    [[nodiscard]] std::optional<HighlightRole> roleAt(qsizetype index) const;
};

// Bounds on the work one colouring may do, so that a hostile text (an unclosed block comment,
// HTML comment or bold marker in 200,000 characters) never freezes the window. When a bound is hit
// the text is shown plain.
struct HighlightBudget
{
    // ICU's time limit for one match operation, in its units (10,000 engine steps each).
    int32_t matcherTimeLimit = 400;
    // Wall-clock time for all passes together.
    std::chrono::milliseconds total{250};
    // Set from another thread to stop early (the result is then plain).
    const std::atomic<bool>* cancelled = nullptr;
};

// Colours text of a detected format with a fixed sequence of regular-expression passes: numbers,
// keywords, keys (JSON and YAML), strings, comments, and for Markdown block markers and bold spans.
// The compiled expressions are cached for the life of the process behind one lock; matching runs
// outside it. Thread-safe.
namespace TextSyntaxHighlighter {

inline constexpr qsizetype previewLimit = 800;
inline constexpr qsizetype editorLimit = 200000;

// The spans of `text` cut to its first `limit` characters (grapheme clusters; none: no cut).
// Plain text and empty text get no spans.
[[nodiscard]] HighlightResult highlight(const QString& text, TextContentFormat format,
                                        std::optional<qsizetype> limit, const HighlightBudget& budget = {});

// The pattern of a pass for a format; empty when the pass does not apply to the format.
[[nodiscard]] QString passPattern(HighlightRole role, TextContentFormat format);
// The keyword alternation of a format.
[[nodiscard]] QString keywordPattern(TextContentFormat format);

// The base font: the system font at `pointSize` (medium weight) for plain text, the monospaced
// system font (regular weight) for every other format.
[[nodiscard]] QFont baseFont(TextContentFormat format, double pointSize);
// The colour of a role in the given appearance.
[[nodiscard]] QColor color(HighlightRole role, const BrelAppearance& appearance);
// The spans as text-layout formats (foreground colour only) for QTextLayout or QTextDocument.
[[nodiscard]] QList<QTextLayout::FormatRange> formats(const HighlightResult& result,
                                                      const BrelAppearance& appearance);

} // namespace TextSyntaxHighlighter
} // namespace tambrel
