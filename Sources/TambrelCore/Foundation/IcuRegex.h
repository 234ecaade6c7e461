#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace tambrel {

// One match of an IcuRegex: positions are UTF-16 offsets into the subject; a group that did not
// take part in the match has start -1.
struct RegexMatch
{
    struct Span
    {
        qsizetype start = -1;
        qsizetype end = -1;
    };
    std::vector<Span> groups; // groups[0] is the whole match

    qsizetype start() const { return groups[0].start; }
    qsizetype end() const { return groups[0].end; }
    bool hasGroup(int group) const;
    // The text of a group, or a null QString when the group did not take part.
    QString captured(QStringView subject, int group = 0) const;
};

// An ICU regular expression compiled once. Patterns are written in ICU syntax and semantics;
// constant patterns are meant to live in function-local statics. Matching creates a matcher per
// call, so one IcuRegex may be used from any number of threads at once.
// An invalid pattern yields an object whose isValid() is false and which matches nothing.
class IcuRegex
{
public:
    enum Flag : uint32_t
    {
        CaseInsensitive = 2,  // UREGEX_CASE_INSENSITIVE
        Comments = 4,         // UREGEX_COMMENTS
        DotMatchesAll = 32,   // UREGEX_DOTALL
        MultiLine = 8,        // UREGEX_MULTILINE
        UnicodeWordBoundaries = 256, // UREGEX_UWORD
    };

    explicit IcuRegex(std::u16string_view pattern, uint32_t flags = 0);
    explicit IcuRegex(const QString& pattern, uint32_t flags = 0);
    ~IcuRegex();
    IcuRegex(IcuRegex&&) noexcept;
    IcuRegex& operator=(IcuRegex&&) noexcept;

    bool isValid() const { return m_pattern != nullptr; }

    // Whether the pattern matches anywhere in the subject.
    bool matches(QStringView subject) const;
    // Whether the pattern matches the whole subject.
    bool matchesEntirely(QStringView subject) const;
    // Number of subjects that the pattern matches somewhere, counting at most `limit` (0 means no
    // limit). One matcher serves every subject, which is much cheaper than matches() per subject.
    qsizetype countMatchingSubjects(const QList<QStringView>& subjects, qsizetype limit = 0) const;
    // Number of non-overlapping matches, counting at most `limit` (0 means no limit).
    qsizetype countMatches(QStringView subject, qsizetype limit = 0) const;
    // The first match at or after `from`.
    std::optional<RegexMatch> firstMatch(QStringView subject, qsizetype from = 0) const;
    // Every non-overlapping match, in order.
    std::vector<RegexMatch> allMatches(QStringView subject) const;
    // The subject with every match replaced; `replacement` uses ICU's "$1" group syntax.
    QString replaceAll(QStringView subject, QStringView replacement) const;

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

} // namespace tambrel
