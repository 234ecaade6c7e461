/*
 * Turns a text into coloured spans by running one regular expression per role over it and
 * collecting the matches. highlight cuts the text, asks passPattern for each role's expression,
 * gets it compiled from the cache and lets runPass append the spans. The order of the spans
 * carries meaning, since roleAt lets the last one win and formats hands them on in the same order.
 * Going over a bound discards all spans, so a result is either complete for the passes that ran or
 * plain. The expression cache is the only state shared between calls.
 */
#include "HistoryWindow/TextSyntaxHighlighter.h"

#include "Foundation/UnicodeText.h"

#include <QFontDatabase>
#include <QHash>

#include <memory>
#include <mutex>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tambrel::TextSyntaxHighlighter {

namespace {

// Compiled expressions by pattern text, for the life of the process. A pattern that does not
// compile is not stored and is tried again at its next use.
class RegexCache
{
public:
    // Returns null when the pattern does not compile. The lock is held while compiling, so two
    // threads asking for the same new pattern do not both compile it. The shared pointer lets the
    // caller go on matching after the lock is released.
    static std::shared_ptr<const icu::RegexPattern> expression(const QString& pattern)
    {
        static RegexCache cache;
        std::lock_guard lock(cache.m_mutex);
        if (auto found = cache.m_expressions.constFind(pattern); found != cache.m_expressions.cend()) {
            return *found;
        }
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        // This constructor refers to the string's own buffer instead of copying it, so `pattern`
        // must stay unchanged while `source` is in use.
        const icu::UnicodeString source(false, reinterpret_cast<const UChar*>(pattern.utf16()),
                                        int32_t(pattern.size()));
        std::shared_ptr<const icu::RegexPattern> compiled(
            icu::RegexPattern::compile(source, 0, parseError, status));
        if (U_FAILURE(status) || !compiled) {
            return nullptr;
        }
        cache.m_expressions.insert(pattern, compiled);
        return compiled;
    }

private:
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<const icu::RegexPattern>> m_expressions;
};

// Numbers and keywords come before strings and comments, so that a 42 inside a quoted string gets
// a number span first and a string span later, and the string wins.
constexpr HighlightRole passOrder[] = {
    HighlightRole::number,  HighlightRole::keyword,     HighlightRole::key,  HighlightRole::string,
    HighlightRole::comment, HighlightRole::blockMarker, HighlightRole::bold,
};

enum class PassOutcome
{
    done,
    overBudget,
};

// Appends to `spans` as it goes, so an overBudget outcome can leave part of a pass behind, which
// the caller must drop. When no matcher can be created the pass counts as done without spans, and
// the other passes still run.
PassOutcome runPass(const icu::RegexPattern& pattern, const icu::UnicodeString& subject, HighlightRole role,
                    const HighlightBudget& budget, std::chrono::steady_clock::time_point deadline,
                    std::vector<HighlightSpan>& spans)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(subject, status));
    if (U_FAILURE(status) || !matcher) {
        return PassOutcome::done;
    }
    matcher->setTimeLimit(budget.matcherTimeLimit, status);
    size_t found = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        // Empty matches are left out, as a span without length colours nothing.
        if (U_SUCCESS(status) && start >= 0 && end > start) {
            spans.push_back({start, end - start, role});
        }
        // Checking the clock every match would cost more than the matching of short texts.
        if ((++found & 63) == 0 &&
            (std::chrono::steady_clock::now() > deadline || (budget.cancelled && budget.cancelled->load()))) {
            return PassOutcome::overBudget;
        }
    }
    // Running into the matcher's time limit ends the loop with a failure status, which is how it
    // is reported as over budget here.
    return U_FAILURE(status) ? PassOutcome::overBudget : PassOutcome::done;
}

} // namespace

} // namespace tambrel::TextSyntaxHighlighter

namespace tambrel {

// With a number span at 5 of length 2 and a later string span at 4 of length 4, index 5 gives
// string, and index 8 gives none because the end is exclusive.
std::optional<HighlightRole> HighlightResult::roleAt(qsizetype index) const
{
    std::optional<HighlightRole> role;
    for (const HighlightSpan& span : spans) {
        if (index >= span.start && index < span.start + span.length) {
            role = span.role;
        }
    }
    return role;
}

} // namespace tambrel

namespace tambrel::TextSyntaxHighlighter {

// The result is a bare alternation without group or word boundaries, which passPattern adds. Its
// closing boundary makes the order of the words harmless: for `init` the alternative `in` is tried
// first, fails at the boundary, and `init` is taken.
QString keywordPattern(TextContentFormat format)
{
    switch (format) {
    case TextContentFormat::json:
    case TextContentFormat::yaml:
        return QStringLiteral("false|null|true");
    case TextContentFormat::shell:
        return QStringLiteral(
            "case|do|done|elif|else|esac|export|fi|for|function|if|in|local|readonly|return|"
            "then|until|while");
    case TextContentFormat::swift:
        return QStringLiteral(
            "actor|as|break|case|catch|class|continue|default|defer|do|else|enum|extension|"
            "false|for|func|guard|if|import|in|init|let|nil|protocol|repeat|return|self|static|"
            "struct|switch|throw|throws|true|try|var|where|while");
    case TextContentFormat::python:
        return QStringLiteral(
            "and|as|assert|async|await|break|class|continue|def|del|elif|else|except|False|"
            "finally|for|from|global|if|import|in|is|lambda|None|nonlocal|not|or|pass|raise|"
            "return|True|try|while|with|yield");
    case TextContentFormat::javascript:
        return QStringLiteral(
            "async|await|break|case|catch|class|const|continue|default|delete|do|else|export|"
            "extends|false|finally|for|function|if|import|in|instanceof|let|new|null|return|"
            "static|super|switch|this|throw|true|try|typeof|undefined|var|while|yield");
    case TextContentFormat::sql:
        return QStringLiteral(
            "ALTER|AND|AS|ASC|BY|CREATE|DELETE|DESC|DISTINCT|DROP|FROM|GROUP|HAVING|INDEX|"
            "INSERT|INTO|JOIN|LIMIT|NOT|NULL|ON|OR|ORDER|SELECT|SET|TABLE|UPDATE|VALUES|VIEW|"
            "WHERE");
    case TextContentFormat::plain:
    case TextContentFormat::markdown:
    case TextContentFormat::sourceCode:
        break;
    }
    return QStringLiteral("break|case|class|continue|else|enum|false|for|function|if|import|let|nil|null|"
                          "private|public|return|static|struct|true|var|while");
}

QString passPattern(HighlightRole role, TextContentFormat format)
{
    if (format == TextContentFormat::plain) {
        return {};
    }
    switch (role) {
    case HighlightRole::number:
        // `0x1F` and `3.14` each become a single span, the latter through the optional fraction.
        return QStringLiteral(R"re((?<![A-Za-z_])(?:0x[0-9A-Fa-f]+|\d+(?:\.\d+)?)(?![A-Za-z_]))re");
    case HighlightRole::keyword:
        // The group makes both boundaries apply to every word instead of only the first and the
        // last. Case is ignored for all formats, so `select` matches the upper-case SQL list.
        return QStringLiteral(R"re((?i)\b(?:)re") + keywordPattern(format) + QStringLiteral(R"re()\b)re");
    case HighlightRole::key:
        if (format == TextContentFormat::json) {
            return QStringLiteral(R"re((?m)"(?:\\.|[^"\\])*"(?=\s*:))re");
        }
        if (format == TextContentFormat::yaml) {
            // The colon is only looked ahead at and stays uncoloured, while the indentation
            // belongs to the match: `name:` indented by two spaces gives a span of 6.
            return QStringLiteral(R"re((?m)^\s*[A-Za-z_][A-Za-z0-9_.-]*(?=\s*:))re");
        }
        return {};
    case HighlightRole::string:
        // An escaped character is consumed as a pair, so `\"` does not end the string. Each kind
        // of quote may contain the other, and a string may run over several lines.
        return QStringLiteral(R"re((?s)(?:"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'))re");
    case HighlightRole::comment:
        switch (format) {
        case TextContentFormat::markdown:
            return QStringLiteral(R"re((?s)<!--.*?-->)re");
        case TextContentFormat::json:
            // An empty negative lookahead fails everywhere, so this pass runs for JSON without
            // adding a span.
            return QStringLiteral(R"re((?!))re");
        case TextContentFormat::yaml:
        case TextContentFormat::shell:
        case TextContentFormat::python:
            return QStringLiteral(R"re((?m)#.*$)re");
        case TextContentFormat::sql:
            return QStringLiteral(R"re((?m:--.*$)|(?s:/\*.*?\*/))re");
        default:
            // The flags are confined to their groups: a line comment stops at the end of its line,
            // while a block comment may cross lines and ends at the first closing mark.
            return QStringLiteral(R"re((?m://.*$)|(?s:/\*.*?\*/))re");
        }
    case HighlightRole::blockMarker:
        return format == TextContentFormat::markdown
                   ? QStringLiteral(R"re((?m)^\s{0,3}(?:#{1,6}|>|[-*+] |\d+[.)] ))re")
                   : QString();
    case HighlightRole::bold:
        // The lookarounds demand a non-space character just inside the markers, so `** a **` is
        // not bold. The markers belong to the span, and a match stays within one line.
        return format == TextContentFormat::markdown
                   ? QStringLiteral(R"re((?:\*\*|__)(?=\S).+?(?<=\S)(?:\*\*|__))re")
                   : QString();
    }
    return {};
}

// The spans index result.text, which may be shorter than `text`, so a caller has to display
// result.text with them.
HighlightResult highlight(const QString& text, TextContentFormat format, std::optional<qsizetype> limit,
                          const HighlightBudget& budget)
{
    HighlightResult result;
    result.text = limit ? UnicodeText::characterPrefix(text, *limit) : text;
    if (format == TextContentFormat::plain || result.text.isEmpty()) {
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + budget.total;
    // The subject refers to the buffer of result.text without copying it, so that text must not
    // change until the passes are over. Both count in UTF-16 units, which lets match offsets serve
    // as span positions directly.
    const icu::UnicodeString subject(false, reinterpret_cast<const UChar*>(result.text.utf16()),
                                     int32_t(result.text.size()));
    for (const HighlightRole role : passOrder) {
        const QString pattern = passPattern(role, format);
        if (pattern.isEmpty()) {
            continue;
        }
        const auto expression = RegexCache::expression(pattern);
        // An expression that does not compile costs only its own role; the remaining passes still
        // run.
        if (!expression) {
            continue;
        }
        if (runPass(*expression, subject, role, budget, deadline, result.spans) == PassOutcome::overBudget ||
            std::chrono::steady_clock::now() > deadline) {
            // Spans of passes that had already finished go too, so no half-coloured text is
            // returned. This also applies when the last pass completes after the deadline.
            result.spans.clear();
            result.boundExceeded = true;
            return result;
        }
    }
    return result;
}

QFont baseFont(TextContentFormat format, double pointSize)
{
    QFont font = format == TextContentFormat::plain ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                                                    : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A size of zero or less becomes 12, and a tiny one such as 0.3, which rounds to 0, is raised
    // to 1 because a pixel size must be positive.
    font.setPixelSize(std::max(1, qRound(pointSize > 0 ? pointSize : 12)));
    font.setWeight(format == TextContentFormat::plain ? QFont::Medium : QFont::Normal);
    return font;
}

QColor color(HighlightRole role, const BrelAppearance& appearance)
{
    // The dark variants are light enough to be read on a row of the list, hovered or selected, as
    // well as on the editor's text background; the light ones are darkened as far as the desktop's
    // surfaces need.
    const bool dark = appearance.isDark();
    const auto readable = [&](QColor light, QColor night) {
        return BrelStyle::readableText(dark ? night : light, appearance);
    };
    switch (role) {
    case HighlightRole::number:
        return readable(QColor(0xC9, 0x6A, 0x00), QColor(0xFF, 0xB3, 0x40));
    case HighlightRole::keyword:
    case HighlightRole::bold:
        return readable(QColor(0x00, 0x5F, 0xCC), QColor(0x8C, 0xC8, 0xFF));
    case HighlightRole::key:
        return readable(QColor(0x1A, 0x8A, 0x9E), QColor(0x5A, 0xD8, 0xEA));
    case HighlightRole::string:
        return readable(QColor(0x24, 0x8A, 0x3D), QColor(0x4F, 0xDD, 0x74));
    case HighlightRole::comment:
        return BrelStyle::secondaryText(appearance);
    case HighlightRole::blockMarker:
        return readable(QColor(0x8E, 0x44, 0xAD), QColor(0xE0, 0xB0, 0xFB));
    }
    // Every enumerator returns inside the switch, so only a value outside the enumeration gets
    // here.
    return appearance.palette.color(QPalette::Text);
}

// The ranges keep the order of the spans and fit only a layout of result.text. A result that went
// over its bound has no spans and so yields an empty list.
QList<QTextLayout::FormatRange> formats(const HighlightResult& result, const BrelAppearance& appearance)
{
    QList<QTextLayout::FormatRange> ranges;
    ranges.reserve(qsizetype(result.spans.size()));
    for (const HighlightSpan& span : result.spans) {
        QTextLayout::FormatRange range;
        range.start = int(span.start);
        range.length = int(span.length);
        range.format.setForeground(color(span.role, appearance));
        ranges.push_back(range);
    }
    return ranges;
}

} // namespace tambrel::TextSyntaxHighlighter
