/*
 * Compiles an ICU pattern once and answers each query with a matcher made for that call. Most
 * queries go through withMatcher, which returns the caller's fallback when there is no pattern or
 * matcher; countMatchingSubjects instead keeps one matcher and resets it for each subject.
 * currentMatch copies a find into offsets, so results outlive the matcher, and the caller passes
 * the same subject again to read a group's text.
 */
#include "Foundation/IcuRegex.h"

#include "Foundation/UnicodeText.h"

#include <unicode/regex.h>

namespace tambrel {
namespace {

// A pattern that ICU rejects gives null, which isValid() reports and the query methods test before
// use.
std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, flags, parseError, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return compiled;
}

// Call only after a successful find, since the offsets come from the matcher's current match. For
// (a)|(b) on "b", groups 0 and 2 become {0, 1} and group 1 keeps its -1.
RegexMatch currentMatch(icu::RegexMatcher& matcher)
{
    RegexMatch match;
    const int32_t groupCount = matcher.groupCount();
    // groupCount leaves out the whole match, hence one more slot.
    match.groups.resize(static_cast<size_t>(groupCount) + 1);
    for (int32_t g = 0; g <= groupCount; ++g) {
        // A fresh status for each group, because ICU calls do nothing once the status holds a
        // failure.
        UErrorCode status = U_ZERO_ERROR;
        const int32_t s = matcher.start(g, status);
        const int32_t e = matcher.end(g, status);
        if (U_SUCCESS(status) && s >= 0) {
            match.groups[static_cast<size_t>(g)] = {s, e};
        }
    }
    return match;
}

// The matcher keeps a reference to `input`, which must outlive it.
std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& pattern, const icu::UnicodeString& input)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return matcher;
}

// Runs `use` with a matcher over `subject`; `fallback` when there is no pattern or no matcher.
template <class R, class F>
R withMatcher(const icu::RegexPattern* pattern, QStringView subject, R fallback, F&& use)
{
    if (!pattern) {
        return fallback;
    }
    // This string must stay alive until `use` returns, because the matcher reads from it.
    const icu::UnicodeString input = UnicodeText::icuAlias(subject);
    std::unique_ptr<icu::RegexMatcher> matcher = makeMatcher(*pattern, input);
    if (!matcher) {
        return fallback;
    }
    return use(*matcher);
}

} // namespace

bool RegexMatch::hasGroup(int group) const
{
    return group >= 0 && static_cast<size_t>(group) < groups.size() && groups[static_cast<size_t>(group)].start >= 0;
}

// `subject` must be the text that was matched: the offsets are applied to it as they are.
QString RegexMatch::captured(QStringView subject, int group) const
{
    if (!hasGroup(group)) {
        return QString();
    }
    const Span& span = groups[static_cast<size_t>(group)];
    return subject.sliced(span.start, span.end - span.start).toString();
}

IcuRegex::IcuRegex(std::u16string_view pattern, uint32_t flags)
    : m_pattern(compile(icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), flags))
{
}

IcuRegex::IcuRegex(const QString& pattern, uint32_t flags)
    : m_pattern(compile(UnicodeText::icuAlias(pattern), flags))
{
}

// Defined here, where icu::RegexPattern is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
IcuRegex::~IcuRegex() = default;
IcuRegex::IcuRegex(IcuRegex&&) noexcept = default;
IcuRegex& IcuRegex::operator=(IcuRegex&&) noexcept = default;

bool IcuRegex::matches(QStringView subject) const
{
    return withMatcher(m_pattern.get(), subject, false, [](icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher.find(0, status);
        return U_SUCCESS(status) && found;
    });
}

bool IcuRegex::matchesEntirely(QStringView subject) const
{
    return withMatcher(m_pattern.get(), subject, false, [](icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher.matches(status);
        return U_SUCCESS(status) && found;
    });
}

// With limit 2 and three matching subjects, the result is 2 and the third is not searched.
qsizetype IcuRegex::countMatchingSubjects(const QList<QStringView>& subjects, qsizetype limit) const
{
    if (!m_pattern || subjects.isEmpty()) {
        return 0;
    }
    // The matcher refers to this string object; it is re-pointed at each subject in turn.
    icu::UnicodeString input;
    std::unique_ptr<icu::RegexMatcher> matcher = makeMatcher(*m_pattern, input);
    if (!matcher) {
        return 0;
    }
    qsizetype n = 0;
    for (QStringView subject : subjects) {
        // Points at the subject's characters without copying them; false says that they need not
        // end in a zero.
        input.setTo(false, reinterpret_cast<const UChar*>(subject.utf16()), static_cast<int32_t>(subject.size()));
        // Without the reset the matcher would go on with its state from the previous subject.
        matcher->reset(input);
        UErrorCode status = U_ZERO_ERROR;
        if (matcher->find(0, status) && U_SUCCESS(status)) {
            ++n;
            if (limit > 0 && n >= limit) {
                break;
            }
        }
    }
    return n;
}

qsizetype IcuRegex::countMatches(QStringView subject, qsizetype limit) const
{
    return withMatcher(m_pattern.get(), subject, qsizetype(0), [limit](icu::RegexMatcher& matcher) {
        qsizetype n = 0;
        // Each find() resumes at the end of the match before it, so "aa" counts twice in "aaaa",
        // not three times.
        while (matcher.find()) {
            ++n;
            if (limit > 0 && n >= limit) {
                break;
            }
        }
        return n;
    });
}

std::optional<RegexMatch> IcuRegex::firstMatch(QStringView subject, qsizetype from) const
{
    // `from` may equal the size, so a pattern that matches empty text can still match at the very
    // end.
    if (from < 0 || from > subject.size()) {
        return std::nullopt;
    }
    return withMatcher(m_pattern.get(), subject, std::optional<RegexMatch>(), [from](icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        if (!matcher.find(static_cast<int64_t>(from), status) || U_FAILURE(status)) {
            return std::optional<RegexMatch>();
        }
        return std::optional<RegexMatch>(currentMatch(matcher));
    });
}

std::vector<RegexMatch> IcuRegex::allMatches(QStringView subject) const
{
    return withMatcher(m_pattern.get(), subject, std::vector<RegexMatch>(), [](icu::RegexMatcher& matcher) {
        std::vector<RegexMatch> result;
        while (matcher.find()) {
            result.push_back(currentMatch(matcher));
        }
        return result;
    });
}

QString IcuRegex::replaceAll(QStringView subject, QStringView replacement) const
{
    // The fallback is the unchanged subject. It also comes back when the replacement fails, as
    // when "$3" names a group that the pattern lacks.
    return withMatcher(m_pattern.get(), subject, subject.toString(), [&](icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString out = matcher.replaceAll(UnicodeText::icuAlias(replacement), status);
        return U_SUCCESS(status) ? UnicodeText::fromIcu(out) : subject.toString();
    });
}

} // namespace tambrel
