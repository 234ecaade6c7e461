/*
 * Guesses the format of a text from a sample of its beginning. detect cuts and trims the sample,
 * tries JSON first, and then asks one scoring function after another; the first to reach its
 * threshold wins, so their order settles texts that fit several formats. Each score adds up
 * weights for separate signs, where a telling sign may suffice alone and weak ones must combine.
 * Cheap literal searches come before most patterns.
 */
#include "History/TextFormatDetector.h"

#include "Foundation/IcuRegex.h"
#include "Foundation/JsonCoding.h"
#include "Foundation/UnicodeText.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace tambrel::TextFormatDetector {
namespace {

using Lines = QList<QStringView>;

bool anyLineMatches(const Lines& lines, const IcuRegex& regex)
{
    // A single matching line settles the answer, so 1 is passed as the count to look for.
    return regex.countMatchingSubjects(lines, 1) > 0;
}

qsizetype linesMatching(const Lines& lines, const IcuRegex& regex)
{
    return regex.countMatchingSubjects(lines);
}

bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The lines of the sample as views into it, split as UnicodeText::lines splits them.
Lines lineViews(QStringView sample)
{
    Lines result;
    qsizetype start = 0;
    for (qsizetype i = 0; i < sample.size(); ++i) {
        if (isLineBreak(sample[i].unicode())) {
            result.push_back(sample.sliced(start, i - start));
            start = i + 1;
        }
    }
    // Added even when empty, so there is at least one line; shellScore relies on that when it
    // takes the first.
    result.push_back(sample.sliced(start));
    return result;
}

// Looks at the very first character, so leading white space must already be gone; detect trims the
// sample beforehand.
bool beginsWithBracket(QStringView s)
{
    return s.startsWith(u'{') || s.startsWith(u'[');
}

// The sample as UTF-8, to test quickly whether it holds ASCII literals. Each pattern below is tried
// only when the sample holds a literal that every match of the pattern contains, which skips most
// full-text scans and changes no result. (A lone surrogate becomes a non-ASCII replacement in
// UTF-8, so ASCII literals are found exactly where they are in the UTF-16 text.)
class Literals
{
public:
    explicit Literals(QStringView sample) : m_bytes(sample.toUtf8()) {}

    bool holdsAny(std::initializer_list<const char*> literals) const { return holdsAnyIn(m_bytes, literals); }

    // The same for case-insensitive patterns. Full case folding lets some non-ASCII letters match
    // ASCII ones (the long s, the Kelvin sign), so only ASCII text is ruled out.
    bool mayHoldAnyIgnoringCase(std::initializer_list<const char*> lowerCaseLiterals)
    {
        // The lower-case copy is made on the first call and reused, as sqlScore asks several times
        // about one sample.
        if (!m_lowered) {
            const bool ascii = std::all_of(m_bytes.begin(), m_bytes.end(), [](char c) { return (c & 0x80) == 0; });
            m_lowered = ascii ? std::optional<QByteArray>(m_bytes.toLower()) : std::optional<QByteArray>(QByteArray());
            m_ascii = ascii;
        }
        // For text with non-ASCII bytes the answer is true without a search, which leaves the
        // decision to the pattern.
        return !m_ascii || holdsAnyIn(*m_lowered, lowerCaseLiterals);
    }

private:
    static bool holdsAnyIn(const QByteArray& bytes, std::initializer_list<const char*> literals)
    {
        return std::any_of(literals.begin(), literals.end(), [&](const char* literal) {
            // Takes explicit lengths, so a null byte inside the sample does not end the search.
            return memmem(bytes.constData(), static_cast<size_t>(bytes.size()), literal, std::strlen(literal)) != nullptr;
        });
    }

    QByteArray m_bytes;
    std::optional<QByteArray> m_lowered;
    // Has meaning only once m_lowered is set.
    bool m_ascii = false;
};

QStringView trimmedOfSpacesAndTabs(QStringView line)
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

// The bracket test comes first to spare the parser and to keep bare values out: 42 or true is
// valid JSON but is not taken as a JSON clip.
bool isJSON(QStringView sample)
{
    if (!beginsWithBracket(sample)) {
        return false;
    }
    const std::optional<Json> parsed = parseJson(sample.toUtf8());
    return parsed && (parsed->is_object() || parsed->is_array());
}

// A cut sample no longer parses, so two quoted keys serve as evidence instead: {"a": 1, "b": [2
// holds "a": and "b": and passes. Text that was not cut is refused, so short malformed JSON does
// not count.
bool looksLikeTruncatedJSON(QStringView sample, bool fullTextWasLonger)
{
    if (!fullTextWasLonger || !beginsWithBracket(sample)) {
        return false;
    }
    // Compiled on each call, as the rule says; an uncompilable pattern answers false.
    const IcuRegex quotedKey(uR"re("(?:\\.|[^"\\])+"\s*:)re");
    return quotedKey.isValid() && quotedKey.countMatches(sample, 2) >= 2;
}

// detect asks for 3 points. A code fence gives them alone; a heading gives 2 and needs support. "#
// Title" followed by "- a" and "- b" scores 2 for the heading and 2 for the list, 4 in all.
int markdownScore(QStringView s)
{
    // The patterns with ^ are run on single lines and so need no multi-line flag; inlineLink runs
    // over the whole sample. Being static, they are compiled once and shared by later calls.
    static const IcuRegex heading(uR"re(^\s{0,3}#{1,6}\s+\S)re");
    static const IcuRegex listItem(uR"re(^\s{0,3}([-*+] |\d+[.)] )\S)re");
    static const IcuRegex quotation(uR"re(^\s{0,3}>\s+\S)re");
    static const IcuRegex inlineLink(uR"re(\[[^\]\n]+\]\([^\)\n]+\))re");
    // The back-reference demands the same character throughout: "---" and "* * *" are rules, "-*-"
    // is not.
    static const IcuRegex rule(uR"re(^\s{0,3}([-*_])(?:\s*\1){2,}\s*$)re");
    Literals lit(s);
    const Lines L = lineViews(s);
    int score = 0;
    if (s.contains(u"```") || s.contains(u"~~~")) {
        score += 3;
    }
    if (lit.holdsAny({"#"}) && anyLineMatches(L, heading)) {
        score += 2;
    }
    // One such line may be an ordinary dash in prose, so two are needed. The literals ". " and ")
    // " stand for numbered items, whose digits vary.
    if (lit.holdsAny({"- ", "* ", "+ ", ". ", ") "}) && linesMatching(L, listItem) >= 2) {
        score += 2;
    }
    if (lit.holdsAny({">"}) && anyLineMatches(L, quotation)) {
        score += 1;
    }
    if (lit.holdsAny({"]("}) && inlineLink.matches(s)) {
        score += 2;
    }
    if (lit.holdsAny({"-", "*", "_"}) && anyLineMatches(L, rule)) {
        score += 1;
    }
    return score;
}

// A recognized statement is worth 3 and decides alone, while a clause word adds 1 and can never
// decide by itself. In the statement patterns the dot also crosses line breaks, so SELECT and FROM
// may stand on different lines.
int sqlScore(QStringView s)
{
    static const IcuRegex select(uR"re((?is)\bSELECT\b.+\bFROM\b)re");
    static const IcuRegex modify(uR"re((?is)\bINSERT\s+INTO\b|\bUPDATE\b.+\bSET\b|\bDELETE\s+FROM\b)re");
    static const IcuRegex create(uR"re((?is)\bCREATE\s+(?:TABLE|INDEX|VIEW)\b)re");
    static const IcuRegex clause(uR"re((?i)\b(?:WHERE|JOIN|GROUP\s+BY|ORDER\s+BY|HAVING|LIMIT)\b)re");
    Literals lit(s);
    int score = 0;
    score += (lit.mayHoldAnyIgnoringCase({"select"}) && select.matches(s)) ? 3 : 0;
    score += (lit.mayHoldAnyIgnoringCase({"insert", "update", "delete"}) && modify.matches(s)) ? 3 : 0;
    score += (lit.mayHoldAnyIgnoringCase({"create"}) && create.matches(s)) ? 3 : 0;
    // Holds just the first word of GROUP BY and ORDER BY, because the white space between the
    // words can be of any kind and length.
    score += (lit.mayHoldAnyIgnoringCase({"where", "join", "group", "order", "having", "limit"}) &&
              clause.matches(s))
                 ? 1
                 : 0;
    return score;
}

// No sign reaches 3 alone. "func run() {" with "let x = 1" below it gives 2 and 1, which is
// enough; the binding alone stays at 1, as JavaScript writes it the same way.
int swiftScore(QStringView s)
{
    static const IcuRegex import(uR"re((?m)^\s*import\s+(?:Foundation|AppKit|SwiftUI|UIKit|Combine)\b)re");
    static const IcuRegex typeDecl(uR"re(\b(?:struct|class|actor|protocol|extension|enum)\s+[A-Z][A-Za-z0-9_]*)re");
    static const IcuRegex func(uR"re(\bfunc\s+[A-Za-z_][A-Za-z0-9_]*\s*\()re");
    // The type between name and equals sign is optional, so both "let n = 1" and "let n: Int = 1"
    // match.
    static const IcuRegex binding(
        uR"re(\b(?:let|var)\s+[A-Za-z_][A-Za-z0-9_]*(?:\s*:\s*[A-Z][A-Za-z0-9_<>, ?]*)?\s*=)re");
    Literals lit(s);
    int score = 0;
    score += (lit.holdsAny({"import"}) && import.matches(s)) ? 2 : 0;
    score += (lit.holdsAny({"struct", "class", "actor", "protocol", "extension", "enum"}) && typeDecl.matches(s))
                 ? 2
                 : 0;
    score += (lit.holdsAny({"func"}) && func.matches(s)) ? 2 : 0;
    score += (lit.holdsAny({"let", "var"}) && binding.matches(s)) ? 1 : 0;
    // Such a line usually matches the binding pattern as well: "guard let x = y" scores 2 in
    // total.
    score += (s.contains(u"guard let ") || s.contains(u"if let ")) ? 1 : 0;
    return score;
}

// A def line with its closing colon decides alone. "class A:" above an indented "pass" gets 2 for
// the class and 1 for the indented block, also 3.
int pythonScore(QStringView s)
{
    static const IcuRegex def(
        uR"re((?m)^\s*(?:async\s+)?def\s+[A-Za-z_][A-Za-z0-9_]*\s*\([^\n]*\)\s*(?:->\s*[^:]+)?\s*:)re");
    static const IcuRegex import(uR"re((?m)^\s*(?:from\s+[A-Za-z0-9_.]+\s+)?import\s+)re");
    static const IcuRegex classDecl(uR"re((?m)^\s*class\s+[A-Za-z_][A-Za-z0-9_]*(?:\([^\n]*\))?\s*:)re");
    Literals lit(s);
    int score = 0;
    score += (lit.holdsAny({"def"}) && def.matches(s)) ? 3 : 0;
    score += (lit.holdsAny({"import"}) && import.matches(s)) ? 1 : 0;
    score += (lit.holdsAny({"class"}) && classDecl.matches(s)) ? 2 : 0;
    const Lines L = lineViews(s);
    const bool indented = std::any_of(L.begin(), L.end(), [](QStringView line) {
        return line.startsWith(u"    ") || line.startsWith(u'\t');
    });
    // Indentation is common to many formats, so it counts only together with a line that ends in a
    // colon.
    score += (indented && s.contains(u":\n")) ? 1 : 0;
    score += (s.contains(u"self.") || s.contains(u"None")) ? 1 : 0;
    return score;
}

// "const f = () => 1" gets 1 for the binding and 2 for the arrow and so reaches 3. An import or
// export line alone gives 1, since other languages have such lines too.
int javascriptScore(QStringView s)
{
    static const IcuRegex binding(uR"re(\b(?:const|let|var)\s+[A-Za-z_$][A-Za-z0-9_$]*\s*=)re");
    static const IcuRegex function(uR"re(\b(?:async\s+)?function\s+[A-Za-z_$][A-Za-z0-9_$]*\s*\()re");
    static const IcuRegex module(uR"re((?m)^\s*(?:import|export)\s+)re");
    // Needs a capitalized name followed by "=" or "{", so the word "type" in prose does not match.
    static const IcuRegex typeDecl(uR"re(\b(?:interface|type)\s+[A-Z][A-Za-z0-9_]*\s*(?:=|\{))re");
    Literals lit(s);
    int score = 0;
    score += (lit.holdsAny({"const", "let", "var"}) && binding.matches(s)) ? 1 : 0;
    score += (lit.holdsAny({"function"}) && function.matches(s)) ? 2 : 0;
    score += s.contains(u"=>") ? 2 : 0;
    score += (lit.holdsAny({"import", "export"}) && module.matches(s)) ? 1 : 0;
    score += (s.contains(u"console.") || s.contains(u"document.") || s.contains(u"JSON.")) ? 1 : 0;
    score += (lit.holdsAny({"interface", "type"}) && typeDecl.matches(s)) ? 2 : 0;
    return score;
}

// A shell interpreter line at the top gives 4 and decides alone. Otherwise signs add up: "for f in
// *; do" gets 2 as a control line and 1 for "; do".
int shellScore(QStringView s)
{
    static const IcuRegex command(
        uR"re((?m)^\s*(?:sudo\s+)?(?:cd|ls|cp|mv|rm|mkdir|curl|wget|git|brew|swift|xcodebuild|defaults)\s+)re");
    static const IcuRegex variable(uR"re(\$\{?[A-Za-z_][A-Za-z0-9_]*\}?)re");
    static const IcuRegex control(uR"re((?m)^\s*(?:if|for|while)\s+.+(?:then|do)\s*$)re");
    Literals lit(s);
    int score = 0;
    // The list is temporary, but the view taken from it points into the sample and stays valid.
    const QStringView first = lineViews(s).front();
    if (first.startsWith(u"#!") && (first.contains(u"sh") || first.contains(u"bash"))) {
        score += 4;
    }
    score += (lit.holdsAny({"cd", "ls", "cp", "mv", "rm", "mkdir", "curl", "wget", "git", "brew", "swift",
                           "xcodebuild", "defaults"}) &&
              command.matches(s))
                 ? 2
                 : 0;
    score += (lit.holdsAny({"$"}) && variable.matches(s)) ? 1 : 0;
    score += (s.contains(u" && ") || s.contains(u" | ") || s.contains(u"; do")) ? 1 : 0;
    score += (lit.holdsAny({"if", "for", "while"}) && control.matches(s)) ? 2 : 0;
    return score;
}

// Two key lines give 3 and decide alone. "items:" with two indented "- " lines below has one key
// and two entries: 2 for the pair, 1 for the second entry and 1 for the indentation, 4 in all.
int yamlScore(QStringView s)
{
    static const IcuRegex keyLine(uR"re(^\s*[A-Za-z_][A-Za-z0-9_.-]*:\s*(?:[^/].*)?$)re");
    static const IcuRegex listLine(uR"re(^\s*-\s+(?:[A-Za-z_][A-Za-z0-9_.-]*:\s*)?.+)re");
    // Braces and semicolons point to code, so they rule the format out before any line is counted.
    if (s.contains(u'{') || s.contains(u';')) {
        return 0;
    }
    Lines N;
    // Blank lines are dropped so that the "---" test below looks at the first line with content.
    for (QStringView line : lineViews(s)) {
        if (!trimmedOfSpacesAndTabs(line).isEmpty()) {
            N.push_back(line);
        }
    }
    if (N.isEmpty()) {
        return 0;
    }
    Literals lit(s);
    const qsizetype K = lit.holdsAny({":"}) ? linesMatching(N, keyLine) : 0;
    const qsizetype D = lit.holdsAny({"-"}) ? linesMatching(N, listLine) : 0;
    int score = 0;
    if (trimmedOfSpacesAndTabs(N.front()) == u"---") {
        score += 2;
    }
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

// These signs are weak, so detect asks for 4 points here. "int f() { a = 1; b = 2; }" just makes
// it: braces 1, parentheses 1 and two semicolons 2.
int genericCodeScore(QStringView s)
{
    static const IcuRegex modifier(uR"re((?m)^\s*(?:public|private|protected|static|final)\s+)re");
    static const IcuRegex operators(uR"re((?:==|!=|<=|>=|\+=|-=|::|->))re");
    // The double slash counts only at the start of a line, so the one inside a web address is no
    // comment.
    static const IcuRegex comment(uR"re((?m)^\s*//|/\*|\*/\s*$)re");
    Literals lit(s);
    int score = 0;
    score += (s.contains(u'{') && s.contains(u'}')) ? 1 : 0;
    score += (s.contains(u'(') && s.contains(u')')) ? 1 : 0;
    score += s.count(u';') >= 2 ? 2 : 0;
    score += (lit.holdsAny({"public", "private", "protected", "static", "final"}) && modifier.matches(s)) ? 1 : 0;
    score += (lit.holdsAny({"==", "!=", "<=", ">=", "+=", "-=", "::", "->"}) && operators.matches(s)) ? 1 : 0;
    score += (lit.holdsAny({"//", "/*", "*/"}) && comment.matches(s)) ? 1 : 0;
    return score;
}

TextContentFormat detect(QStringView text)
{
    // One character more than the limit is enough to tell whether the text is longer, so the rest
    // of a huge clip need not be examined.
    const QString head = UnicodeText::characterPrefix(text, classificationCharacterLimit + 1);
    const bool longer = UnicodeText::hasMoreCharactersThan(head, classificationCharacterLimit);
    const QString sample = UnicodeText::trimmed(longer ? UnicodeText::characterPrefix(head, classificationCharacterLimit)
                                                       : head);
    if (sample.isEmpty()) {
        return TextContentFormat::plain;
    }
    // JSON goes first because parsing is firmer evidence than a score, and its brackets and colons
    // would also earn points further down.
    if (isJSON(sample) || looksLikeTruncatedJSON(sample, longer)) {
        return TextContentFormat::json;
    }
    if (markdownScore(sample) >= 3) {
        return TextContentFormat::markdown;
    }
    if (sqlScore(sample) >= 3) {
        return TextContentFormat::sql;
    }
    // Asked before JavaScript: both score let and var bindings, and a text that reaches 3 in both
    // is taken as Swift.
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
    // Comes last so that code is called generic only after the named languages have been tried.
    if (genericCodeScore(sample) >= 4) {
        return TextContentFormat::sourceCode;
    }
    return TextContentFormat::plain;
}

} // namespace tambrel::TextFormatDetector
