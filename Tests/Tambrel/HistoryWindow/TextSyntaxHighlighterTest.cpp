/*
 * Checks what the highlighter returns: the text it keeps, the role at a given character, and the
 * result when matching is given up. A table of snippets runs through one parameterised test, where
 * roleOf turns a needle into an index and asks the result for the role there. Separate tests cover
 * empty and plain input, the character limit, base fonts, costly patterns and cancelling. The
 * costly and cancelled runs share one contract: boundExceeded is set and the spans are empty, so a
 * caller gets uncoloured text rather than a half-coloured one.
 */
#include "HistoryWindow/TextSyntaxHighlighter.h"

#include "TestSupport/HistoryWindowTesting.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace tambrel {
namespace {

using Role = HighlightRole;

// The role of the first character of the first occurrence of `needle` (after `from`).
std::optional<Role> roleOf(const HighlightResult& result, const QString& needle, qsizetype from = 0)
{
    const qsizetype at = result.text.indexOf(needle, from);
    // EXPECT and not ASSERT, because the fatal macros need a function that returns void.
    EXPECT_GE(at, 0) << needle.toStdString();
    return result.roleAt(at);
}

struct SpanCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold no
    // spaces or punctuation.
    const char* name;
    TextContentFormat format;
    QString text;
    // Only its first character is looked up, so it has to begin at the character in question: "FF"
    // in "x = 0xFF;" asks about index 6, past the "0x".
    QString needle;
    // No value means that the character must stay uncoloured.
    std::optional<Role> expected;
};

class HighlighterSpans : public ::testing::TestWithParam<SpanCase>
{
};

TEST_P(HighlighterSpans, ColoursTheRightRole)
{
    const SpanCase& c = GetParam();
    const HighlightResult result = TextSyntaxHighlighter::highlight(c.text, c.format, 800);
    // Checked as well as the role: a run that gave up has no spans, and the rows that expect no
    // role would then pass for the wrong reason.
    EXPECT_FALSE(result.boundExceeded);
    EXPECT_EQ(roleOf(result, c.needle), c.expected);
}

// Several rows pin down which rule wins where two could match. In the shell row the "#" stands
// inside quotes and still starts a comment, while a JSON keyword inside quotes stays a string. The
// Markdown list row puts "12)" on the second line to show that line starts after the first one
// count too.
INSTANTIATE_TEST_SUITE_P(
    Formats, HighlighterSpans,
    ::testing::Values(SpanCase{"PlainDigits", TextContentFormat::plain, QStringLiteral("call 42 \"x\""),
                               QStringLiteral("42"), std::nullopt},
                      SpanCase{"Hex", TextContentFormat::sourceCode, QStringLiteral("x = 0xFF;"),
                               QStringLiteral("FF"), Role::number},
                      SpanCase{"Fraction", TextContentFormat::python, QStringLiteral("x = 3.25"),
                               QStringLiteral("25"), Role::number},
                      SpanCase{"DigitInIdentifier", TextContentFormat::javascript,
                               QStringLiteral("let a1 = b"), QStringLiteral("1"), std::nullopt},
                      SpanCase{"JsonKeyword", TextContentFormat::json, QStringLiteral("{\"a\": true}"),
                               QStringLiteral("true"), Role::keyword},
                      SpanCase{"JsonKeywordInString", TextContentFormat::json,
                               QStringLiteral("{\"a\": \"true\"}"), QStringLiteral("true"), Role::string},
                      SpanCase{"JsonQuotedKeyEndsAsString", TextContentFormat::json,
                               QStringLiteral("{\"name\": 1}"), QStringLiteral("name"), Role::string},
                      SpanCase{"YamlKey", TextContentFormat::yaml, QStringLiteral("name: app\nport: 80"),
                               QStringLiteral("port"), Role::key},
                      SpanCase{"ShellCommentWinsOverString", TextContentFormat::shell,
                               QStringLiteral("echo \"a # b\""), QStringLiteral("# b"), Role::comment},
                      SpanCase{"SqlLowerCaseKeyword", TextContentFormat::sql,
                               QStringLiteral("select * from t"), QStringLiteral("from"), Role::keyword},
                      SpanCase{"SqlBlockComment", TextContentFormat::sql,
                               QStringLiteral("/* note */ SELECT 1"), QStringLiteral("note"), Role::comment},
                      SpanCase{"SwiftLineComment", TextContentFormat::swift,
                               QStringLiteral("let x = 1 // why"), QStringLiteral("why"), Role::comment},
                      SpanCase{"MarkdownHeading", TextContentFormat::markdown, QStringLiteral("  ## Title"),
                               QStringLiteral("##"), Role::blockMarker},
                      SpanCase{"MarkdownList", TextContentFormat::markdown, QStringLiteral("intro\n12) item"),
                               QStringLiteral("12)"), Role::blockMarker},
                      SpanCase{"MarkdownBoldWithMarkers", TextContentFormat::markdown,
                               QStringLiteral("a **bold** b"), QStringLiteral("**bold"), Role::bold},
                      SpanCase{"MarkdownHtmlComment", TextContentFormat::markdown,
                               QStringLiteral("x <!-- hidden --> y"), QStringLiteral("hidden"),
                               Role::comment}),
    [](const ::testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

TEST(TextSyntaxHighlighterTest, EmptyAndPlainTextsHaveNoSpans)
{
    EXPECT_TRUE(TextSyntaxHighlighter::highlight(QString(), TextContentFormat::json, 800).spans.empty());
    // Digits and a quoted text get roles in other formats, so the empty result shows that plain
    // text is not matched at all.
    EXPECT_TRUE(TextSyntaxHighlighter::highlight(QStringLiteral("1 \"2\""), TextContentFormat::plain, 800)
                    .spans.empty());
}

TEST(TextSyntaxHighlighterTest, LimitCountsCharactersNotCodeUnits)
{
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA"); // one character, four code units
    QString text;
    for (int index = 0; index < 900; ++index) {
        text += flag;
    }
    const HighlightResult result = TextSyntaxHighlighter::highlight(text, TextContentFormat::markdown, 800);
    // Of the 900 flags 800 stay, which is 3200 code units. A limit counted in code units would
    // have stopped after 800, that is after 200 flags.
    EXPECT_EQ(result.text.size(), 800 * 4);
    EXPECT_EQ(TextSyntaxHighlighter::highlight(QStringLiteral("abc"), TextContentFormat::json, 800).text,
              QStringLiteral("abc"));
}

TEST(TextSyntaxHighlighterTest, FontsFollowTheFormat)
{
    EXPECT_EQ(TextSyntaxHighlighter::baseFont(TextContentFormat::plain, 13).weight(), QFont::Medium);
    EXPECT_EQ(TextSyntaxHighlighter::baseFont(TextContentFormat::json, 13).weight(), QFont::Normal);
    // The pixel size of a QFont is a whole number: 12.5 has to round up to 13, where plain
    // truncation would give 12.
    EXPECT_EQ(TextSyntaxHighlighter::baseFont(TextContentFormat::json, 12.5).pixelSize(), 13);
}

// Texts that make the lazy and look-around patterns scan to the end from every start position.
TEST(TextSyntaxHighlighterTest, HostileTextsStayWithinTheirBound)
{
    struct Case
    {
        TextContentFormat format;
        QString unit;
    };
    // Each unit opens something that the text never closes. In the last one the backslash escapes
    // the quote of the next repetition, so the string begun by the first quote runs on to the end.
    const Case cases[] = {
        {TextContentFormat::markdown, QStringLiteral("<!-- ")},
        {TextContentFormat::markdown, QStringLiteral("**a ")},
        {TextContentFormat::sql, QStringLiteral("/* ")},
        {TextContentFormat::javascript, QStringLiteral("\"\\")},
    };
    for (const Case& c : cases) {
        // The division keeps the texts near 200000 characters whatever the unit: 5 characters
        // repeat 40000 times, 3 characters repeat 66666 times and give 199998.
        const QString text = c.unit.repeated(200000 / c.unit.size());
        QElapsedTimer timer;
        timer.start();
        const HighlightResult result =
            TextSyntaxHighlighter::highlight(text, c.format, TextSyntaxHighlighter::editorLimit);
        const qint64 elapsed = timer.elapsed();
        // The bound is 250 ms of matching; sanitizers slow the clock checks, so allow a margin.
        EXPECT_LT(elapsed, 5000) << c.unit.toStdString();
        // Running into the bound is required, not just allowed, so a text short enough to finish
        // in time would fail here.
        EXPECT_TRUE(result.boundExceeded) << c.unit.toStdString();
        EXPECT_TRUE(result.spans.empty());
        // Giving up costs the colours but not the text. This also needs editorLimit to be no
        // smaller than these texts.
        EXPECT_EQ(result.text.size(), text.size());
    }
}

TEST(TextSyntaxHighlighterTest, CancellingGivesPlainText)
{
    // Set before the call, so the outcome does not depend on the timing of a second thread.
    std::atomic<bool> cancelled{true};
    HighlightBudget budget;
    // The budget holds the address of the flag, which therefore has to outlive the call.
    budget.cancelled = &cancelled;
    const QString text = QStringLiteral("let x = 1;\n").repeated(2000);
    const HighlightResult result =
        TextSyntaxHighlighter::highlight(text, TextContentFormat::javascript, std::nullopt, budget);
    EXPECT_TRUE(result.boundExceeded);
    EXPECT_TRUE(result.spans.empty());
}

} // namespace
} // namespace tambrel
