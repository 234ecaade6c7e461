/*
 * Guesses the format of a text from a trimmed prefix of limited length. detect() tries JSON first
 * and then runs the scorers in a fixed order, and the first one to reach its threshold decides. A
 * later scorer is not consulted even if it would score higher, so the order matters as much as the
 * weights. The scorers share no state besides their own patterns, which are compiled on first use
 * and kept.
 */
#include "TextFormatDetector.h"

#include "IcuRegex.h"
#include "JsonCoding.h"
#include "UnicodeText.h"

#include <algorithm>

namespace tambrel::TextFormatDetector {
namespace {

bool anyLineMatches(const QStringList& lines, const IcuRegex& regex)
{
    // The line patterns passed here start with ^ but lack (?m), so they have to be given one line
    // at a time.
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return regex.matches(line); });
}

qsizetype linesMatching(const QStringList& lines, const IcuRegex& regex)
{
    return std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return regex.matches(line); });
}

bool beginsWithBracket(QStringView s)
{
    return s.startsWith(u'{') || s.startsWith(u'[');
}

QString trimmedOfSpacesAndTabs(const QString& line)
{
    qsizetype b = 0;
    qsizetype e = line.size();
    while (b < e && (line[b] == u' ' || line[b] == u'\t')) {
        ++b;
    }
    while (e > b && (line[e - 1] == u' ' || line[e - 1] == u'\t')) {
        --e;
    }
    return line.sliced(b, e - b);
}

} // namespace

QStringList lines(QStringView sample)
{
    return UnicodeText::lines(sample);
}

bool isJSON(QStringView sample)
{
    // Keeps bare scalars such as 42, which are valid JSON, from being classified, and spares other
    // text the parse. Leading white space is not skipped here; detect() has already trimmed it.
    if (!beginsWithBracket(sample)) {
        return false;
    }
    const std::optional<Json> parsed = parseJson(sample.toUtf8());
    return parsed && (parsed->is_object() || parsed->is_array());
}

bool looksLikeTruncatedJSON(QStringView sample, bool fullTextWasLonger)
{
    // A cut text cannot parse as a whole, hence this looser test. A complete text that fails to
    // parse gets no such allowance and goes on to the scorers.
    if (!fullTextWasLonger || !beginsWithBracket(sample)) {
        return false;
    }
    // Compiled on each call, as the rule says; an uncompilable pattern answers false.
    const IcuRegex quotedKey(uR"re("(?:\\.|[^"\\])+"\s*:)re");
    // The cut text {"id": 1, "name": "x has two quoted keys followed by a colon and passes; one
    // key is not enough.
    return quotedKey.isValid() && quotedKey.countMatches(sample, 2) >= 2;
}

int markdownScore(QStringView s)
{
    // detect() asks for 3 points. A "# note" line gives 2, also when it is a script's comment, so
    // one further sign makes the text Markdown before the shell scorer is tried.
    static const IcuRegex heading(uR"re(^\s{0,3}#{1,6}\s+\S)re");
    static const IcuRegex listItem(uR"re(^\s{0,3}([-*+] |\d+[.)] )\S)re");
    static const IcuRegex quotation(uR"re(^\s{0,3}>\s+\S)re");
    static const IcuRegex inlineLink(uR"re(\[[^\]\n]+\]\([^\)\n]+\))re");
    // The back reference \1 demands the same character throughout: "***" and "- - -" are rules,
    // "-*-" is not.
    static const IcuRegex rule(uR"re(^\s{0,3}([-*_])(?:\s*\1){2,}\s*$)re");
    const QStringList L = lines(s);
    int score = 0;
    // A code fence reaches the threshold alone.
    if (s.contains(u"```") || s.contains(u"~~~")) {
        score += 3;
    }
    if (anyLineMatches(L, heading)) {
        score += 2;
    }
    // A single item gives nothing. "- a" and "- b" on two lines give 2, which is still below the
    // threshold.
    if (linesMatching(L, listItem) >= 2) {
        score += 2;
    }
    if (anyLineMatches(L, quotation)) {
        score += 1;
    }
    if (inlineLink.matches(s)) {
        score += 2;
    }
    if (anyLineMatches(L, rule)) {
        score += 1;
    }
    return score;
}

int sqlScore(QStringView s)
{
    // The s flag lets the dot cross line breaks, so SELECT and FROM may stand on different lines.
    // Any one statement pattern reaches the threshold of 3, while the clause words alone give 1.
    static const IcuRegex select(uR"re((?is)\bSELECT\b.+\bFROM\b)re");
    static const IcuRegex modify(uR"re((?is)\bINSERT\s+INTO\b|\bUPDATE\b.+\bSET\b|\bDELETE\s+FROM\b)re");
    static const IcuRegex create(uR"re((?is)\bCREATE\s+(?:TABLE|INDEX|VIEW)\b)re");
    static const IcuRegex clause(uR"re((?i)\b(?:WHERE|JOIN|GROUP\s+BY|ORDER\s+BY|HAVING|LIMIT)\b)re");
    int score = 0;
    score += select.matches(s) ? 3 : 0;
    score += modify.matches(s) ? 3 : 0;
    score += create.matches(s) ? 3 : 0;
    score += clause.matches(s) ? 1 : 0;
    return score;
}

int swiftScore(QStringView s)
{
    // Limited to named frameworks because a bare import line also occurs in Python and JavaScript.
    // With "let x = 1" it makes 2 + 1 = 3; the binding alone gives 1, here as in
    // javascriptScore().
    static const IcuRegex import(uR"re((?m)^\s*import\s+(?:Foundation|AppKit|SwiftUI|UIKit|Combine)\b)re");
    static const IcuRegex typeDecl(uR"re(\b(?:struct|class|actor|protocol|extension|enum)\s+[A-Z][A-Za-z0-9_]*)re");
    static const IcuRegex func(uR"re(\bfunc\s+[A-Za-z_][A-Za-z0-9_]*\s*\()re");
    static const IcuRegex binding(
        uR"re(\b(?:let|var)\s+[A-Za-z_][A-Za-z0-9_]*(?:\s*:\s*[A-Z][A-Za-z0-9_<>, ?]*)?\s*=)re");
    int score = 0;
    score += import.matches(s) ? 2 : 0;
    score += typeDecl.matches(s) ? 2 : 0;
    score += func.matches(s) ? 2 : 0;
    score += binding.matches(s) ? 1 : 0;
    score += (s.contains(u"guard let ") || s.contains(u"if let ")) ? 1 : 0;
    return score;
}

int pythonScore(QStringView s)
{
    // Needs the closing colon, and then suffices alone with 3 points.
    static const IcuRegex def(
        uR"re((?m)^\s*(?:async\s+)?def\s+[A-Za-z_][A-Za-z0-9_]*\s*\([^\n]*\)\s*(?:->\s*[^:]+)?\s*:)re");
    static const IcuRegex import(uR"re((?m)^\s*(?:from\s+[A-Za-z0-9_.]+\s+)?import\s+)re");
    static const IcuRegex classDecl(uR"re((?m)^\s*class\s+[A-Za-z_][A-Za-z0-9_]*(?:\([^\n]*\))?\s*:)re");
    int score = 0;
    score += def.matches(s) ? 3 : 0;
    score += import.matches(s) ? 1 : 0;
    score += classDecl.matches(s) ? 2 : 0;
    const QStringList L = lines(s);
    const bool indented = std::any_of(L.begin(), L.end(), [](const QString& line) {
        return line.startsWith(u"    ") || line.startsWith(u'\t');
    });
    // Indentation counts only together with a colon at a line end, the shape of an opened block.
    score += (indented && s.contains(u":\n")) ? 1 : 0;
    score += (s.contains(u"self.") || s.contains(u"None")) ? 1 : 0;
    return score;
}

int javascriptScore(QStringView s)
{
    // "const f = (x) => x" reaches 3: 1 for the binding and 2 for the arrow.
    static const IcuRegex binding(uR"re(\b(?:const|let|var)\s+[A-Za-z_$][A-Za-z0-9_$]*\s*=)re");
    static const IcuRegex function(uR"re(\b(?:async\s+)?function\s+[A-Za-z_$][A-Za-z0-9_$]*\s*\()re");
    static const IcuRegex module(uR"re((?m)^\s*(?:import|export)\s+)re");
    static const IcuRegex typeDecl(uR"re(\b(?:interface|type)\s+[A-Z][A-Za-z0-9_]*\s*(?:=|\{))re");
    int score = 0;
    score += binding.matches(s) ? 1 : 0;
    score += function.matches(s) ? 2 : 0;
    score += s.contains(u"=>") ? 2 : 0;
    score += module.matches(s) ? 1 : 0;
    score += (s.contains(u"console.") || s.contains(u"document.") || s.contains(u"JSON.")) ? 1 : 0;
    score += typeDecl.matches(s) ? 2 : 0;
    return score;
}

int shellScore(QStringView s)
{
    // "cd build && ls" reaches 3: 2 for the command and 1 for the " && ".
    static const IcuRegex command(
        uR"re((?m)^\s*(?:sudo\s+)?(?:cd|ls|cp|mv|rm|mkdir|curl|wget|git|brew|swift|xcodebuild|defaults)\s+)re");
    static const IcuRegex variable(uR"re(\$\{?[A-Za-z_][A-Za-z0-9_]*\}?)re");
    static const IcuRegex control(uR"re((?m)^\s*(?:if|for|while)\s+.+(?:then|do)\s*$)re");
    int score = 0;
    // front() needs at least one line; detect() does not call this with an empty sample.
    const QString first = lines(s).front();
    // The shebang must name a shell: "#!/bin/bash" gives 4 and decides alone, "#!/usr/bin/env
    // python" gives nothing.
    if (first.startsWith(u"#!") && (first.contains(u"sh") || first.contains(u"bash"))) {
        score += 4;
    }
    score += command.matches(s) ? 2 : 0;
    score += variable.matches(s) ? 1 : 0;
    score += (s.contains(u" && ") || s.contains(u" | ") || s.contains(u"; do")) ? 1 : 0;
    score += control.matches(s) ? 2 : 0;
    return score;
}

int yamlScore(QStringView s)
{
    static const IcuRegex keyLine(uR"re(^\s*[A-Za-z_][A-Za-z0-9_.-]*:\s*(?:[^/].*)?$)re");
    static const IcuRegex listLine(uR"re(^\s*-\s+(?:[A-Za-z_][A-Za-z0-9_.-]*:\s*)?.+)re");
    // A brace or semicolon rules YAML out entirely, which also gives up flow mappings such as {a:
    // 1}.
    if (s.contains(u'{') || s.contains(u';')) {
        return 0;
    }
    QStringList N;
    for (const QString& line : lines(s)) {
        if (!trimmedOfSpacesAndTabs(line).isEmpty()) {
            N.push_back(line);
        }
    }
    if (N.isEmpty()) {
        return 0;
    }
    // "- name: x" counts as a list line and not as a key line, since a key line must begin with a
    // letter or underscore after its indentation.
    const qsizetype K = linesMatching(N, keyLine);
    const qsizetype D = linesMatching(N, listLine);
    int score = 0;
    if (trimmedOfSpacesAndTabs(N.front()) == u"---") {
        score += 2;
    }
    // Two key lines reach the threshold alone. One key needs list lines: "items:" over two
    // indented entries "- a" and "- b" gives 2 + 1 + 1 = 4.
    if (K >= 2) {
        score += 3;
    } else if (K == 1 && D >= 1) {
        score += 2;
    }
    if (D >= 2) {
        score += 1;
    }
    if (K >= 1 && s.contains(u"\n  ")) {
        score += 1;
    }
    return score;
}

int genericCodeScore(QStringView s)
{
    // These signs are shared by many languages, so detect() asks for 4 points here. "int f() {
    // a(); b(); }" just gets there: 1 for braces, 1 for parentheses and 2 for two semicolons.
    static const IcuRegex modifier(uR"re((?m)^\s*(?:public|private|protected|static|final)\s+)re");
    static const IcuRegex operators(uR"re((?:==|!=|<=|>=|\+=|-=|::|->))re");
    static const IcuRegex comment(uR"re((?m)^\s*//|/\*|\*/\s*$)re");
    int score = 0;
    score += (s.contains(u'{') && s.contains(u'}')) ? 1 : 0;
    score += (s.contains(u'(') && s.contains(u')')) ? 1 : 0;
    score += s.count(u';') >= 2 ? 2 : 0;
    score += modifier.matches(s) ? 1 : 0;
    score += operators.matches(s) ? 1 : 0;
    score += comment.matches(s) ? 1 : 0;
    return score;
}

TextContentFormat detect(QStringView text)
{
    // Taking one character more than the limit shows whether the text was cut, without counting
    // the whole of a long text.
    const QString head = UnicodeText::characterPrefix(text, classificationCharacterLimit + 1);
    const bool longer = UnicodeText::hasMoreCharactersThan(head, classificationCharacterLimit);
    const QString sample = UnicodeText::trimmed(longer ? UnicodeText::characterPrefix(head, classificationCharacterLimit)
                                                       : head);
    // White space alone ends here as plain, so the scorers below can rely on a non-empty sample.
    if (sample.isEmpty()) {
        return TextContentFormat::plain;
    }
    if (isJSON(sample) || looksLikeTruncatedJSON(sample, longer)) {
        return TextContentFormat::json;
    }
    if (markdownScore(sample) >= 3) {
        return TextContentFormat::markdown;
    }
    if (sqlScore(sample) >= 3) {
        return TextContentFormat::sql;
    }
    if (swiftScore(sample) >= 3) {
        return TextContentFormat::swift;
    }
    if (pythonScore(sample) >= 3) {
        return TextContentFormat::python;
    }
    if (javascriptScore(sample) >= 3) {
        return TextContentFormat::javascript;
    }
    if (shellScore(sample) >= 3) {
        return TextContentFormat::shell;
    }
    if (yamlScore(sample) >= 3) {
        return TextContentFormat::yaml;
    }
    if (genericCodeScore(sample) >= 4) {
        return TextContentFormat::sourceCode;
    }
    return TextContentFormat::plain;
}

} // namespace tambrel::TextFormatDetector
