/*
 * Splits a query at white space into folded terms and tests texts against them: a text matches
 * when it contains the required terms and none of the excluded ones. Terms are stored twice, in
 * the same order, as UTF-16 and as UTF-8. matches() folds the fields itself, while
 * matchesFoldedUtf8() searches the bytes as given, so its caller must pass text that is already
 * folded.
 */
#include "SmartSearch.h"

#include "SearchFolding.h"
#include "TextTokens.h"
#include "UnicodeText.h"

#include <cstring>

namespace tambrel {
namespace {

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool containsBytes(std::string_view haystack, const std::string& needle)
{
    // Explicit lengths are needed because a string_view need not end in NUL.
    return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

} // namespace

SmartSearch::SmartSearch(QStringView query)
{
    for (const QString& token : TextTokens::splitAtWhitespace(query)) {
        // "-draft" excludes "draft", while a lone "-" has nothing after it and stays a required
        // term.
        const bool excluded = token.startsWith(u'-') && UnicodeText::hasMoreCharactersThan(token, 1);
        // An exclusion drops its first character, a whole grapheme cluster.
        const QStringView body = excluded ? QStringView(token).sliced(UnicodeText::characterPrefix(token, 1).size())
                                          : QStringView(token);
        const QString term = SearchFolding::fold(body);
        // An empty term is contained in any text, so as an exclusion it would reject everything.
        if (term.isEmpty()) {
            continue;
        }
        if (excluded) {
            m_excludedTerms.push_back(term);
            m_excludedUtf8.push_back(utf8(term));
        } else {
            m_requiredTerms.push_back(term);
            m_requiredUtf8.push_back(utf8(term));
        }
    }
}

bool SmartSearch::matches(const QStringList& fields) const
{
    if (isEmpty()) {
        return true;
    }
    // The line break keeps a term from matching across two fields: "ab" and "cd" do not contain
    // "bc".
    const QString folded = SearchFolding::fold(fields.join(u'\n'));
    for (const QString& term : m_requiredTerms) {
        if (!folded.contains(term)) {
            return false;
        }
    }
    for (const QString& term : m_excludedTerms) {
        if (folded.contains(term)) {
            return false;
        }
    }
    return true;
}

bool SmartSearch::matchesFoldedUtf8(std::string_view foldedText) const
{
    for (const std::string& term : m_requiredUtf8) {
        if (!containsBytes(foldedText, term)) {
            return false;
        }
    }
    for (const std::string& term : m_excludedUtf8) {
        if (containsBytes(foldedText, term)) {
            return false;
        }
    }
    return true;
}

} // namespace tambrel
