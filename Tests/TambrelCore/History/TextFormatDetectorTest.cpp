/*
 * Checks how a text is classified as JSON, Markdown, SQL, a programming language, YAML, generic
 * code or plain text. detect asks its scorers in a fixed order and an earlier one that reaches its
 * threshold wins, so some tests call a scorer directly to separate its score from that order. Only
 * the first 4096 characters are examined, which is why JSON that was cut at this limit is judged
 * by a looser check than JSON that is simply broken.
 */
#include "History/TextFormatDetector.h"

#include <gtest/gtest.h>

using namespace tambrel;
using TF = TextContentFormat;

namespace {

// Works on a copy because replace changes the string in place. The input must use bare LF; an
// existing CR LF would end up with two CRs.
QString crlf(const QString& text)
{
    QString t = text;
    return t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

// A JSON object of about `length` characters with many quoted keys.
QString longJsonObject(qsizetype length)
{
    QString s = QStringLiteral("{");
    int i = 0;
    while (s.size() < length) {
        // arg fills both places marked %1 with the same number, so the first pair is "key0":
        // "value number 0".
        s += QStringLiteral("\"key%1\": \"value number %1\", ").arg(i++);
    }
    // Each pair above ends in a comma, which JSON does not allow before a closing brace, so a last
    // pair without one is needed. The result is therefore always longer than the length asked for.
    s += QStringLiteral("\"end\": 0}");
    return s;
}

} // namespace

TEST(TextFormatDetectorTest, CascadeTable)
{
    struct Case
    {
        const char* name;
        QString text;
        TF expected;
    };
    // Several rows come in pairs that differ by one detail and so mark a threshold. An indented
    // line turns the YAML marker with one key from plain to yaml, and dropping one of two
    // semicolons turns generic code into plain. Numbers and strings are valid JSON on their own
    // but do not count, since only objects and arrays do.
    const Case cases[] = {
        {"empty", QString(), TF::plain},
        {"whitespace only", QStringLiteral(" \n\t\u3000"), TF::plain},
        {"prose", QStringLiteral("Meet me at noon, then we go."), TF::plain},
        {"json object", QStringLiteral(" {\"a\": [1, 2], \"b\": null}\n"), TF::json},
        {"json array", QStringLiteral("[1, \"two\"]"), TF::json},
        {"json scalar number", QStringLiteral("42"), TF::plain},
        {"json scalar string", QStringLiteral("\"hello\""), TF::plain},
        {"broken json short", QStringLiteral("{\"a\": 1, \"b\": "), TF::plain},
        {"markdown heading and fence holding sql",
         QStringLiteral("# Query\n```\nSELECT a FROM t WHERE x = 1;\n```"), TF::markdown},
        {"markdown list and link", QStringLiteral("- one\n- two\nsee [docs](http://x)"), TF::markdown},
        {"sql select only", QStringLiteral("select name from users"), TF::sql},
        {"sql keywords without statement", QStringLiteral("where the limit is"), TF::plain},
        {"sql create", QStringLiteral("CREATE TABLE t (id int)"), TF::sql},
        {"swift", QStringLiteral("import SwiftUI\nstruct ContentView: View {}"), TF::swift},
        {"python def", QStringLiteral("def add(a, b):\n    return a + b"), TF::python},
        {"javascript arrow", QStringLiteral("const f = (x) => x * 2"), TF::javascript},
        {"shell shebang", QStringLiteral("#!/bin/bash\necho hi"), TF::shell},
        {"shell commands", QStringLiteral("cd /tmp && ls -la"), TF::shell},
        {"yaml keys", QStringLiteral("name: app\nversion: 2"), TF::yaml},
        {"yaml marker one key", QStringLiteral("---\nname: app"), TF::plain},
        {"yaml marker one key indented", QStringLiteral("---\nname: app\n  more"), TF::yaml},
        {"yaml with semicolon", QStringLiteral("name: a;\nother: b"), TF::plain},
        {"generic code", QStringLiteral("x = f(y); if (x == 1) { z; }"), TF::sourceCode},
        {"generic code one semicolon", QStringLiteral("x = f(y); if (x == 1) { z }"), TF::plain},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextFormatDetector::detect(c.text), c.expected) << c.name;
        // The kind of line ending must not change the result, even though CR LF adds empty pieces
        // between the lines.
        EXPECT_EQ(TextFormatDetector::detect(crlf(c.text)), c.expected) << c.name << " (CRLF)";
    }
}

TEST(TextFormatDetectorTest, ShebangLosesToEarlierScorers)
{
    // Python reaches 3 before the shell scorer is asked.
    EXPECT_EQ(TextFormatDetector::detect(u"#!/usr/bin/env bash\ndef main():\n    pass"), TF::python);
    // Asked directly, the shell scorer gives a bash shebang 4 points, so the Python result above
    // comes from the order of the scorers and not from a weak shell score.
    EXPECT_EQ(TextFormatDetector::shellScore(u"#!/usr/bin/env bash\necho"), 4);
}

TEST(TextFormatDetectorTest, TruncatedJsonCountsOnlyWhenTheTextWasCut)
{
    const QString big = longJsonObject(5000);
    // Makes sure that left(4096) below really removes something.
    ASSERT_GT(big.size(), 4096);
    EXPECT_EQ(TextFormatDetector::detect(big), TF::json);
    const QString prefix = big.left(4096);
    EXPECT_FALSE(TextFormatDetector::isJSON(prefix));
    EXPECT_TRUE(TextFormatDetector::looksLikeTruncatedJSON(prefix, true));
    EXPECT_FALSE(TextFormatDetector::looksLikeTruncatedJSON(prefix, false));
    // The prefix is exactly 4096 characters long, so as a text of its own it was not cut. It then
    // counts as broken JSON, although the same characters at the start of big are accepted.
    EXPECT_NE(TextFormatDetector::detect(prefix), TF::json);
    // One quoted key is not enough.
    EXPECT_FALSE(TextFormatDetector::looksLikeTruncatedJSON(u"{\"a\": 1", true));
}

TEST(TextFormatDetectorTest, ExactlyTheCharacterLimitIsNotCut)
{
    // Exactly 4096 characters: not longer than the limit.
    QString text = QStringLiteral("{\"a\": 1, \"b\": ");
    // The x characters keep the JSON invalid, so only the check for truncated text could accept
    // it; its two quoted keys are enough for that.
    while (text.size() < 4096) {
        text += u'x';
    }
    EXPECT_FALSE(TextFormatDetector::looksLikeTruncatedJSON(text, false));
    EXPECT_EQ(TextFormatDetector::detect(text), TF::plain);
    text += u'y'; // 4097 characters: the text was cut
    // The first 4096 characters are the same as before; the one extra character alone moves the
    // result from plain to json.
    EXPECT_EQ(TextFormatDetector::detect(text), TF::json);
}

TEST(TextFormatDetectorTest, ScoresMatchTheirWeights)
{
    EXPECT_EQ(TextFormatDetector::markdownScore(u"# Title\n```\ncode\n```"), 5);
    EXPECT_EQ(TextFormatDetector::sqlScore(u"SELECT a FROM t"), 3);
    EXPECT_EQ(TextFormatDetector::sqlScore(u"where limit"), 1);
    // Two points leave such a text plain in the cascade table; the indented line in the next check
    // adds the third point, which makes it yaml.
    EXPECT_EQ(TextFormatDetector::yamlScore(u"---\nkey: v"), 2);
    EXPECT_EQ(TextFormatDetector::yamlScore(u"---\nkey: v\n  cont"), 3);
    EXPECT_EQ(TextFormatDetector::genericCodeScore(u"{a} (b); c; d == e"), 5);
    EXPECT_EQ(TextFormatDetector::lines(u"a\r\nb").size(), 3); // CR LF leaves an empty piece
}

TEST(TextContentFormatTest, RawValuesLabelsAndCodeLikeness)
{
    // Covers every listed format, so a new one needs a raw value that converts back to it.
    for (TF f : TextContentFormats::allCases) {
        EXPECT_EQ(TextContentFormats::fromRawValue(TextContentFormats::rawValue(f)), f);
    }
    // Raw values are matched with their case; the capital letter is enough for a refusal.
    EXPECT_FALSE(TextContentFormats::fromRawValue(u"Plain").has_value());
    EXPECT_EQ(TextContentFormats::label(TF::sourceCode), QStringLiteral("Code"));
    EXPECT_FALSE(TextContentFormats::isCodeLike(TF::markdown));
    EXPECT_TRUE(TextContentFormats::isCodeLike(TF::yaml));
}
